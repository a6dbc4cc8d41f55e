#pragma once
// The host's presenter of windows and sheets: it shows a screen and takes it away again. The system
// calls it only on the main queue, asks the host's context for it at each use and never keeps it.

#include <functional>
#include <memory>
#include <string>

#include <fundix/Error.h>

#include "marbrel/Screen.h"

namespace marbrel {

class StackPresenter {
public:
    // Given a presenter (the one the host chooses) when the host calls it, on the thread of its choice.
    using Completion = std::function<void(StackPresenter& presenter)>;

    virtual ~StackPresenter() = default;

    // Shows `screen`. `delegate` is the object the screen's content may report to, or null; the host
    // knows its type from the screen's case. Throws when the screen cannot be shown:
    // `PresenterError::alreadyPresenting` when another screen is being presented.
    virtual void present(const Screen& screen, std::shared_ptr<void> delegate, Completion completion) = 0;
    // Takes `screen` away; also called for a screen whose presentation failed. Reports no failure.
    virtual void dismissScreen(const Screen& screen) = 0;
    // Brings the main window forward; what the flag selects is the host's choice.
    virtual void revealMainWindow(bool flag) = 0;

    void dismiss(const Screen& screen) { dismissScreen(screen); }
    // The delegate does not reach the presenter: the dismissal is the same as `dismiss(screen)`.
    void dismiss(const Screen& screen, const std::shared_ptr<void>& delegate) {
        (void)delegate;
        dismissScreen(screen);
    }
};

// The refusal of a presenter that is already presenting a screen. The two callbacks are the
// presenter's own; the system only looks at the error and calls neither.
class PresenterError final : public fundix::ErrorImpl<PresenterError> {
public:
    enum class Kind { alreadyPresenting };

    static PresenterError alreadyPresenting(std::function<void()> cancel, std::function<std::shared_ptr<void>()> delegate) {
        return PresenterError(Kind::alreadyPresenting, std::move(cancel), std::move(delegate));
    }

    Kind kind() const { return kind_; }
    const std::function<void()>& cancel() const { return cancel_; }
    const std::function<std::shared_ptr<void>()>& delegate() const { return delegate_; }

    std::string description() const override { return "alreadyPresenting"; }
    std::string domain() const override { return "Marbrel.PresenterError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    // Callbacks cannot be compared: errors of one kind are equal.
    friend bool operator==(const PresenterError& a, const PresenterError& b) { return a.kind_ == b.kind_; }

private:
    PresenterError(Kind kind, std::function<void()> cancel, std::function<std::shared_ptr<void>()> delegate)
        : kind_(kind), cancel_(std::move(cancel)), delegate_(std::move(delegate)) {}
    Kind kind_;
    std::function<void()> cancel_;
    std::function<std::shared_ptr<void>()> delegate_;
};

}  // namespace marbrel
