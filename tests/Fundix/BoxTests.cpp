/*
 * Checks boxes that share one value between copies and clone it only when a shared copy is
 * written. The sample types count their copies and empty values, or offer an empty value in
 * different ways, so that tests can see sharing, cloning and fallback from outside. The counters
 * are static and live across tests, so a test compares them with a reading taken at its start.
 * OptionalBox and AnyBox are held to the same sharing.
 */
#include <fundix/Box.h>
#include <fundix/OptionalBox.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace box_tests {

using namespace fundix;

namespace boxsample {

// Counts copies so that a test can see when the box clones.
struct Record {
    static inline std::atomic<int> copies{0};
    static inline std::atomic<int> emptiesMade{0};

    std::string name;
    int count = 0;

    Record() = default;
    Record(std::string n, int c) : name(std::move(n)), count(c) {}
    Record(const Record& o) : name(o.name), count(o.count) { ++copies; }
    // Moves are not counted, so handing a temporary to a box leaves the counter alone.
    Record(Record&&) = default;
    Record& operator=(const Record& o) {
        name = o.name;
        count = o.count;
        ++copies;
        return *this;
    }
    Record& operator=(Record&&) = default;
    friend bool operator==(const Record& a, const Record& b) { return a.name == b.name && a.count == b.count; }

    static Record empty() {
        ++emptiesMade;
        return Record("<empty>", 0);
    }
};

void encodeJson(Encoder& e, const Record& r) {
    e.encode("name", r.name);
    e.encode("count", r.count);
}
Record decodeJson(const Decoder& d, Tag<Record>) { return Record(d.decode<std::string>("name"), d.decode<int>("count")); }

struct WithEmptyMember {
    static const WithEmptyMember empty;
    // Differs from the 42 of the empty value, so a test can tell that value from a
    // default-constructed one.
    int v = 7;
    friend bool operator==(const WithEmptyMember&, const WithEmptyMember&) = default;
};
// Defined outside the class, because the type is still incomplete inside its own body.
const WithEmptyMember WithEmptyMember::empty{42};

// A record that holds boxes of its own type.
struct Node {
    std::string label;
    // Node is incomplete at this point, so Box must not need the size of its type just to be named
    // as an element.
    std::vector<Box<Node>> children;
    friend bool operator==(const Node&, const Node&) = default;
};

// Offers neither an empty value nor a default constructor, so its box cannot be
// default-constructed either.
struct NoDefault {
    explicit NoDefault(int) {}
};

// Keeps its empty value from other callers; only the box may make it.
class PrivateEmpty {
public:
    int v() const { return v_; }

private:
    explicit PrivateEmpty(int v) : v_(v) {}
    static PrivateEmpty empty() { return PrivateEmpty(3); }
    int v_;
    // Grants the box's helper access to the private function, while other code still cannot call
    // it.
    friend struct fundix::EmptyValueAccess;
};

}  // namespace boxsample

using boxsample::Record;

static_assert(EmptyValueProviding<Record>);
static_assert(EmptyValueProviding<boxsample::WithEmptyMember>);
static_assert(!EmptyValueProviding<std::string>);
static_assert(!std::is_default_constructible_v<Box<boxsample::NoDefault>>);
static_assert(EmptyValueProviding<Box<Record>>, "a box offers its value's empty value");
// Access is checked from this namespace, so a private empty() does not satisfy the concept.
template <class T>
concept OpenEmpty = requires { T::empty(); };
static_assert(EmptyValueProviding<boxsample::PrivateEmpty> && !OpenEmpty<boxsample::PrivateEmpty>);

TEST(Box, RecursiveRecordsShareUnchangedBranches) {
    using boxsample::Node;
    Box<Node> leaf(Node{"leaf", {}});
    Box<Node> root(Node{"root", {leaf, leaf}});
    Box<Node> edited = root;
    // The outer mutate clones the root node, whose child boxes still share the leaf. The inner one
    // then clones only child 0.
    edited.mutate().children[0].mutate().label = "changed";
    EXPECT_EQ(root->children[0]->label, "leaf");
    EXPECT_EQ(edited->children[0]->label, "changed");
    EXPECT_TRUE(edited->children[1].sharesValue(leaf)) << "the untouched branch is still shared";
    EXPECT_EQ(Box<Node>::make("x", std::vector<Box<Node>>{})->label, "x");
}

TEST(Box, CopiesShareUntilOneWrites) {
    Box<Record> a(Record("a", 1));
    int copiesBefore = Record::copies;

    Box<Record> b = a;
    EXPECT_TRUE(a.sharesValue(b));
    EXPECT_EQ(b->name, "a");
    EXPECT_EQ((*b).count, 1);
    EXPECT_EQ(Record::copies, copiesBefore) << "copying the box or reading through it clones nothing";

    b.mutate().name = "b";
    // The write finds two holders and clones once. Afterwards a and b each hold their own value.
    EXPECT_EQ(Record::copies, copiesBefore + 1);
    EXPECT_FALSE(a.sharesValue(b));
    EXPECT_EQ(a->name, "a");
    EXPECT_EQ(b->name, "b");

    // b is now the only holder of its value: further writes are in place.
    b.modify([](Record& r) { r.count = 5; });
    // Replaces the value by moving, so the copy count stays where it was.
    b.set(Record("c", 9));
    EXPECT_EQ(Record::copies, copiesBefore + 1);
    EXPECT_EQ(*b, Record("c", 9));
    EXPECT_EQ(*a, Record("a", 1));
}

TEST(Box, SetOnSharedBoxLeavesTheOtherCopy) {
    Box<Record> a(Record("a", 1));
    Box<Record> b = a;
    b.set(Record("b", 2));
    EXPECT_EQ(a->name, "a");
    EXPECT_EQ(b->name, "b");
}

TEST(Box, EqualityIsByValue) {
    Box<Record> a(Record("x", 1));
    Box<Record> b(Record("x", 1));
    Box<Record> c(Record("x", 2));
    EXPECT_FALSE(a.sharesValue(b));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(std::hash<Box<std::string>>{}(Box<std::string>("k")), std::hash<std::string>{}("k"));
}

// A value without an equality of its own is equal only to itself: a copy of the box, never another
// box of a like value.
TEST(Box, AValueWithoutEqualityIsEqualOnlyToItself) {
    struct Opaque {
        int n = 0;
    };
    // Two boxes of the same number compare unequal, because without an operator== only shared
    // identity can be tested.
    Box<Opaque> a(Opaque{1});
    Box<Opaque> copy = a;
    EXPECT_TRUE(a == copy);
    EXPECT_FALSE(a == Box<Opaque>(Opaque{1}));
    copy.mutate().n = 1;  // a write makes the copy its own
    EXPECT_FALSE(a == copy);
}

TEST(Box, EmptyIsOneSharedBoxMadeOnceAcrossThreads) {
    // The count rises by one only if nothing earlier in the process has asked for this empty box,
    // so another test using a default Box<Record> would disturb it.
    int madeBefore = Record::emptiesMade;
    std::vector<const Box<Record>*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own slot, so the vector needs no lock.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &Box<Record>::empty(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen.front());
    EXPECT_EQ(Record::emptiesMade, madeBefore + 1);
    EXPECT_EQ(seen.front()->get().name, "<empty>");

    Box<Record> fresh;
    EXPECT_TRUE(fresh.sharesValue(Box<Record>::empty()));
    fresh.mutate().name = "changed";
    EXPECT_EQ(Box<Record>::empty()->name, "<empty>") << "writing a default box never changes the shared empty value";

    EXPECT_EQ(Box<boxsample::WithEmptyMember>::empty()->v, 42);
    EXPECT_EQ(Box<boxsample::PrivateEmpty>::empty()->v(), 3) << "a private empty value reaches the box";
    // std::string offers no empty value of its own, so the box falls back to a default-constructed
    // one.
    EXPECT_EQ(Box<std::string>::empty().get(), "");
}

TEST(Box, JsonIsTheValuesOwnCoding) {
    Box<Record> a(Record("n", 3));
    EXPECT_EQ(toJson(a), toJson(Record("n", 3)));
    EXPECT_EQ(fromJson<Box<Record>>(toJson(a)), a);
    std::vector<Box<Record>> list{a, a};
    EXPECT_EQ(fromJson<std::vector<Box<Record>>>(toJson(list)), list);
    // The "count" key is missing, and the value's own decoder refuses that through the box.
    EXPECT_THROW(fromJson<Box<Record>>(Json{{"name", "n"}}), DecodingError);
}

TEST(Box, ConcurrentCopiesAndWritesKeepEveryValue) {
    // Copies of one box are handed to several threads, each writing its own copy many times.
    Box<Record> shared(Record("base", 0));
    constexpr int threadsCount = 8, rounds = 2000;
    std::vector<int> finalCounts(threadsCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadsCount; ++t)
        threads.emplace_back([&, t, mine = shared]() mutable {
            for (int i = 0; i < rounds; ++i) {
                Box<Record> extra = mine;  // shared again, so the next write must clone
                // Each round must leave "extra" at the old count and "mine" one higher. After 2000
                // rounds each thread ends at 2000, while the original stays at 0.
                mine.mutate().count += 1;
                if (extra->count != mine->count - 1) std::abort();
            }
            finalCounts[t] = mine->count;
        });
    for (auto& t : threads) t.join();
    for (int c : finalCounts) EXPECT_EQ(c, rounds);
    EXPECT_EQ(shared->count, 0);
    // The joined threads have destroyed their copies, so the original is the sole holder again.
    EXPECT_FALSE(shared.isShared());
}

TEST(OptionalBox, CopiesShareTheValueAndCompareByIt) {
    // Read before the first box is made, so filling the box from a temporary must not copy either.
    const int before = Record::copies;
    OptionalBox<Record> a(Record("x", 1));
    OptionalBox<Record> copy = a;
    EXPECT_EQ(copy.get(), a.get()) << "a copy shares the value";
    EXPECT_EQ(Record::copies, before) << "nothing was copied";
    EXPECT_EQ(copy->name, "x");

    struct Case {
        const char* name;
        OptionalBox<Record> left, right;
        bool equal;
    };
    // The pairs also go through each way of filling the box: a value, an optional, nullopt and
    // empty braces.
    const Case cases[] = {
        {"equal values apart", Record("x", 1), std::optional<Record>(Record("x", 1)), true},
        {"different values", Record("x", 1), Record("x", 2), false},
        {"none and none", std::nullopt, std::optional<Record>(), true},
        {"a value and none", Record("x", 1), std::nullopt, false},
        {"none and a value", {}, Record("x", 1), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << c.name;
        EXPECT_EQ(c.left.optional() == c.right.optional(), c.equal) << c.name << ": read back as optionals";
    }
}

TEST(AnyBox, ExposesBoxedTypeAndValue) {
    Box<Record> a(Record("r", 1));
    AnyBox any(a);
    EXPECT_EQ(any.boxedType(), std::type_index(typeid(Record)));
    ASSERT_NE(any.boxedValue<Record>(), nullptr);
    EXPECT_EQ(any.boxedValue<Record>(), &a.get()) << "the type-erased box shares the value";
    // Asking for another type gives null and does not throw.
    EXPECT_EQ(any.boxedValue<std::string>(), nullptr);
    ASSERT_NE(any.box<Record>(), nullptr);
    EXPECT_TRUE(any.box<Record>()->sharesValue(a));
}

}  // namespace box_tests
