#pragma once
// Sections of a thread in which no operation may finish. A store runs its reducers holding its write
// lock; an operation cancelled there would finish at once, on that thread, and its completion
// handlers would dispatch their answers into the store that is busy reducing, which refuses them (a
// screen waiting for the answer would stay busy for good). So cancels asked for inside a section wait:
// a `DelayedCancellation` cancelled there reads as cancelled at once (a result checked under the lock
// is already stale), and its operations are cancelled when the outermost section ends. The store
// opens one around each dispatch and ends it after its lock is released.
#include <memory>
#include <string_view>
#include <vector>

namespace fundix {

class ResultOperationBase;

class CancelDeferral {
public:
    // Opens a section on the calling thread. Sections nest; the outermost one collects every cancel.
    CancelDeferral();
    // Ends the section; the outermost one cancels what was deferred, in the order asked.
    ~CancelDeferral();
    CancelDeferral(const CancelDeferral&) = delete;
    CancelDeferral& operator=(const CancelDeferral&) = delete;

    // Whether the calling thread is inside a section.
    static bool isActive();
    // Cancels the operation at once outside a section, else when the outermost section runs its
    // deferred cancels.
    static void cancel(const std::shared_ptr<ResultOperationBase>& operation);

private:
    CancelDeferral* outer_;
    std::vector<std::shared_ptr<ResultOperationBase>> deferred_;
};

// The check of a section that must never finish an operation, not even a deferred one: while one
// lives on the thread, an operation that finishes there stops the process with a message naming the
// operation and `where`. Checked builds of the store open one while they hold the write lock.
class FinishForbidden {
public:
    explicit FinishForbidden(std::string_view where);
    ~FinishForbidden();
    FinishForbidden(const FinishForbidden&) = delete;
    FinishForbidden& operator=(const FinishForbidden&) = delete;

    // The innermost section's `where`; empty outside every section.
    static std::string_view current();

private:
    std::string_view where_;
    std::string_view outer_;
};

}  // namespace fundix
