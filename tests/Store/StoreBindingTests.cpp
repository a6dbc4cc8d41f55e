/*
 * Checks how `bindTo` copies published values into the fields of a shared object. A value sent on
 * the main thread is written before `send` returns, while one from another thread waits in a
 * throttler and is written later on the main thread. Tests that send from other threads create a
 * `ManualThrottle` first, so time moves only when they call `elapse`.
 */
#include <gtest/gtest.h>

#include <thread>

#include <fundix/DispatchQueue.h>
#include <store/StoreBinding.h>
#include <store/Subject.h>

namespace store_binding_tests {

using namespace store;

namespace {

struct Book {
    std::string title;
    int pages = 0;
};

// `count` is optional while its publisher sends plain ints, so binding it also covers that
// conversion.
struct Label : StoreBindable {
    std::string text;
    std::optional<int> count;
    int pages = 0;
};

// The throttle clock is a global setting, so the destructor resets it and the manual clock does
// not reach into later tests.
struct ManualThrottle {
    std::shared_ptr<fundix::ManualClock> clock = std::make_shared<fundix::ManualClock>();
    ManualThrottle() { setThrottleClock(clock); }
    ~ManualThrottle() { setThrottleClock(nullptr); }
    // Moves the clock on and then drains the main queue, so a write that has come due is applied
    // before this returns.
    void elapse() {
        clock->advance(std::chrono::milliseconds(150));
        fundix::MainExecutor::runUntilIdle();
    }
};

template <class T>
void sendFromAnotherThread(const PassthroughSubject<T>& subject, T value) {
    // The join makes the send complete before the helper returns. That fixes the order of sends
    // within a test and keeps the captured references valid.
    std::thread([&] { subject.send(value); }).join();
}

}  // namespace

TEST(StoreBinding, MainThreadValuesAreWrittenAtOnceInEveryForm) {
    auto label = std::make_shared<Label>();
    PassthroughSubject<std::string> titles;
    PassthroughSubject<int> counts;
    PassthroughSubject<Book> books;
    int transforms = 0;
    bindTo(label, &Label::text, titles);
    bindTo(label, &Label::count, counts);
    bindTo(label, &Label::pages, books, KeyPath(&Book::pages));
    titles.send("one");
    counts.send(3);
    books.send(Book{"b", 12});
    EXPECT_EQ(label->text, "one");
    EXPECT_EQ(label->count, 3);
    EXPECT_EQ(label->pages, 12);
    // Takes `text` over from `titles`, while `count` stays bound to `counts` as well. The
    // transform has run once in the end: the 3 sent before it was bound is not replayed.
    bindTo(label, &Label::text, counts, [&](int n) {
        ++transforms;
        return "#" + std::to_string(n);
    });
    counts.send(4);
    EXPECT_EQ(label->text, "#4");
    EXPECT_EQ(transforms, 1);
}

TEST(StoreBinding, BindingAPropertyAgainReplacesItsBinding) {
    auto label = std::make_shared<Label>();
    PassthroughSubject<std::string> first, second;
    bindTo(label, &Label::text, first);
    bindTo(label, &Label::text, second);
    EXPECT_EQ(first.subscriberCount(), 0u);
    EXPECT_EQ(label->bindingCount(), 1u);
    first.send("old");
    second.send("new");
    EXPECT_EQ(label->text, "new");
}

TEST(StoreBinding, UnbindingEndsBindingsOfOneObjectOnly) {
    auto a = std::make_shared<Label>();
    auto b = std::make_shared<Label>();
    PassthroughSubject<std::string> titles;
    PassthroughSubject<int> counts;
    unbind(*a, &Label::text);  // never bound: nothing happens
    a->unbindAll();
    EXPECT_EQ(a->bindingCount(), 0u);

    bindTo(a, &Label::text, titles);
    bindTo(a, &Label::count, counts);
    bindTo(b, &Label::text, titles);
    unbind(*a, &Label::text);
    // `a` has lost only its `text` binding. Its `count` and the `text` of `b`, bound to the same
    // subject, must still be written.
    titles.send("x");
    counts.send(1);
    EXPECT_EQ(a->text, "");
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(b->text, "x");
    a->unbindAll();
    EXPECT_EQ(a->bindingCount(), 0u);
    EXPECT_EQ(b->bindingCount(), 1u);
}

TEST(StoreBinding, TheSubscriptionNeverKeepsTheObjectAlive) {
    ManualThrottle throttle;
    PassthroughSubject<std::string> titles;
    auto label = std::make_shared<Label>();
    std::weak_ptr<Label> weak = label;
    bindTo(label, &Label::text, titles);
    sendFromAnotherThread(titles, std::string("late"));  // pending in the throttler
    label.reset();
    // Expiry at this point shows that neither the subscription nor the write still waiting in the
    // throttler holds a strong reference.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(titles.subscriberCount(), 0u) << "the object's end ended its bindings";
    throttle.elapse();  // the pending write finds no object
}

TEST(StoreBinding, ValuesFromOtherThreadsArriveThrottledOnTheMainThread) {
    ManualThrottle throttle;
    auto label = std::make_shared<Label>();
    PassthroughSubject<std::string> titles;
    bindTo(label, &Label::text, titles);
    sendFromAnotherThread(titles, std::string("a"));
    sendFromAnotherThread(titles, std::string("b"));
    // Draining the main queue without moving the clock must deliver nothing.
    fundix::MainExecutor::runUntilIdle();
    EXPECT_EQ(label->text, "") << "nothing before the interval";
    throttle.elapse();
    EXPECT_EQ(label->text, "b") << "a burst arrives as its latest value";
}

TEST(StoreBinding, AThrottledValueNeverOverwritesANewerMainThreadValue) {
    ManualThrottle throttle;
    auto label = std::make_shared<Label>();
    PassthroughSubject<std::string> titles;
    bindTo(label, &Label::text, titles);
    // This value is still waiting when the next one is written directly. When the interval ends it
    // must be discarded, or the older text would replace the newer.
    sendFromAnotherThread(titles, std::string("older, from a worker"));
    titles.send("newer, on the main thread");
    throttle.elapse();
    EXPECT_EQ(label->text, "newer, on the main thread");

    // The discard covers only values sent before the main-thread write, so a later worker value
    // arrives as usual.
    sendFromAnotherThread(titles, std::string("newest, from a worker"));
    throttle.elapse();
    EXPECT_EQ(label->text, "newest, from a worker");
}

}  // namespace store_binding_tests
