#include <tesselcore/OperationPublishers.h>

#include <gtest/gtest.h>
#include <store/Subject.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace operation_publishers_tests {

using fundix::Error;
using fundix::GenericError;
using store::Completion;

// What a stream delivered, waited for with a bound.
template <class T, class E = Error>
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<T> values;
    std::optional<Completion<E>> completion;
    store::CancellablePtr token;

    void attach(const store::AnyPublisher<T, E>& publisher) {
        token = publisher.sink(
            [this](T v) {
                std::lock_guard lock(mutex);
                values.push_back(std::move(v));
                changed.notify_all();
            },
            [this](Completion<E> c) {
                std::lock_guard lock(mutex);
                completion = std::move(c);
                changed.notify_all();
            });
    }
    bool waitForCompletion() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return completion.has_value(); });
    }
    bool waitForValues(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return values.size() >= n; });
    }
};

// An operation that runs until the test opens its gate (or it is cancelled).
class GatedOperation final : public fundix::ResultOperation<int> {
public:
    explicit GatedOperation(int value) : value_(value) {}
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool waitUntilExecuting() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return executing_; });
    }
    int value() const { return value_; }
    void cancel() override {
        fundix::ResultOperation<int>::cancel();
        std::lock_guard lock(mutex_);
        cv_.notify_all();
    }

protected:
    int executeSync() override {
        std::unique_lock lock(mutex_);
        executing_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_ || isCancelled(); });
        if (isCancelled()) throw fundix::RunError::cancelled();
        return value_;
    }

private:
    int value_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    bool executing_ = false;
};

fundix::OperationQueuePtr queue() { return fundix::ResultOperationQueue::make("publishers"); }

TEST(OperationPublished, OneResultPerSubscriber) {
    struct Case {
        std::string name;
        std::function<fundix::ResultOperationPtr<int>()> make;
        bool subscribeFirst;
        std::optional<int> value;  // none: fails with "boom"
    };
    const std::vector<Case> cases{
        {"value, subscribed before it runs", [] { return std::make_shared<GatedOperation>(7); }, true, 7},
        {"failure", [] { return fundix::ResultOperation<int>::fail(GenericError("boom")); }, true, std::nullopt},
        // A subscriber that arrives after the end still gets the one result.
        {"value, finished before the subscription", [] { return fundix::ResultOperation<int>::value(5); }, false, 5},
        {"failure, before the subscription", [] { return fundix::ResultOperation<int>::fail(GenericError("boom")); }, false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = c.make();
        auto publisher = tesselcore::published(op);
        Recorder<int> first, late;
        if (c.subscribeFirst) {
            first.attach(publisher);
            op->on(queue());
            if (auto gated = std::dynamic_pointer_cast<GatedOperation>(op)) gated->open();
        } else {
            first.attach(publisher);
        }
        ASSERT_TRUE(first.waitForCompletion());
        late.attach(publisher);
        ASSERT_TRUE(late.waitForCompletion());
        for (auto* r : {&first, &late}) {
            if (c.value) {
                EXPECT_EQ(r->values, std::vector<int>{*c.value});
                EXPECT_TRUE(r->completion->isFinished());
            } else {
                EXPECT_TRUE(r->values.empty());
                ASSERT_FALSE(r->completion->isFinished());
                EXPECT_EQ(r->completion->error()->description(), "boom");
            }
        }
    }
}

TEST(OperationPublished, CancellingTheSubscriptionCancelsTheOperation) {
    auto op = std::make_shared<GatedOperation>(1);
    Recorder<int> r;
    r.attach(tesselcore::published<int>(op));
    op->on(queue());
    ASSERT_TRUE(op->waitUntilExecuting());
    r.token->cancel();
    EXPECT_TRUE(op->isCancelled());
    ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(30)));
    EXPECT_TRUE(r.values.empty());
    EXPECT_FALSE(r.completion);

    // The stream does not own the operation: cancelling after it is gone is harmless.
    auto gone = std::make_shared<GatedOperation>(1);
    Recorder<int> orphan;
    orphan.attach(tesselcore::published<int>(gone));
    gone.reset();
    orphan.token->cancel();
}

TEST(OperationCall, EveryUpstreamValueRunsItsOwnOperation) {
    store::PassthroughSubject<int, Error> upstream;
    std::mutex mutex;
    std::vector<std::shared_ptr<GatedOperation>> made;
    Recorder<int> r;
    r.attach(tesselcore::call(
        upstream.erased(),
        [&](const int& v) {
            auto op = std::make_shared<GatedOperation>(v * 10);
            std::lock_guard lock(mutex);
            made.push_back(op);
            return op;
        },
        queue()));
    upstream.send(1);
    upstream.send(2);
    upstream.send(Completion<Error>::finished());
    ASSERT_EQ(made.size(), 2u);
    EXPECT_NE(made[0], made[1]);
    EXPECT_EQ(made[0]->value(), 10);
    EXPECT_EQ(made[1]->value(), 20);
    made[1]->open();
    ASSERT_TRUE(r.waitForValues(1));
    {
        std::lock_guard lock(r.mutex);
        EXPECT_FALSE(r.completion) << "finished before every operation did";
    }
    made[0]->open();
    ASSERT_TRUE(r.waitForCompletion());
    EXPECT_EQ(std::multiset<int>(r.values.begin(), r.values.end()), (std::multiset<int>{10, 20}));
    EXPECT_TRUE(r.completion->isFinished());
}

// The operation is enqueued before its stream is subscribed; one that ends in between still counts.
TEST(OperationCall, OperationsThatEndBeforeTheSubscriptionStillDeliver) {
    Recorder<int> r;
    r.attach(tesselcore::call(store::AnyPublisher<int, Error>::sequence({1, 2, 3}),
                              [](const int& v) { return fundix::ResultOperation<int>::value(v); }, queue()));
    ASSERT_TRUE(r.waitForCompletion());
    EXPECT_EQ(r.values, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(r.completion->isFinished());
}

struct Mapped {
    std::string text;
    friend bool operator==(const Mapped&, const Mapped&) = default;
};

TEST(OperationCall, FailuresAndErrorHandler) {
    // Without a handler the operation's error ends the stream.
    {
        Recorder<int> r;
        r.attach(tesselcore::call(store::AnyPublisher<int, Error>::just(1),
                                  fundix::ResultOperation<int>::fail(GenericError("boom")), queue()));
        ASSERT_TRUE(r.waitForCompletion());
        EXPECT_EQ(r.completion->error()->description(), "boom");
    }
    // With one, the error becomes the handler's value; the upstream's own failures pass unchanged.
    {
        store::PassthroughSubject<int, Mapped> upstream;
        Recorder<int, Mapped> r;
        r.attach(tesselcore::call(
            upstream.erased(),
            [](const int& v) {
                return v > 1 ? fundix::ResultOperation<int>::fail(GenericError("no " + std::to_string(v)))
                             : fundix::ResultOperation<int>::value(v);
            },
            queue(), [](const Error& e) { return Mapped{"mapped " + e.description()}; }));
        upstream.send(1);
        ASSERT_TRUE(r.waitForValues(1));
        upstream.send(2);
        ASSERT_TRUE(r.waitForCompletion());
        EXPECT_EQ(r.values, std::vector<int>{1});
        EXPECT_EQ(*r.completion->error(), Mapped{"mapped no 2"});
    }
    {
        Recorder<int, Mapped> r;
        r.attach(tesselcore::call(store::AnyPublisher<int, Mapped>::fail(Mapped{"upstream"}),
                                  fundix::ResultOperation<int>::value(1), queue(),
                                  [](const Error&) { return Mapped{"mapped"}; }));
        ASSERT_TRUE(r.waitForCompletion());
        EXPECT_EQ(*r.completion->error(), Mapped{"upstream"});
    }
    // The one operation object serves the first upstream value; a second gets nothing more.
    {
        Recorder<int> r;
        r.attach(tesselcore::call(store::AnyPublisher<int, Error>::sequence({1, 2}),
                                  fundix::ResultOperation<int>::value(9), queue()));
        ASSERT_TRUE(r.waitForCompletion());
        EXPECT_EQ(r.values, std::vector<int>{9});
        EXPECT_TRUE(r.completion->isFinished());
    }
}

TEST(OperationCall, CancellingTheStreamCancelsRunningOperations) {
    store::PassthroughSubject<int, Error> upstream;
    std::vector<std::shared_ptr<GatedOperation>> made;
    Recorder<int> r;
    r.attach(tesselcore::call(
        upstream.erased(),
        [&](const int& v) {
            made.push_back(std::make_shared<GatedOperation>(v));
            return made.back();
        },
        queue()));
    upstream.send(1);
    upstream.send(2);
    ASSERT_EQ(made.size(), 2u);
    r.token->cancel();
    for (auto& op : made) {
        EXPECT_TRUE(op->isCancelled());
        EXPECT_TRUE(op->waitUntilFinished(std::chrono::seconds(30)));
    }
}

}  // namespace operation_publishers_tests
