/*
 * Checks stores that derive their state instead of reducing actions into it: constant ones, ones
 * mapped together from members of other stores, and ones fed by publishers. TwoShelves builds a
 * Summary from two scripted shelves; the tests write to the shelves and look at the result through
 * the summary's store, its observers and its publishers. Actions travel the other way, to the
 * source of a mapped member or else to a route. Observers here deliver synchronously, so what they
 * collected can be compared as soon as a dispatch or send returns.
 */
#include <gtest/gtest.h>

#include <thread>

#include <store/ActionCoding.h>
#include <store/Mapping.h>
#include <store/Subject.h>

#include "AssertCapture.h"
#include "Recorder.h"
#include "ShelfFixture.h"

namespace derived_store_tests {

using namespace store;
using namespace fixture;

namespace summary {

struct Summary {
    static constexpr std::string_view typeName = "Summary";
    int total = 0;
    Book book;
    std::string note;
};

// Has no reducer here: it gets somewhere only through the closures that the routing test installs.
struct SummaryAction {
    struct note {
        std::string text;
    };
    STORE_ACTION(SummaryAction, Summary, note);
};
STORE_ACTION_DEFINE(SummaryAction)

}  // namespace summary

using summary::Summary;
using summary::SummaryAction;

namespace {

constexpr auto initialNew = StoreObservingOptions::initial | StoreObservingOptions::newValue;

// Keeps one entry per change, nullopt where the change carried no new value, so count gives the
// number of deliveries and not of values.
template <class T>
struct Changes {
    std::vector<std::optional<T>> newValues;
    int count() const { return static_cast<int>(newValues.size()); }
};

// Captures into by reference, so the Changes must outlive the observation; the tests declare it
// before the token, which is then destroyed first.
template <class S, class V>
ObservingToken watch(const Store<S>& store, const KeyPath<UnwrappedType<S>, V>& keyPath, StoreObservingOptions options,
                     Changes<ObservedValue<S, V>>& into) {
    return store.observe(keyPath, options, StoreObservingDispatchMethod::sync(),
                         [&into](Observing&, const auto& change) { into.newValues.push_back(change.newValue); });
}

// Two shelves and a summary of them: `total` from the first, `book` from the second's featured
// book, `note` computed.
struct TwoShelves {
    ScriptedShelf first{Shelf{{}, {}, {}, 1}};
    ScriptedShelf second{Shelf{{}, {}, Book{"b", 2}, 0}};
    // Declared before summary, whose closure counts into it through the captured this. For the
    // same reason a TwoShelves must stay where it was created while its summary is in use.
    int initializerCalls = 0;
    // The mappings feed the closure's parameters in order: the first gives total, the second book.
    // note has no mapping, so only the closure can supply it, and a total of 1 makes it "#1".
    Store<Summary> summary = mapped<Summary>(
        [this](int total, Book book) {
            ++initializerCalls;
            return Summary{total, book, "#" + std::to_string(total)};
        },
        mapping(&Summary::total, first.store()[&Shelf::total]), mapping(&Summary::book, second.store()[&Shelf::featured]));
};

}  // namespace

// --- constant stores ------------------------------------------------------------------------------

TEST(ImmutableRootStore, ReadsPathsOfItsValueAndTakesNoAction) {
    auto root = ImmutableRootStore<Shelf>::make(Shelf{{}, {}, Book{"t", 7}, 3});
    Store<Shelf> shelf(root, StorePath());
    EXPECT_EQ(root->stateType(), typeId<Shelf>());
    EXPECT_FALSE(root->canHandle(typeId<ShelfAction>(), StorePath()));
    EXPECT_FALSE(root->isMutating());
    EXPECT_EQ(shelf.value().total, 3);
    auto identity = KeyPath<Shelf, Shelf>::identity();
    EXPECT_EQ(shelf[identity].value().total, 3);
    EXPECT_EQ(shelf[&Shelf::featured][&Book::pages].value(), 7);
}

TEST(ImmutableRootStore, AnObserverHearsOnlyItsInitialValue) {
    Store<Shelf> shelf(ImmutableRootStore<Shelf>::make(Shelf{{}, {}, Book{"t", 7}, 3}), StorePath());
    struct Case {
        const char* name;
        StoreObservingOptions options;
        std::vector<std::optional<int>> delivered;
    };
    const Case cases[] = {
        {"initial and new", initialNew, {7}},
        {"initial only", StoreObservingOptions::initial, {std::nullopt}},
        {"new only", StoreObservingOptions::newValue, {}},
    };
    for (const auto& c : cases) {
        Changes<int> seen;
        auto featured = shelf[&Shelf::featured];
        auto token = watch(featured, KeyPath(&Book::pages), c.options, seen);
        EXPECT_EQ(seen.newValues, c.delivered) << c.name;
        auto observer = std::dynamic_pointer_cast<AnyStoreObserver>(token);
        // The observer no longer carries initial once it is registered, so the same observer can
        // be registered again at the same path without a second initial delivery.
        EXPECT_FALSE(observer->options().contains(StoreObservingOptions::initial)) << c.name;
        shelf.rootStore()->addObserver(observer, {featured.path()}, {});
        EXPECT_EQ(seen.newValues, c.delivered) << c.name << ": a second registration delivers nothing";
    }
}

// --- mapped stores --------------------------------------------------------------------------------

TEST(MappedRootStore, ReadsRunTheInitializerOnlyForTheWholeValueOrUnmappedMembers) {
    TwoShelves s;
    EXPECT_EQ(s.summary.value().note, "#1");
    EXPECT_EQ(s.initializerCalls, 1);
    EXPECT_EQ(s.summary[&Summary::book][&Book::title].value(), "b");
    EXPECT_EQ(s.initializerCalls, 1) << "a mapped member reads its source";
    EXPECT_EQ(s.summary[&Summary::note].value(), "#1");
    EXPECT_EQ(s.initializerCalls, 2);
    s.first.root->dispatchAction(ShelfAction::setTotal{4});
    EXPECT_EQ(s.summary.value().note, "#4") << "nothing is cached";
}

TEST(MappedRootStore, ObserversFollowTheirSources) {
    TwoShelves s;
    Changes<Summary> whole;
    Changes<int> total;
    // Asks for the initial value too, and does not get even that: nothing is delivered for the
    // identity path.
    auto wholeToken = watch(s.summary, KeyPath<Summary, Summary>::identity(), initialNew, whole);
    auto totalToken = watch(s.summary, KeyPath(&Summary::total), initialNew, total);
    auto plain = record<Summary>();
    auto deep = record<Summary>();
    s.summary.subscribe(plain);
    s.summary.deepPublisher().subscribe(deep);

    s.first.root->dispatchAction(ShelfAction::setTotal{4});
    // Writes pages, a field below the mapped book. The deep publisher hears it, so it follows its
    // sources down to nested writes.
    s.second.run([](ShelfView v) { v[&Shelf::featured][&Book::pages] <<= 9; });

    EXPECT_EQ(whole.count(), 0) << "the whole mapped value has no source to tell of its changes";
    EXPECT_EQ(total.newValues, (std::vector<std::optional<int>>{1, 4})) << "the initial value, then the source's change";
    EXPECT_EQ(plain->values().size(), 1u) << "only the value sent on the first request";
    ASSERT_EQ(deep->values().size(), 3u) << "the first request, then one per source change";
    EXPECT_EQ(deep->values()[1].total, 4);
    EXPECT_EQ(deep->values()[2].book.pages, 9);
}

TEST(MappedRootStore, ActionsOnMappedMembersGoToTheirSourceAndOthersToTheRoutes) {
    TwoShelves s;
    std::vector<std::string> first, second;
    EXPECT_FALSE(s.summary.rootStore()->canHandle(typeId<SummaryAction>(), StorePath()));
    // The inner call installs the first route and the outer one replaces it on the same root. That
    // is why dispatching through s.summary below, and not through routed, still reaches the second
    // closure.
    auto routed = routing<SummaryAction>(routing<SummaryAction>(s.summary, [&](SummaryAction a) { first.push_back(a.as<SummaryAction::note>()->text); }),
                                        [&](SummaryAction a) { second.push_back(a.as<SummaryAction::note>()->text); });
    EXPECT_TRUE(routed.isEquivalent(s.summary));

    s.summary.dispatch(SummaryAction(SummaryAction::note{"whole"}));
    EXPECT_TRUE(s.summary[&Summary::note].tryDispatch(SummaryAction(SummaryAction::note{"unmapped member"})));
    EXPECT_TRUE(first.empty()) << "the second route replaced the first";
    EXPECT_EQ(second, (std::vector<std::string>{"whole", "unmapped member"}));

    auto total = s.summary[&Summary::total];
    // The route does not extend to a mapped member: at total only its source counts, so
    // SummaryAction is refused and the ShelfAction below changes the first shelf.
    EXPECT_FALSE(total.rootStore()->canHandle(typeId<SummaryAction>(), total.path()));
    EXPECT_TRUE(total.tryDispatch(ShelfAction(ShelfAction::setTotal{8})));
    EXPECT_EQ(s.first.root->state().total, 8);
    EXPECT_EQ(second.size(), 2u);
}

TEST(MappedRootStoreDeathTest, RoutingNeedsAMappedStore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScriptedShelf shelf;
    EXPECT_DEATH(routing<ShelfAction>(shelf.store(), [](ShelfAction) {}), "Can only setup routing for Mapped Store");
}

// --- publisher-fed stores ---------------------------------------------------------------------------

namespace {
// Delivers its value from another thread while the subscriber is being attached.
struct ValueFromAnotherThread {
    using Output = int;
    using Failure = Never;
    int value;
    void subscribe(const SubscriberPtr<int, Never>& s) const {
        auto inner = CurrentValueSubject<int>(value);
        // Joining before the return means that the value has been delivered when subscribe
        // returns, and it keeps the references captured by the thread valid.
        std::thread([&] { inner.subscribe(s); }).join();
    }
};

struct Pair {
    int a = 0;
    std::optional<int> b;
};
}  // namespace

TEST(PublisherStore, MembersFedByPublishersFollowThem) {
    CurrentValueSubject<int> current(3);
    PassthroughSubject<std::optional<int>> later;
    // a is a plain int and needs a publisher that has a value at once, here the 3. b is optional,
    // so its publisher may stay silent and the member reads nullopt until the 7 arrives.
    auto pair = mapped<Pair>([](int a, std::optional<int> b) { return Pair{a, b}; }, mapping(&Pair::a, current),
                             mapping(&Pair::b, [&] { return later; }));
    EXPECT_EQ(pair.value().a, 3);
    EXPECT_EQ(pair.value().b, std::nullopt);
    current.send(4);
    later.send(7);
    EXPECT_EQ(pair.value().a, 4);
    EXPECT_EQ(pair.value().b, 7);

    auto constant = mapped<Pair>([](int a) { return Pair{a, {}}; }, mapping(&Pair::a, AnyPublisher<int>::just(5)));
    EXPECT_EQ(constant.value().a, 5);
    EXPECT_NE(dynamic_cast<MappedRootStoreBase*>(constant.rootStore().get()), nullptr);
    auto source = mapping(&Pair::a, AnyPublisher<int>::just(5)).store;
    EXPECT_NE(dynamic_cast<ImmutableRootStore<int>*>(source.rootStore().get()), nullptr) << "no subscription for a constant";

    EXPECT_EQ(publisherStore(ValueFromAnotherThread{6}).value(), 6);
}

TEST(PublisherStore, WithDefaultStartsWithTheDefaultAndTakesEveryValue) {
    PassthroughSubject<int> subject;
    auto store = withDefault(subject, 1);
    EXPECT_EQ(store.value(), 1);
    Changes<int> seen;
    auto token = watch(store, KeyPath<int, int>::identity(), StoreObservingOptions::newValue, seen);
    subject.send(2);
    subject.send(2);
    subject.send(Completion<Never>::finished());
    EXPECT_EQ(store.value(), 2) << "a completion changes nothing";
    EXPECT_EQ(seen.newValues, (std::vector<std::optional<int>>{2, 2})) << "equal values notify each time";
}

TEST(PublisherStore, ReleasingTheStoreEndsItsSubscription) {
    PassthroughSubject<int> subject;
    {
        auto store = withDefault(subject, 1);
        EXPECT_EQ(subject.subscriberCount(), 1u);
    }
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(PublisherStore, SinkOnceReadsWhatIsDeliveredDuringSubscription) {
    // The sequence delivers all its values during the subscription and the last one wins, hence 3.
    // A subject that sends nothing in that time gives nullopt, and the subscription does not
    // outlive the call.
    EXPECT_EQ(sinkOnce(AnyPublisher<int>::sequence({1, 2, 3})), 3);
    PassthroughSubject<int> subject;
    EXPECT_EQ(sinkOnce(subject), std::nullopt);
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(PublisherStoreDeathTest, APublisherForAPlainMemberMustDeliverAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PassthroughSubject<int> silent;
    // The expected text is a regular expression, which is why its parentheses are escaped.
    EXPECT_DEATH(mapping(&Pair::a, silent), "Publisher PassthroughSubject should publish an initial value. "
                                            "Use publisher.withDefault\\(value\\) to provide it.");
}

}  // namespace derived_store_tests
