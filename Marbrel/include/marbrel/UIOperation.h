#pragma once
// One screen shown through the host's presenter for as long as an operation runs. Running it presents
// the screen on the main queue; it then keeps running until its owner ends it (cancels or rejects
// it), and as it finishes it takes the screen away again: a dismissal, or, when the presenter refused
// the screen because it was already presenting one, a call to reveal the main window instead.
//
// `didShow` turns true once the presenter accepted the screen; observers registered through the
// key-value observation hear it on the thread that ran the operation.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <fundix/OperationResult.h>
#include <fundix/ResultOperation.h>
#include <tesselmodel/KeyValueObserving.h>

#include "marbrel/PresenterContext.h"
#include "marbrel/Screen.h"
#include "marbrel/StackPresenter.h"

namespace marbrel {

class UIOperation : public fundix::ResultOperation<fundix::Unit>, public tessel::KeyValueObservable {
public:
    static constexpr std::string_view didShowKey = "didShow";

    // `delegate` is held weakly and handed to the presenter with the screen. Asks nothing of the
    // context yet.
    UIOperation(std::optional<Screen> screen, std::shared_ptr<void> delegate, std::shared_ptr<PresenterContext> context,
                bool revealsMainWindow = true);

    bool didShow() const { return didShow_.load(std::memory_order_acquire); }
    void setDidShow(bool value);

    bool revealsMainWindow() const { return revealsMainWindow_; }
    // The screen still to be taken away; none once the operation has finished.
    std::optional<Screen> screen() const;

    void willFinish(const fundix::OperationResult<fundix::Unit>& result) override;

protected:
    void execute() override;

private:
    // The presenter of the context; fails when the host has none.
    std::shared_ptr<StackPresenter> presenter() const;

    std::shared_ptr<PresenterContext> context_;
    mutable std::mutex mutex_;
    std::optional<Screen> screen_;
    std::weak_ptr<void> delegate_;
    const bool revealsMainWindow_;
    std::atomic<bool> didShow_{false};
};

}  // namespace marbrel
