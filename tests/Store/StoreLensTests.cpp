/*
 * Checks that a store is a root store plus a path of key path components. Subscripting appends to
 * the path, reading follows it through the current state, and equivalence compares root and path
 * together. Walking to a parent shortens the path again, and misuse is reported as a message that
 * `AssertCapture` collects. The later tests look at paths and key paths on their own, and at
 * writes that pass through shared boxed records.
 */
#include <gtest/gtest.h>

#include "AssertCapture.h"
#include "Fixture.h"

namespace store_lens_tests {

using namespace fixture;
using namespace store;
using testsupport::AssertCapture;

namespace stray {
// Belongs to the same state as `AppAction`, but the stores here are made for `AppAction` alone, so
// they have no lifter for it.
struct StrayAction {
    struct go {};
    STORE_ACTION(StrayAction, AppState, go);
};
}  // namespace stray
}  // namespace store_lens_tests

#include <store/ActionCoding.h>

namespace store_lens_tests {
namespace stray {
STORE_ACTION_DEFINE(StrayAction)
}

namespace {
using App = RootStore<AppAction>;
// Each call makes a new root store, so stores from two calls are never equivalent, even with equal
// states and paths.
Store<AppState> makeApp(AppState state = {}) { return Store<AppState>::make<AppAction>(std::move(state), appReducer()); }
}  // namespace

TEST(StoreLens, ReadsTheWholeStateOnTheEmptyPath) {
    AppState state;
    state.total = 3;
    auto app = makeApp(state);
    EXPECT_EQ(app.numberOfComponents(), 0u);
    EXPECT_EQ(app.value(), state);
    // Each member subscript adds one component: `counter` and then `badge` make two.
    EXPECT_EQ(app[&AppState::counter][&CounterState::badge].numberOfComponents(), 2u);
    EXPECT_EQ(std::any_cast<int>(AnyStore(app[&AppState::total]).anyValue()), 3);
}

static_assert(ReadableStore<Store<int>> && ReadableStore<Store<std::optional<User>>>);
static_assert(!ReadableStore<AnyStore>, "a type-erased store has no typed value");

TEST(StoreLens, WrappedPathIsTheRootStoreAndThePath) {
    auto app = makeApp();
    auto count = app[&AppState::counter][&CounterState::count];
    // Erasing the value type must lose neither the root nor the path, so the typed and the erased
    // store are held to the same checks.
    for (const WrappedPath& wrapped : {count.wrappedPath(), AnyStore(count).wrappedPath()}) {
        EXPECT_EQ(wrapped.rootStore, app.rootStore());
        EXPECT_EQ(wrapped.path, count.path());
        EXPECT_EQ(wrapped.path.count(), 2u);
    }
    EXPECT_TRUE(app.wrappedPath().path.empty());
}

TEST(StoreLens, EquivalenceNeedsTheSameRootStore) {
    auto a = makeApp(), b = makeApp();
    EXPECT_TRUE(a[&AppState::total].isEquivalent(a[&AppState::total]));
    EXPECT_FALSE(a[&AppState::total].isEquivalent(b[&AppState::total]));
    EXPECT_FALSE(a[&AppState::total].isEquivalent(a[&AppState::counter][&CounterState::count]));
}

TEST(StoreLens, ParentWalk) {
    AssertCapture capture;
    auto app = makeApp();
    const std::string optionalParent = "Cannot get unwrapped Parent type because actual Parent is Optional";
    const std::string wrongType = "Trying to get parent of wrong Store type";
    // `expected` is the path the walk ends on, and `reports` the messages it adds, in order.
    struct Case {
        const char* name;
        std::function<StorePath()> walk;
        StorePath expected;
        std::vector<std::string> reports;
    };
    auto profile = app[&AppState::user][&User::profile];  // AppState -> User?, User -> Profile?
    // A type found nowhere yields the empty path and one report. Asking for plain `User` where the
    // path holds an optional one gives two reports but still ends on the user's path;
    // `optionalParent` reaches the same path silently.
    const Case cases[] = {
        {"two levels up to the root", [&] { return app[&AppState::counter][&CounterState::badge].parent<AppState>().path(); }, StorePath(), {}},
        {"one level up", [&] { return app[&AppState::counter][&CounterState::badge].parent<CounterState>().path(); },
         app[&AppState::counter].path(), {}},
        {"a type nowhere on the path", [&] { return app[&AppState::counter][&CounterState::count].parent<User>().path(); }, StorePath(),
         {wrongType}},
        {"a plain parent reached through an optional", [&] { return profile.parent<User>().path(); }, app[&AppState::user].path(),
         {optionalParent, wrongType}},
        {"the optional parent", [&] { return profile.optionalParent<User>().path(); }, app[&AppState::user].path(), {}},
    };
    for (const auto& c : cases) {
        // The capture gathers messages over all cases, so only those added after this count belong
        // to the current one. The walk has to run before the messages are read again.
        auto before = capture.messages().size();
        EXPECT_EQ(c.walk(), c.expected) << c.name;
        auto all = capture.messages();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.reports) << c.name;
    }
}

TEST(StoreLens, DefaultValueLenses) {
    auto app = makeApp();
    auto user = app[&AppState::user];
    // With no user in the state the result is empty. The default does not stand in at this point;
    // it serves only a lens that was obtained while a user existed.
    EXPECT_EQ(user.unwrapped([] { return User{"nobody", 0, {}}; }), std::nullopt);

    app.dispatch(AppAction(AppAction::setUser{User{"ada", 36, {}}}));
    auto lensed = user.unwrapped([] { return User{"nobody", 0, {}}; });
    ASSERT_TRUE(lensed);
    EXPECT_EQ(lensed->value().name, "ada");
    // The lens taken while "ada" was present stays usable. Once the user is gone it reads the
    // default, and so does the path continued to `name`.
    app.dispatch(AppAction(AppAction::setUser{std::nullopt}));
    EXPECT_EQ(lensed->value().name, "nobody");
    EXPECT_EQ((*lensed)[&User::name].value(), "nobody");

    // Defaults do not take part in the path: observers through either lens meet.
    EXPECT_EQ(user.unwrappedAlways([] { return User{"a", 1, {}}; }).path(), user.unwrappedAlways([] { return User{"b", 2, {}}; }).path());
}

TEST(StoreLens, ActionsNobodyTakesAreReported) {
    AssertCapture capture;
    auto app = makeApp();
    app.dispatch(stray::StrayAction(stray::StrayAction::go{}));
    // `tryDispatch` answers false without a report, so the single failure expected below comes
    // from the plain `dispatch` before it.
    EXPECT_FALSE(app.tryDispatch(stray::StrayAction(stray::StrayAction::go{})));
    EXPECT_EQ(app.value(), AppState{});
    ASSERT_EQ(capture.failures().size(), 1u);
    EXPECT_EQ(capture.failures()[0].message, "Lifter for StrayAction is not registered");
    EXPECT_EQ(capture.failures()[0].file, "Store");
}

namespace {
// A component whose hash collides with every other of its kind.
class Colliding final : public KeyPathComponent {
public:
    explicit Colliding(int id) : KeyPathComponent(typeId<AppState>(), typeId<int>(), 42), id_(id) {}
    // Finds no value and writes nothing, since the test only compares paths made of this
    // component.
    void read(const void*, fundix::FunctionRef<void(const void*)> sink) const override { sink(nullptr); }
    bool modify(void*, fundix::FunctionRef<void(void*)>) const override { return false; }

private:
    // The cast holds because the test compares these components only with their own kind.
    bool equals(const KeyPathComponent& other) const override { return static_cast<const Colliding&>(other).id_ == id_; }
    int id_;
};
}  // namespace

TEST(StorePathEquality, EqualHashesAreConfirmedByTheComponents) {
    auto app = makeApp();
    StorePath a = app[&AppState::counter][&CounterState::count].path();
    // Builds the same path from bare key path components, without a store. Equality and hash must
    // not depend on which way a path was put together.
    StorePath b = StorePath().appending(KeyPath<AppState, CounterState>(&AppState::counter).components()).appending(
        KeyPath<CounterState, int>(&CounterState::count).components());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, app[&AppState::counter][&CounterState::label].path());

    StorePath x({std::make_shared<Colliding>(1)});
    StorePath y({std::make_shared<Colliding>(2)});
    // Fatal, because with different hashes the next check would prove nothing about comparing the
    // components.
    ASSERT_EQ(x.hash(), y.hash());
    EXPECT_NE(x, y);
    // Two separate objects with the same id count as equal, so components are compared by content
    // and not by address.
    EXPECT_EQ(x, StorePath({std::make_shared<Colliding>(1)}));
}

TEST(KeyPaths, ComposeAndReadThroughOptionals) {
    // Continuing through the optional user does not nest the value type: it stays
    // `optional<Profile>`. The extra optional in the checks below comes from `get`.
    auto likes = KeyPath(&AppState::user) + &User::profile;
    AppState state;
    static_assert(std::is_same_v<decltype(likes), KeyPath<AppState, std::optional<Profile>>>);
    // Without a user the outer optional is filled and the inner one empty: the read succeeds and
    // finds no profile.
    EXPECT_EQ(likes.get(state), std::optional<std::optional<Profile>>(std::optional<Profile>()));
    state.user = User{"a", 1, Profile{"b", 2}};
    EXPECT_EQ(likes.get(state), std::optional<std::optional<Profile>>(Profile{"b", 2}));
    EXPECT_EQ(KeyPath(&AppState::total), KeyPath(&AppState::total));
    // Appending the identity reads the same value but gives a different key path, so equality is
    // not about what is read.
    EXPECT_FALSE((KeyPath(&AppState::total) == KeyPath(&AppState::total).appending(KeyPath<int, int>::identity())));
    using Entry = KeyPath<std::map<std::string, int>, std::optional<int>>;
    EXPECT_EQ(Entry::entry("a"), Entry::entry("a"));
    EXPECT_FALSE(Entry::entry("a") == Entry::entry("b"));
}

}  // namespace store_lens_tests

#include <store/Boxed.h>

namespace store_lens_tests {

namespace boxes {
using Files = std::map<std::string, fundix::Box<Profile>>;
struct Library {
    static constexpr std::string_view typeName = "Library";
    Files files;
};
struct LibraryAction {
    struct like {
        std::string id;
    };
    STORE_ACTION(LibraryAction, Library, like);
};
STORE_ACTION_DEFINE(LibraryAction)
}  // namespace boxes

TEST(KeyPaths, WritesThroughABoxCopyOnlyThatRecord) {
    using namespace boxes;
    using Entry = KeyPath<Files, std::optional<fundix::Box<Profile>>>;
    EXPECT_EQ(typeName(typeId<fundix::Box<Profile>>()), "Box<Profile>");
    // Copies of a box share one record. `outside` therefore shows whether a write changed the
    // shared record in place or copied it first.
    Files files{{"a", fundix::Box<Profile>(Profile{"x", 1})}, {"b", fundix::Box<Profile>(Profile{"y", 2})}};
    Files outside = files;  // shares both records with the store
    auto library = Store<Library>::make<LibraryAction>(Library{files}, [](const LibraryAction& a, DispatchingMutatingStore<Library, LibraryAction> s) {
        auto id = a.as<LibraryAction::like>()->id;
        // The write unwraps the entry explicitly to reach a plain `likes`. The read further down
        // leaves the unwrap out, so its value is an optional int.
        s[&Library::files][Entry::entry(id)][KeyPath<std::optional<fundix::Box<Profile>>, fundix::Box<Profile>>::forceUnwrap()]
         [boxed(&Profile::likes)]
            .modify([](int& likes) { ++likes; });
    });
    library.dispatch(LibraryAction(LibraryAction::like{"a"}));
    auto likes = library[&Library::files][Entry::entry("a")][boxed(&Profile::likes)];
    static_assert(std::is_same_v<decltype(likes), Store<std::optional<int>>>);
    EXPECT_EQ(likes.value(), 2);
    // The store now has 2 likes for "a" and the outside copy still 1, so the record was copied
    // before the write. The equal addresses for "b" show that the untouched record was not copied.
    EXPECT_EQ(outside.at("a")->likes, 1);
    EXPECT_EQ(&library.value().files.at("b").get(), &outside.at("b").get());
}

}  // namespace store_lens_tests
