/*
 * Builds a small tree of integer lists under string paths, then checks walking, lookup, pruning,
 * copying and comparison. Each test builds its own tree, so changes made through callbacks,
 * lookups or pruning do not reach another test.
 */
#include <fundix/Tree.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tree_tests {

using namespace fundix;

using StringTree = Tree<std::string, std::vector<int>>;

namespace {
// Sets five values but creates six nodes, because makeNode also creates the missing steps of a
// path.
StringTree sampleTree() {
    StringTree t;
    t.value = {0};
    t.makeNode(std::vector<std::string>{"a"}).value = {1};
    t.makeNode(std::vector<std::string>{"a", "x"}).value = {2};
    t.makeNode(std::vector<std::string>{"a", "y", "deep"}).value = {3};  // "a/y" is made empty
    t.makeNode(std::vector<std::string>{"b"}).value = {4};
    return t;
}
}  // namespace

TEST(Tree, EnumerateVisitsEveryNodeOnceWithItsPath) {
    StringTree t = sampleTree();
    std::map<std::vector<std::string>, int> visits;
    std::map<std::vector<std::string>, std::vector<int>> values;
    // The given path stands for the starting node and is put before the path of each node below
    // it.
    t.enumerate({"root"}, [&](const std::vector<std::string>& path, StringTree& node) {
        ++visits[path];
        values[path] = node.value;
    });
    std::map<std::vector<std::string>, std::vector<int>> expected{
        {{"root"}, {0}},           {{"root", "a"}, {1}},        {{"root", "a", "x"}, {2}},
        {{"root", "a", "y"}, {}},  {{"root", "a", "y", "deep"}, {3}}, {{"root", "b"}, {4}},
    };
    EXPECT_EQ(values, expected);
    // The value map alone would hide a repeated visit, as the second one would overwrite the
    // first; the counter reveals it.
    for (auto& [path, n] : visits) EXPECT_EQ(n, 1) << path.size();
    EXPECT_EQ(t.nodeCount(), expected.size());

    // A sub-tree enumerates only itself and below, from the path it is given.
    std::vector<std::vector<std::string>> below;
    const StringTree& a = *t.node(std::vector<std::string>{"a"});
    a.enumerate({"a"}, [&](const auto& path, const StringTree&) { below.push_back(path); });
    // The four are "a" itself, "x", "y" and "deep" below "y".
    EXPECT_EQ(below.size(), 4u);
    EXPECT_EQ(below.front(), std::vector<std::string>{"a"}) << "a node is visited before its children";
}

TEST(Tree, EnumerateMayChangeValuesInPlace) {
    StringTree t = sampleTree();
    t.enumerate({}, [](const auto&, StringTree& node) { node.value.push_back(9); });
    EXPECT_EQ(t.node(std::vector<std::string>{"a", "x"})->value, (std::vector<int>{2, 9}));
    EXPECT_EQ(t.value, (std::vector<int>{0, 9}));
}

TEST(Tree, NodeLookupAndPrune) {
    StringTree t = sampleTree();
    // An empty path names the node it is called on, and a path that breaks off at any step gives
    // null.
    EXPECT_EQ(t.node(std::vector<std::string>{}), &t);
    EXPECT_EQ(t.node(std::vector<std::string>{"a", "missing"}), nullptr);
    EXPECT_EQ(t.node(std::vector<std::string>{"nothing", "x"}), nullptr);

    t.node(std::vector<std::string>{"a", "y", "deep"})->value.clear();
    // Clearing "deep" leaves "y" without a value or a filled child, so both must go. That works
    // only if children are pruned before their parent is judged. The result tells whether the root
    // itself ended up empty.
    bool rootEmpty = t.prune([](const std::vector<int>& v) { return v.empty(); });
    EXPECT_FALSE(rootEmpty);
    EXPECT_EQ(t.node(std::vector<std::string>{"a", "y"}), nullptr) << "a chain of empty nodes is removed";
    EXPECT_NE(t.node(std::vector<std::string>{"a", "x"}), nullptr);

    StringTree copy = t;
    EXPECT_EQ(copy, t);
    // The new node holds no value, yet it makes the trees unequal: the comparison covers structure
    // too, and the copy shares no nodes with its source.
    copy.makeNode(std::vector<std::string>{"c"});
    EXPECT_NE(copy, t);
}

}  // namespace tree_tests
