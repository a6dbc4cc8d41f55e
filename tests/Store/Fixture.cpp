/*
 * Turns the fixture's values into JSON and applies actions to its states. An action sent to the
 * application passes its own reducer first, then, if it is a counter action, the counter's
 * reducer, and last the badge's if it wraps a badge action. Reducers change state through the
 * store view they are handed, or dispatch a further action as an effect.
 */
#include "Fixture.h"

#include <store/ActionCoding.h>

namespace fixture {

STORE_ACTION_DEFINE(BadgeAction)
STORE_ACTION_DEFINE(CounterAction)
STORE_ACTION_DEFINE(AppAction)

void encodeJson(fundix::Encoder& e, const Profile& p) {
    e.encode("bio", p.bio);
    e.encode("likes", p.likes);
}
void encodeJson(fundix::Encoder& e, const User& u) {
    e.encode("name", u.name);
    e.encode("age", u.age);
    e.encodeIfPresent("profile", u.profile);
}
User decodeJson(const fundix::Decoder& d, fundix::Tag<User>) { return User{d.decode<std::string>("name"), d.decode<int>("age"), {}}; }
// The badge is not written, so two counters that differ only in their stars encode alike.
void encodeJson(fundix::Encoder& e, const CounterState& s) {
    e.encode("count", s.count);
    e.encode("label", s.label);
}
void encodeJson(fundix::Encoder& e, const AppState& s) {
    e.encode("counter", s.counter);
    e.encodeNullable("user", s.user);
    e.encode("total", s.total);
}

void badgeReducer(const BadgeAction& action, store::DispatchingMutatingStore<BadgeState, BadgeAction> state) {
    if (action.is<BadgeAction::star>()) state[&BadgeState::stars].modify([](int& s) { ++s; });
    // Leaves the stars as they are: the increment happens when `star` comes back through the
    // reducer.
    if (action.is<BadgeAction::starLater>()) state.dispatch(store::EffectDispatchMethod::syncAfter(), BadgeAction::star{});
}

void counterReducer(const CounterAction& action, store::DispatchingMutatingStore<CounterState, CounterAction> state) {
    if (action.is<CounterAction::increment>()) {
        state[&CounterState::count].modify([](int& c) { ++c; });
    } else if (auto* add = action.as<CounterAction::add>()) {
        state[&CounterState::count].modify([&](int& c) { c += add->amount; });
    } else if (auto* rename = action.as<CounterAction::rename>()) {
        // Only `to` matters; `from` is not compared with the current label.
        state[&CounterState::label] <<= rename->to;
    } else if (action.is<CounterAction::bumpTotal>()) {
        // The effect returns as an `add`, so a count of 5 becomes 105 and the application's total
        // stays as it was.
        state.dispatch(store::EffectDispatchMethod::now(), CounterAction::add{100});
    }
}

void appOwnReducer(const AppAction& action, store::DispatchingMutatingStore<AppState, AppAction> state) {
    if (auto* set = action.as<AppAction::setUser>()) {
        state[&AppState::user] <<= set->user;
    } else if (action.is<AppAction::bump>()) {
        state[&AppState::total].modify([](int& t) { ++t; });
    } else if (auto* add = action.as<AppAction::addTotal>()) {
        state[&AppState::total].modify([&](int& t) { t += add->amount; });
    }
}

store::Reducer<AppAction> appReducer() {
    using namespace store;
    // The state path and the case path must name the same part, or counter actions would change
    // some other state.
    static const auto counter = Pullback<AppAction, CounterAction>(&AppState::counter, casePath<AppAction, AppAction::counter>());
    static const auto badge = Pullback<CounterAction, BadgeAction>(&CounterState::badge, casePath<CounterAction, CounterAction::badge>());
    // Built once: every `^` registers its lifter.
    static const Reducer<AppAction> reducer = [] {
        auto counterDomain = Reducer<CounterAction>(counterReducer) | (Reducer<BadgeAction>(badgeReducer) ^ badge);
        return Reducer<AppAction>(appOwnReducer) | (counterDomain ^ counter);
    }();
    return reducer;
}

}  // namespace fixture
