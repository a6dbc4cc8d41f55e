// A subscriber and its subscription hold each other while the stream runs; once it is cancelled or
// has completed, both must be freed.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <store/AbstractCombineLatest.h>
#include <store/Subject.h>
#include <store/ZipMany.h>

#include "Recorder.h"

using namespace store;

namespace stream_lifetime_tests {

using Subject = PassthroughSubject<int>;
using Build = std::function<void(const Subject& a, const Subject& b, const SubscriberPtr<int, Never>& s)>;

// The name only labels failure messages; subscribe builds one operator over the two subjects and
// attaches the recorder to it.
struct Operator {
    const char* name;
    Build subscribe;
};

// Each row has to yield exactly one completion once a and then b have finished, since the test
// runs all rows through the same sends. The map row ignores b and ends with a alone.
const Operator operators[] = {
    {"map", [](const Subject& a, const Subject&, const auto& s) { a.erased().map([](int v) { return v + 1; }).subscribe(s); }},
    {"combine-latest",
     [](const Subject& a, const Subject& b, const auto& s) {
         combineLatest(a, b, [](int x, int y) { return x + y; }).subscribe(s);
     }},
    {"zip of many",
     [](const Subject& a, const Subject& b, const auto& s) {
         zip(std::vector<AnyPublisher<int>>{a.erased(), b.erased()}).erased().map([](const std::vector<int>& v) { return v[0]; }).subscribe(s);
     }},
    {"flat-map",
     [](const Subject& a, const Subject& b, const auto& s) {
         a.erased().flatMap(Demand::unlimited(), [b](int) { return b.erased(); }).subscribe(s);
     }},
    {"switch-to-latest",
     [](const Subject& a, const Subject& b, const auto& s) { a.erased().flatMapLatest([b](int) { return b.erased(); }).subscribe(s); }},
};

TEST(StreamLifetime, ACancelledOrFinishedStreamFreesItsSubscriber) {
    for (bool cancel : {true, false}) {
        for (const auto& op : operators) {
            Subject a, b;
            // Declared outside the block below so that it can still be asked after the strong
            // reference held there is gone.
            std::weak_ptr<fixture::Recorder<int>> weak;
            {
                auto recorder = fixture::record<int>();
                weak = recorder;
                op.subscribe(a, b, recorder);
                // Sending to a first makes flat-map and switch-to-latest subscribe to b, so the
                // value from b also passes through an inner subscription.
                a.send(1);
                b.send(2);
                if (cancel) {
                    recorder->cancel();
                } else {
                    a.send(Completion<Never>::finished());
                    b.send(Completion<Never>::finished());
                    EXPECT_EQ(recorder->completions().size(), 1u) << op.name;
                }
            }
            // Both subjects are still alive here, so a subscriber that one of them kept hold of
            // would show up as not expired.
            EXPECT_TRUE(weak.expired()) << op.name << (cancel ? " cancelled" : " finished");
        }
    }
}

}  // namespace stream_lifetime_tests
