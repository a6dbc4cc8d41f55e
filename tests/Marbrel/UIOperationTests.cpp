/*
 * Exercises a UI operation against a scripted presenter and a context that hands that presenter
 * out. A test queues the operation, pumps the main queue until a condition holds, then checks the
 * log of presenter calls for kind, screen, thread and order. The log is guarded by a mutex and
 * read through copies, so checks work on a snapshot. Tests that reach the presenter also drop the
 * stored completion at the end, since it can keep the operation alive.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fundix/DispatchQueue.h>
#include <fundix/Error.h>
#include <marbrel/PresenterContext.h>
#include <marbrel/UIOperation.h>

namespace ui_operation_tests {

using namespace std::chrono_literals;
using fundix::MainExecutor;
using marbrel::PresenterError;
using marbrel::Screen;
using marbrel::StackPresenter;
using marbrel::UIOperation;

// Every call the operation makes of the presenter, with whether it came on the main thread.
class RecordingPresenter final : public StackPresenter {
public:
    struct Call {
        std::string what;  // "present", "dismiss", "reveal true", "reveal false"
        std::optional<Screen> screen;
        bool onMain = false;
        bool withDelegate = false;
    };

    // What `present` throws; none: it accepts the screen.
    std::optional<fundix::Error> refusal;
    Completion completion;

    void present(const Screen& screen, std::shared_ptr<void> delegate, Completion given) override {
        // Recorded before the refusal is raised, so a refused presentation still appears as the
        // first call.
        record({"present", screen, MainExecutor::isMainThread(), delegate != nullptr});
        // Kept even when the call goes on to throw, which is why the failure test has to clear it
        // too.
        completion = std::move(given);
        if (refusal) refusal->raise();
    }
    void dismissScreen(const Screen& screen) override { record({"dismiss", screen, MainExecutor::isMainThread()}); }
    void revealMainWindow(bool flag) override {
        record({flag ? "reveal true" : "reveal false", std::nullopt, MainExecutor::isMainThread()});
    }

    // Returns a copy made under the lock, so a caller can index or iterate it while further calls
    // arrive.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(const std::string& what) const {
        int n = 0;
        // Each comparison adds 0 or 1; the lock is already released here because the loop walks
        // the copy.
        for (const auto& c : calls()) n += c.what == what;
        return n;
    }

private:
    void record(Call call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

class Context final : public marbrel::PresenterContext {
public:
    std::shared_ptr<RecordingPresenter> shown = std::make_shared<RecordingPresenter>();
    // Counts how often the operation asks for a presenter; mutable because the asking method is
    // const.
    mutable std::atomic<int> asked{0};
    std::shared_ptr<StackPresenter> presenter() const override {
        ++asked;
        return shown;
    }
};

const Screen screen = Screen::sync{tessel::ProjectId("p1")};

// Runs the operation while pumping the main queue until `done` holds.
template <class Done>
bool runPumping(const std::shared_ptr<UIOperation>& op, Done done) {
    op->enqueue();
    // The 30 s limit turns an operation that never gets there into a failed assertion instead of a
    // hung run.
    return MainExecutor::runUntil(done, 30s);
}

TEST(UIOperation, AnAcceptedScreenIsShownUntilTheOwnerEndsTheOperationThenDismissedOnce) {
    for (bool reveals : {true, false}) {
        SCOPED_TRACE(reveals);
        auto context = std::make_shared<Context>();
        auto op = std::make_shared<UIOperation>(screen, nullptr, context, reveals);
        // Heard on the main queue, where the test waits: the flag alone turns true before listeners run.
        std::vector<std::string> heard;
        // Declared after the list it fills, so the token is destroyed before the list its listener
        // refers to.
        auto token = op->observe(
            [&](tessel::KeyValueObservable::Phase phase, std::string_view key) {
                // Only the completed change is noted, so one change of the flag gives exactly one
                // entry.
                if (phase == tessel::KeyValueObservable::Phase::didChange) heard.emplace_back(key);
            },
            fundix::DispatchQueue::main());

        ASSERT_TRUE(runPumping(op, [&] { return !heard.empty(); }));
        EXPECT_TRUE(op->didShow());
        EXPECT_EQ(heard, std::vector<std::string>{"didShow"});
        // Being shown is not the end: the operation keeps running until its owner cancels it.
        EXPECT_FALSE(op->isFinished());
        auto calls = context->shown->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].what, "present");
        EXPECT_EQ(calls[0].screen, screen);
        EXPECT_TRUE(calls[0].onMain);

        // The presenter calls the completion whenever it likes, on its own thread.
        RecordingPresenter other;
        // A second presenter is passed in to prove that the completion acts on its argument and
        // not on the one from the context. Calling it twice gives two "reveal false" calls when
        // revealing is on and none when it is off.
        context->shown->completion(other);
        context->shown->completion(other);
        EXPECT_EQ(other.count("reveal false"), reveals ? 2 : 0);
        EXPECT_EQ(other.calls().size(), reveals ? 2u : 0u);

        op->cancel();
        // The dismissal is queued on the main queue, so it has to be drained before the log is
        // read.
        MainExecutor::runUntilIdle();
        EXPECT_EQ(context->shown->count("dismiss"), 1);
        EXPECT_EQ(context->shown->calls().back().screen, screen);
        EXPECT_TRUE(context->shown->calls().back().onMain);
        EXPECT_EQ(op->screen(), std::nullopt);
        // One request for presenting and one for dismissing; the completions used the presenter
        // they were given.
        EXPECT_EQ(context->asked, 2);
        context->shown->completion = nullptr;  // the presenter lets go of the operation
    }
}

TEST(UIOperation, AFailedPresentationEndsTheOperationAndFinishingDependsOnTheError) {
    struct Case {
        const char* what;
        bool alreadyPresenting;
    };
    for (const auto& c : {Case{"already presenting", true}, Case{"another error", false}}) {
        SCOPED_TRACE(c.what);
        auto context = std::make_shared<Context>();
        bool cancelCalled = false;
        bool delegateCalled = false;
        // Both handlers only set a flag, so the checks below can tell that the operation reports
        // the error without invoking either.
        if (c.alreadyPresenting)
            context->shown->refusal = PresenterError::alreadyPresenting([&] { cancelCalled = true; },
                                                                        [&] {
                                                                            delegateCalled = true;
                                                                            return std::shared_ptr<void>();
                                                                        });
        else
            context->shown->refusal = fundix::GenericError("no window");
        auto op = std::make_shared<UIOperation>(screen, nullptr, context);

        // Waits for the second call as well as the finish, because the two need not become visible
        // together.
        ASSERT_TRUE(runPumping(op, [&] { return op->isFinished() && context->shown->calls().size() == 2; }));
        ASSERT_TRUE(op->error());
        EXPECT_EQ(*op->error(), *context->shown->refusal);
        EXPECT_FALSE(op->didShow());
        EXPECT_EQ(op->screen(), std::nullopt);
        auto calls = context->shown->calls();
        EXPECT_EQ(calls[0].what, "present");
        // A screen that is already up must stay up, so the main window is revealed and nothing is
        // dismissed. With any other error the screen is dismissed although it never counted as
        // shown.
        if (c.alreadyPresenting) {
            EXPECT_EQ(calls[1].what, "reveal true");
            EXPECT_EQ(context->shown->count("dismiss"), 0);
        } else {
            EXPECT_EQ(calls[1].what, "dismiss");
            EXPECT_EQ(calls[1].screen, screen);
        }
        EXPECT_TRUE(calls[1].onMain);
        EXPECT_FALSE(cancelCalled);
        EXPECT_FALSE(delegateCalled);
        context->shown->completion = nullptr;
    }
}

TEST(UIOperation, FinishingWithoutAScreenAsksNothingAndAnUnrunOperationStillDismisses) {
    auto empty = std::make_shared<Context>();
    auto op = std::make_shared<UIOperation>(std::nullopt, nullptr, empty);
    ASSERT_TRUE(runPumping(op, [&] { return op->isFinished(); }));
    EXPECT_TRUE(op->succeeded());
    // With no screen the context is not even consulted, and the operation still succeeds.
    EXPECT_EQ(empty->asked, 0);
    EXPECT_TRUE(empty->shown->calls().empty());

    auto context = std::make_shared<Context>();
    auto unrun = std::make_shared<UIOperation>(screen, nullptr, context);
    // Cancelled without ever being queued: no "present" is logged, yet the one "dismiss" is.
    unrun->cancel();
    MainExecutor::runUntilIdle();
    EXPECT_EQ(context->shown->count("present"), 0);
    EXPECT_EQ(context->shown->count("dismiss"), 1);
}

TEST(UIOperation, TheDelegateIsHeldWeaklyAndAGoneOneReachesThePresenterAsNone) {
    for (bool released : {false, true}) {
        SCOPED_TRACE(released);
        auto context = std::make_shared<Context>();
        // The delegate is passed as an untyped shared pointer, so a plain int is enough to stand
        // for it.
        auto delegate = std::make_shared<int>(7);
        auto op = std::make_shared<UIOperation>(screen, delegate, context);
        // Drops the only strong reference before the operation runs; if the operation held one
        // itself, the presenter would still receive a delegate.
        if (released) delegate.reset();
        ASSERT_TRUE(runPumping(op, [&] { return op->didShow(); }));
        EXPECT_EQ(context->shown->calls().at(0).withDelegate, !released);
        op->cancel();
        MainExecutor::runUntilIdle();
        context->shown->completion = nullptr;
    }
}

TEST(UIOperation, AHostWithoutAPresenterFailsTheOperationInsteadOfStopping) {
    class NoPresenter final : public marbrel::PresenterContext {
    public:
        std::shared_ptr<StackPresenter> presenter() const override { return nullptr; }
    };
    // The presenter pointer is null here, so the operation has to end with a failure rather than
    // use it or wait for a screen.
    auto op = std::make_shared<UIOperation>(screen, nullptr, std::make_shared<NoPresenter>());
    ASSERT_TRUE(runPumping(op, [&] { return op->isFinished(); }));
    EXPECT_FALSE(op->succeeded());
}

}  // namespace ui_operation_tests
