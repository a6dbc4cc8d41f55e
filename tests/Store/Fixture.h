/*
 * Declares the values, actions and reducers that store tests share. States nest as members, and
 * actions nest the same way: a parent's action has a case that wraps the child's action, so a star
 * reaches the root as `counter`, holding `badge`, holding `star`. `appReducer` follows that
 * nesting downwards, while the lifters it registers carry a child's actions up.
 */
#pragma once
// A small application: a counter domain nested in an application state, with a user that may be
// absent and a few collections.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fundix/Coding.h>
#include <store/Action.h>
#include <store/Lifter.h>
#include <store/RootStore.h>

namespace fixture {

struct Profile {
    std::string bio;
    int likes = 0;
    friend bool operator==(const Profile&, const Profile&) = default;
};

struct User {
    static constexpr std::string_view typeName = "User";
    std::string name;
    int age = 0;
    std::optional<Profile> profile;
    friend bool operator==(const User&, const User&) = default;
};

struct BadgeState {
    static constexpr std::string_view typeName = "BadgeState";
    int stars = 0;
    friend bool operator==(const BadgeState&, const BadgeState&) = default;
};

struct CounterState {
    static constexpr std::string_view typeName = "CounterState";
    int count = 0;
    std::string label;
    BadgeState badge;
    friend bool operator==(const CounterState&, const CounterState&) = default;
};

// Equality takes in every member, also `scores`, `tags` and `list`, which `encodeJson` leaves out:
// unequal states can have the same JSON.
struct AppState {
    static constexpr std::string_view typeName = "AppState";
    CounterState counter;
    std::optional<User> user;
    std::map<std::string, int> scores;
    std::set<int> tags;
    std::vector<int> list;
    int total = 0;
    friend bool operator==(const AppState&, const AppState&) = default;
};

void encodeJson(fundix::Encoder& e, const Profile& p);
void encodeJson(fundix::Encoder& e, const User& u);
void encodeJson(fundix::Encoder& e, const CounterState& s);
void encodeJson(fundix::Encoder& e, const AppState& s);
// C++ cannot overload on the return type alone, so the tag argument tells which type to decode.
User decodeJson(const fundix::Decoder& d, fundix::Tag<User>);

struct BadgeAction {
    struct star {};
    struct starLater {};  // schedules `star` to run after the commit
    // A new case needs its struct above and its name in this list.
    STORE_ACTION(BadgeAction, BadgeState, star, starLater);
};

struct CounterAction {
    struct badge {
        BadgeAction action;
    };
    struct increment {};
    struct add {
        int amount;
    };
    struct rename {
        std::string from;
        std::string to;
    };
    struct bumpTotal {};  // dispatched up to the application as an effect
    STORE_ACTION(CounterAction, CounterState, badge, increment, add, rename, bumpTotal);
};

struct AppAction {
    struct counter {
        CounterAction action;
    };
    // An empty `user` removes the current one.
    struct setUser {
        std::optional<User> user;
    };
    struct bump {};
    struct addTotal {
        int amount;
    };
    STORE_ACTION(AppAction, AppState, counter, setUser, bump, addTotal);
};

// The store view is passed by value, yet writes made through it reach the store's state.
void badgeReducer(const BadgeAction& action, store::DispatchingMutatingStore<BadgeState, BadgeAction> state);
void counterReducer(const CounterAction& action, store::DispatchingMutatingStore<CounterState, CounterAction> state);
void appOwnReducer(const AppAction& action, store::DispatchingMutatingStore<AppState, AppAction> state);
// The application reducer: its own, then the counter (with its badge) lifted by pullbacks.
store::Reducer<AppAction> appReducer();

}  // namespace fixture
