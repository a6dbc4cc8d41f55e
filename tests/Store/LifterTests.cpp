#include <gtest/gtest.h>

#include "AssertCapture.h"
#include "Fixture.h"

namespace lifter_tests {

using namespace fixture;
using namespace store;
using testsupport::AssertCapture;

namespace users {
// Actions of a user that may be absent: lifted by a hand-written lifter into `setUser`.
struct UserAction {
    struct rename {
        std::string name;
    };
    STORE_ACTION(UserAction, User, rename);
};

class UserLifter final : public Lifter<AppAction, UserAction> {
public:
    std::optional<std::pair<UserAction, DispatchingMutatingStore<User, UserAction>>> preview(
        const AppAction&, const DispatchingMutatingStore<AppState, AppAction>&) const override {
        return std::nullopt;
    }
    std::optional<std::pair<AppAction, Store<AppState>>> review(const UserAction& action, const Store<User>& store) const override {
        auto* rename = action.as<UserAction::rename>();
        return std::pair<AppAction, Store<AppState>>(AppAction::setUser{User{rename->name, 0, {}}}, parent(store));
    }
    std::optional<Effect<AppAction>> flatMap(Effect<UserAction>, const User&) const override { return std::nullopt; }
};

// Between two effect types a lifter must say how a child effect becomes a parent effect: one that
// does not is abstract and cannot be made.
class UserLifterAcrossEffects : public Lifter<AppAction, UserAction, AppAction, CounterAction> {
public:
    std::optional<std::pair<UserAction, DispatchingMutatingStore<User, CounterAction>>> preview(
        const AppAction&, const DispatchingMutatingStore<AppState, AppAction>&) const override {
        return std::nullopt;
    }
    std::optional<std::pair<AppAction, Store<AppState>>> review(const UserAction&, const Store<User>&) const override {
        return std::nullopt;
    }
};
class UserLifterWithEffects final : public UserLifterAcrossEffects {
public:
    std::optional<Effect<AppAction>> flatMap(Effect<CounterAction> effect, const User&) const override {
        return Effect<AppAction>([effect](const Dispatcher<AppAction>& dispatch) {
            effect([&](CounterAction a) { dispatch(AppAction::counter{std::move(a)}); });
        });
    }
};
static_assert(std::is_abstract_v<UserLifterAcrossEffects>);
static_assert(!std::is_abstract_v<UserLifterWithEffects>);
static_assert(!std::is_abstract_v<UserLifter>);
}  // namespace users

namespace pings {
// Actions and effects that only hand-written lifters carry up, each as its `embedded` action: pings
// of the counter's state one level to the counter's actions or straight to the application's, chirps
// of the badge's state likewise.
struct PingAction {
    struct ping {};
    STORE_ACTION(PingAction, CounterState, ping);
};
struct ChirpAction {
    struct chirp {};
    STORE_ACTION(ChirpAction, BadgeState, chirp);
};
template <class Parent, class Child = PingAction>
class PingLifter final : public Lifter<Parent, Child> {
public:
    using ParentState = typename Parent::StateType;
    using ChildState = typename Child::StateType;
    explicit PingLifter(Parent embedded) : embedded_(std::move(embedded)) {}
    std::optional<std::pair<Child, DispatchingMutatingStore<ChildState, Child>>> preview(
        const Parent&, const DispatchingMutatingStore<ParentState, Parent>&) const override {
        return std::nullopt;
    }
    std::optional<std::pair<Parent, Store<ParentState>>> review(const Child&, const Store<ChildState>& store) const override {
        return std::pair<Parent, Store<ParentState>>(embedded_, store.template parent<ParentState>());
    }
    std::optional<Effect<Parent>> flatMap(Effect<Child>, const ChildState&) const override { return std::nullopt; }
    std::optional<Parent> embedCarried(const Child&) const override { return embedded_; }

private:
    Parent embedded_;
};
}  // namespace pings

namespace arcade {
// A second root whose badge sits one level of its own down: the application's lifters of the badge
// lead to a counter, which this root does not have.
struct Cabinet {
    static constexpr std::string_view typeName = "Cabinet";
    BadgeState badge;
    friend bool operator==(const Cabinet&, const Cabinet&) = default;
};
struct ArcadeState {
    static constexpr std::string_view typeName = "ArcadeState";
    Cabinet cabinet;
    friend bool operator==(const ArcadeState&, const ArcadeState&) = default;
};
struct CabinetAction {
    struct badge {
        BadgeAction action;
    };
    STORE_ACTION(CabinetAction, Cabinet, badge);
};
struct ArcadeAction {
    struct cabinet {
        CabinetAction action;
    };
    STORE_ACTION(ArcadeAction, ArcadeState, cabinet);
};
}  // namespace arcade
namespace bench {
// A root whose whole state is a counter, lifting the badge straight to its own action: its lifter
// starts from a parent of the same type as the application's counter.
struct BenchAction {
    struct badge {
        BadgeAction action;
    };
    STORE_ACTION(BenchAction, CounterState, badge);
};
}  // namespace bench
namespace shelves {
// A state with a default action, kept in boxes: one always there, one that may be absent.
struct ShelfAction;
struct Shelf {
    static constexpr std::string_view typeName = "Shelf";
    using DefaultAction = ShelfAction;
    int books = 0;
};
struct ShelfAction {
    struct add {
        int count;
    };
    STORE_ACTION(ShelfAction, Shelf, add);
};
struct Room {
    static constexpr std::string_view typeName = "Room";
    fundix::Box<Shelf> shelf;
};
struct RoomAction {
    struct shelf {
        ShelfAction action;
    };
    STORE_ACTION(RoomAction, Room, shelf);
};
struct Attic {
    static constexpr std::string_view typeName = "Attic";
    std::optional<fundix::Box<Shelf>> spare;
};
struct AtticAction {
    struct spare {
        ShelfAction action;
    };
    STORE_ACTION(AtticAction, Attic, spare);
};
}  // namespace shelves
}  // namespace lifter_tests

#include <store/ActionCoding.h>

namespace lifter_tests {
namespace users {
STORE_ACTION_DEFINE(UserAction)
}
namespace pings {
STORE_ACTION_DEFINE(PingAction)
STORE_ACTION_DEFINE(ChirpAction)
}
namespace arcade {
STORE_ACTION_DEFINE(CabinetAction)
STORE_ACTION_DEFINE(ArcadeAction)
}
namespace bench {
STORE_ACTION_DEFINE(BenchAction)
}
namespace shelves {
STORE_ACTION_DEFINE(ShelfAction)
STORE_ACTION_DEFINE(RoomAction)
STORE_ACTION_DEFINE(AtticAction)
}

namespace {
Store<AppState> makeApp() { return Store<AppState>::make<AppAction>(AppState{}, appReducer()); }
}  // namespace

TEST(Reducers, CombinedReducersRunInOrderOnOneView) {
    std::vector<int> seen;
    Reducer<AppAction> first = [](const AppAction&, DispatchingMutatingStore<AppState, AppAction> s) { s[&AppState::total] <<= 1; };
    Reducer<AppAction> second = [&](const AppAction&, DispatchingMutatingStore<AppState, AppAction> s) {
        seen.push_back(s[&AppState::total].value());
    };
    auto app = Store<AppState>::make<AppAction>(AppState{}, first | second);
    app.dispatch(AppAction(AppAction::bump{}));
    EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(Reducers, LiftedReducerRunsOnlyForItsActions) {
    int childRuns = 0;
    auto pullback = Pullback<AppAction, CounterAction>(&AppState::counter, casePath<AppAction, AppAction::counter>());
    auto lifted = Reducer<CounterAction>([&](const CounterAction&, DispatchingMutatingStore<CounterState, CounterAction> s) {
                      ++childRuns;
                      s[&CounterState::count] <<= 9;
                  }) ^
                  pullback;
    auto app = Store<AppState>::make<AppAction>(AppState{}, lifted);
    app.dispatch(AppAction(AppAction::bump{}));
    EXPECT_EQ(childRuns, 0);
    app.dispatch(AppAction(AppAction::counter{CounterAction::increment{}}));
    EXPECT_EQ(childRuns, 1);
    EXPECT_EQ(app.value().counter.count, 9);
}

// A case path that shows its case in place hands the child reducer the action inside the parent's,
// not a copy (an update of many files carries them all); one that can only extract still runs the
// child, on a copy.
TEST(Reducers, TheChildActionIsHandedInPlaceWhereTheCasePathShowsIt) {
    auto extractOnly = casePath<AppAction, AppAction::counter>();
    extractOnly.view = nullptr;
    struct Case {
        const char* name;
        CasePath<AppAction, CounterAction> path;
        bool inPlace;
    };
    for (const Case& c : {Case{"shown in place", casePath<AppAction, AppAction::counter>(), true}, Case{"extracted", extractOnly, false}}) {
        const CounterAction* inParent = nullptr;
        const CounterAction* seen = nullptr;
        Reducer<AppAction> parent = [&](const AppAction& action, DispatchingMutatingStore<AppState, AppAction>) {
            if (auto* counter = action.as<AppAction::counter>()) inParent = &counter->action;
        };
        auto child = Reducer<CounterAction>([&](const CounterAction& action, DispatchingMutatingStore<CounterState, CounterAction> s) {
            seen = &action;
            if (action.is<CounterAction::increment>()) s[&CounterState::count].modify([](int& n) { ++n; });
        });
        auto app = Store<AppState>::make<AppAction>(AppState{}, parent | (child ^ Pullback<AppAction, CounterAction>(&AppState::counter, c.path)));
        app.dispatch(AppAction(AppAction::counter{CounterAction::increment{}}));
        EXPECT_EQ(app.value().counter.count, 1) << c.name;
        ASSERT_NE(seen, nullptr) << c.name;
        EXPECT_EQ(seen == inParent, c.inPlace) << c.name;
    }
}

TEST(Lifting, ActionsClimbTheRegisteredLifters) {
    AssertCapture capture;
    auto app = makeApp();
    // Two levels below the root: badge -> counter -> application.
    app[&AppState::counter][&CounterState::badge].dispatch(BadgeAction(BadgeAction::star{}));
    app[&AppState::counter].dispatch(CounterAction(CounterAction::add{2}));
    EXPECT_EQ(app.value().counter.badge.stars, 1);
    EXPECT_EQ(app.value().counter.count, 2);
    // A store of an optional finds the lifter of the wrapped state.
    registerLifter(std::make_shared<users::UserLifter>());
    app[&AppState::user].dispatch(users::UserAction(users::UserAction::rename{"ada"}));
    EXPECT_EQ(app.value().user->name, "ada");
    EXPECT_TRUE(capture.messages().empty());
}

// Two roots lift the badge, each through lifters of its own, the other root's registered first: an
// action dispatched on this root's badge and an effect its reducer schedules climb this root's way.
// A box of a state takes the state's default action, which climbs from the state inside the box,
// also where the box is optional.
TEST(Lifting, AStoreOfABoxedStateTakesTheStatesDefaultAction) {
    using namespace shelves;
    using ShelfBox = fundix::Box<Shelf>;
    static_assert(DefaultActionState<ShelfBox> && std::is_same_v<DefaultActionFor<ShelfBox>, ShelfAction>);
    static_assert(!DefaultActionState<fundix::Box<User>>);
    auto shelf = Reducer<ShelfAction>([](const ShelfAction& a, DispatchingMutatingStore<Shelf, ShelfAction> s) {
        s[&Shelf::books].modify([&](int& books) { books += a.as<ShelfAction::add>()->count; });
    });
    auto room = Store<Room>::make<RoomAction>(
        Room{ShelfBox(Shelf{})},
        shelf ^ Pullback<RoomAction, ShelfAction>(KeyPath<Room, ShelfBox>(&Room::shelf) + boxed<Shelf>(), casePath<RoomAction, RoomAction::shelf>()));
    using Spare = std::optional<ShelfBox>;
    auto attic = Store<Attic>::make<AtticAction>(
        Attic{ShelfBox(Shelf{})},
        shelf ^ Pullback<AtticAction, ShelfAction>(KeyPath<Attic, Spare>(&Attic::spare) + KeyPath<Spare, ShelfBox>::forceUnwrap() + boxed<Shelf>(),
                                                   casePath<AtticAction, AtticAction::spare>()));
    AssertCapture capture;
    room[&Room::shelf].dispatch(ShelfAction(ShelfAction::add{2}));
    attic[&Attic::spare].dispatch(ShelfAction(ShelfAction::add{3}));
    EXPECT_EQ(room.value().shelf->books, 2);
    EXPECT_EQ((*attic.value().spare)->books, 3);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{});
}

TEST(Lifting, EachRootClimbsItsOwnLiftersWhereRootsShareAChildType) {
    using namespace arcade;
    appReducer();  // the application's lifters of the badge come first
    auto badge = Pullback<CabinetAction, BadgeAction>(&Cabinet::badge, casePath<CabinetAction, CabinetAction::badge>());
    auto cabinet = Pullback<ArcadeAction, CabinetAction>(&ArcadeState::cabinet, casePath<ArcadeAction, ArcadeAction::cabinet>());
    auto arcade = Store<ArcadeState>::make<ArcadeAction>(ArcadeState{}, (Reducer<BadgeAction>(badgeReducer) ^ badge) ^ cabinet);
    AssertCapture capture;
    arcade[&ArcadeState::cabinet][&Cabinet::badge].dispatch(BadgeAction(BadgeAction::star{}));
    arcade.dispatch(ArcadeAction(ArcadeAction::cabinet{CabinetAction::badge{BadgeAction::starLater{}}}));
    EXPECT_EQ(arcade.value().cabinet.badge.stars, 2);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{});
    // The application's own climb is unchanged.
    auto app = makeApp();
    app[&AppState::counter][&CounterState::badge].dispatch(BadgeAction(BadgeAction::starLater{}));
    EXPECT_EQ(app.value().counter.badge.stars, 1);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{});
}

// The way up is chosen once for a run of effects from one store, and chosen again once a lifter is
// registered: a later lifter straight to this root takes over from the next effect on. (The registry
// keeps its lifters, so this test registers them once per process.)
TEST(Lifting, ALifterRegisteredLaterTakesOverFromTheNextEffect) {
    using namespace pings;
    registerLifter(std::make_shared<PingLifter<CounterAction>>(CounterAction::increment{}));
    auto pinging = appReducer() | Reducer<AppAction>([](const AppAction& action, DispatchingMutatingStore<AppState, AppAction> state) {
                       if (!action.is<AppAction::bump>()) return;
                       for (int i = 0; i < 2; ++i)
                           state[&AppState::counter].dispatching<PingAction>().dispatch(EffectDispatchMethod::syncAfter(), PingAction::ping{});
                   });
    auto app = Store<AppState>::make<AppAction>(AppState{}, pinging);
    AssertCapture capture;
    app.dispatch(AppAction(AppAction::bump{}));
    EXPECT_EQ(app.value().counter.count, 2) << "each ping climbs through the counter";
    EXPECT_EQ(app.value().total, 1);

    registerLifter(std::make_shared<PingLifter<AppAction>>(AppAction::addTotal{10}));
    app.dispatch(AppAction(AppAction::bump{}));
    EXPECT_EQ(app.value().counter.count, 2) << "the lifter straight to the application carries the pings now";
    EXPECT_EQ(app.value().total, 22);
    EXPECT_TRUE(capture.messages().empty());
}

// Two lifters carry a chirp up from the badge, both along its way to the application: one to the
// counter (whose actions climb on), registered first, and one straight to the application. Actions
// and effects alike take the straight one.
TEST(Lifting, ActionsAndEffectsTakeTheLifterStraightToTheRootFirst) {
    using namespace pings;
    registerLifter(std::make_shared<PingLifter<CounterAction, ChirpAction>>(CounterAction::increment{}));
    registerLifter(std::make_shared<PingLifter<AppAction, ChirpAction>>(AppAction::addTotal{10}));
    auto chirping = appReducer() | Reducer<AppAction>([](const AppAction& action, DispatchingMutatingStore<AppState, AppAction> state) {
                        if (!action.is<AppAction::bump>()) return;
                        state[&AppState::counter][&CounterState::badge].dispatching<ChirpAction>().dispatch(EffectDispatchMethod::syncAfter(),
                                                                                                            ChirpAction::chirp{});
                    });
    auto app = Store<AppState>::make<AppAction>(AppState{}, chirping);
    AssertCapture capture;
    app[&AppState::counter][&CounterState::badge].dispatch(ChirpAction(ChirpAction::chirp{}));
    EXPECT_EQ(app.value().total, 10) << "the action";
    app.dispatch(AppAction(AppAction::bump{}));
    EXPECT_EQ(app.value().total, 21) << "the effect (and the bump itself)";
    EXPECT_EQ(app.value().counter.count, 0);
    EXPECT_TRUE(capture.messages().empty());
}

// Another root's lifter of the badge, registered first, starts from a counter too, but leads to that
// root's action, which the application's root cannot take: the application's badge still climbs the
// application's lifters instead of being dropped there.
TEST(Lifting, ALifterLeadingToAnotherRootsActionDoesNotTakeThisRootsActions) {
    registerLifter(std::make_shared<Pullback<bench::BenchAction, BadgeAction>>(&CounterState::badge,
                                                                              casePath<bench::BenchAction, bench::BenchAction::badge>()));
    AssertCapture capture;
    auto app = makeApp();
    app[&AppState::counter][&CounterState::badge].dispatch(BadgeAction(BadgeAction::star{}));
    EXPECT_EQ(app.value().counter.badge.stars, 1);
    // An effect of the badge climbs the same way.
    app[&AppState::counter][&CounterState::badge].dispatch(BadgeAction(BadgeAction::starLater{}));
    EXPECT_EQ(app.value().counter.badge.stars, 2);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{});
}

TEST(Lifting, MisfitsAreReportedByTheLifter) {
    AssertCapture capture;
    auto app = makeApp();
    users::UserLifter lifter;
    lifter.tryDispatch(AnyAction(CounterAction(CounterAction::increment{})), app[&AppState::user]);
    lifter.tryDispatch(AnyAction(users::UserAction(users::UserAction::rename{"x"})), app[&AppState::total]);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"expected Action of UserAction type got CounterAction",
                                                             "expected Store of Store<User> type got Store<Int32>"}));
    EXPECT_EQ(capture.failures()[0].file, "Lifter");
    EXPECT_EQ(app.value().user, std::nullopt);
}

TEST(Lifting, LiftersAreListedUnderActionAndEffectTypes) {
    auto registrations = [] {
        std::size_t n = 0;
        for (const auto& [type, lifters] : *registeredLifters()) n += lifters.size();
        return n;
    };
    appReducer();  // registers the fixture's lifters
    const std::size_t once = registrations();
    appReducer();
    EXPECT_EQ(registrations(), once) << "a lifter of the same types as a registered one is not registered again";
    auto registry = registeredLifters();
    auto counter = registry->find(HashableType{typeId<CounterAction>()});
    ASSERT_NE(counter, registry->end());
    EXPECT_FALSE(counter->second.empty());
    EXPECT_EQ(counter->second.front()->rootActionType(), typeId<AppAction>());
    EXPECT_EQ(counter->second.front()->effectType(), typeId<CounterAction>());
}

TEST(Lifters, EffectsCrossEffectTypesThroughTheLiftersOwnFlatMap) {
    users::UserLifterWithEffects lifter;
    Effect<CounterAction> child = [](const Dispatcher<CounterAction>& dispatch) { dispatch(CounterAction::increment{}); };
    User user;
    {
        AssertCapture capture;
        EXPECT_FALSE(lifter.flatMapAny(AnyEffect::of<CounterAction>(child), nullptr, typeId<User>())) << "no state, nothing lifted";
        EXPECT_EQ(capture.failures().size(), 1u);
    }
    auto lifted = lifter.flatMapAny(AnyEffect::of<CounterAction>(child), &user, typeId<User>());
    ASSERT_TRUE(lifted.has_value());
    std::vector<AppAction> dispatched;
    ASSERT_TRUE(lifted->run<AppAction>([&](AppAction a) { dispatched.push_back(std::move(a)); }));
    ASSERT_EQ(dispatched.size(), 1u);
    auto* counter = dispatched[0].as<AppAction::counter>();
    ASSERT_NE(counter, nullptr);
    EXPECT_TRUE(counter->action.is<CounterAction::increment>());
}

// An effect that only dispatches an action carries it. A lifter of case paths embeds it without
// making a function; a lifter with its own `flatMap` still gets it as a function; without the
// child's state nothing is lifted, as for any effect.
TEST(Lifters, AnEffectCarryingItsActionLiftsLikeOneThatDispatchesIt) {
    Pullback<AppAction, CounterAction> pullback(&AppState::counter, casePath<AppAction, AppAction::counter>());
    users::UserLifterWithEffects ownFlatMap;
    CounterState counterState;
    User user;
    struct Case {
        const char* name;
        const AnyLifter* lifter;
        const void* state;
        TypeId stateType;
        bool carriesAfterLifting;
    };
    const Case cases[] = {
        {"case paths", &pullback, &counterState, typeId<CounterState>(), true},
        {"own flatMap", &ownFlatMap, &user, typeId<User>(), false},
    };
    for (const auto& c : cases) {
        auto carried = AnyEffect::dispatching<CounterAction>(CounterAction::increment{});
        auto lifted = c.lifter->flatMapAny(carried, c.state, c.stateType);
        ASSERT_TRUE(lifted.has_value()) << c.name;
        EXPECT_EQ(lifted->carriedAction<AppAction>() != nullptr, c.carriesAfterLifting) << c.name;
        std::vector<AppAction> dispatched;
        EXPECT_TRUE(lifted->run<AppAction>([&](AppAction a) { dispatched.push_back(std::move(a)); })) << c.name;
        ASSERT_EQ(dispatched.size(), 1u) << c.name;
        auto* counter = dispatched[0].as<AppAction::counter>();
        ASSERT_NE(counter, nullptr) << c.name;
        EXPECT_TRUE(counter->action.is<CounterAction::increment>()) << c.name;

        AssertCapture capture;
        EXPECT_FALSE(c.lifter->flatMapAny(carried, nullptr, c.stateType)) << c.name << ": no state, nothing lifted";
        EXPECT_EQ(capture.failures().size(), 1u) << c.name;
    }
    EXPECT_FALSE(AnyEffect::dispatching<CounterAction>(CounterAction::increment{}).run<AppAction>([](AppAction) {}))
        << "an effect of another type does not run";
}

// A loader's effect keeps its dispatcher for the end of an operation, long after the lifted effect
// and the dispatcher it was given have gone.
TEST(Lifters, AChildEffectMayKeepItsDispatcherAndCallItLater) {
    Pullback<AppAction, CounterAction> pullback(&AppState::counter, casePath<AppAction, AppAction::counter>());
    Dispatcher<CounterAction> kept;
    Effect<CounterAction> child = [&](const Dispatcher<CounterAction>& dispatch) { kept = dispatch; };
    CounterState state;
    auto lifted = pullback.flatMapAny(AnyEffect::of<CounterAction>(child), &state, typeId<CounterState>());
    ASSERT_TRUE(lifted.has_value());
    std::vector<AppAction> dispatched;
    {
        Dispatcher<AppAction> parent = [&](AppAction a) { dispatched.push_back(std::move(a)); };
        lifted->run<AppAction>(parent);
    }
    ASSERT_TRUE(kept);
    kept(CounterAction::increment{});
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_TRUE(dispatched[0].as<AppAction::counter>()->action.is<CounterAction::increment>());
}

}  // namespace lifter_tests
