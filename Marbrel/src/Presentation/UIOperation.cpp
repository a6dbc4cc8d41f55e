/*
 * Shows a screen through the stack presenter and stays unfinished while the screen is up.
 * execute() presents on the main queue and then just reports that it did show; the end comes from
 * outside, and willFinish() then takes the screen away. The screen is read under mutex_ because it
 * is dropped at the end.
 */
#include "marbrel/UIOperation.h"

#include <fundix/DispatchQueue.h>

#include "marbrel/DiffManager/DiffManagerError.h"

namespace marbrel {

UIOperation::UIOperation(std::optional<Screen> screen, std::shared_ptr<void> delegate, std::shared_ptr<PresenterContext> context,
                         bool revealsMainWindow)
    : context_(std::move(context)), screen_(std::move(screen)), delegate_(delegate), revealsMainWindow_(revealsMainWindow) {
    descr = "UIOperation";
}

void UIOperation::setDidShow(bool value) {
    willChangeValue(didShowKey);
    didShow_.store(value, std::memory_order_release);
    didChangeValue(didShowKey);
}

std::optional<Screen> UIOperation::screen() const {
    std::lock_guard lock(mutex_);
    return screen_;
}

std::shared_ptr<StackPresenter> UIOperation::presenter() const {
    // A missing context and a context without a presenter end in the same error.
    auto presenter = context_ ? context_->presenter() : nullptr;
    if (!presenter) throw MissingContextServiceError("presenter");
    return presenter;
}

void UIOperation::execute() {
    // Stays false when there is no screen; the operation then resolves at once, since no window
    // would ever end it.
    bool presented = false;
    try {
        fundix::DispatchQueue::main()->nowOrSync([&] {
            // Without a screen there is nothing to show: the presenter is not asked.
            auto screen = this->screen();
            if (!screen) return;
            auto shown = presenter();
            // The completion keeps the operation alive for as long as the presenter keeps it.
            auto self = shared_from_this();
            StackPresenter::Completion completion = [self, reveals = revealsMainWindow_](StackPresenter& given) {
                if (reveals) given.revealMainWindow(false);
            };
            shown->present(*screen, delegate_.lock(), std::move(completion));
            presented = true;
        });
    } catch (...) {
        reject(fundix::Error::current());
        return;
    }
    if (presented)
        setDidShow(true);
    else
        resolve(fundix::Unit{});
}

void UIOperation::willFinish(const fundix::OperationResult<fundix::Unit>& result) {
    try {
        fundix::DispatchQueue::main()->nowOrSync([&] {
            auto screen = this->screen();
            if (!screen) return;
            auto* error = result.error();
            if (error && error->is<PresenterError>()) {
                // The refused screen was never shown: nothing to dismiss.
                presenter()->revealMainWindow(true);
            } else {
                presenter()->dismiss(*screen);
            }
        });
    } catch (...) {
        log(fundix::Error::current(), "Could not take the screen away");
    }
    // Dropped after the dismissal, which still needs it. A screen may hold the object that in turn
    // holds this operation, and the reset breaks that cycle.
    std::lock_guard lock(mutex_);
    screen_.reset();
}

}  // namespace marbrel
