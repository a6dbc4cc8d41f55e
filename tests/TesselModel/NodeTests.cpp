#include <gtest/gtest.h>

#include <fundix/Coding.h>

#include "tesselmodel/Node.h"

namespace node_tests {

using namespace tessel;
using fundix::Json;
using N = Node<std::string>;

namespace {
// a {b, c {d}}
N::Ptr sample() {
    auto a = N::make("a", std::nullopt), c = N::make("c", std::nullopt);
    a->add(N::make("b", std::nullopt));
    a->add(c);
    c->add(N::make("d", std::nullopt));
    return a;
}
std::vector<std::string> walk(const N::Ptr& root, const std::string& stopAt = "") {
    std::vector<std::string> seen;
    root->enumerate([&](const N::Ptr& node, bool& stop) {
        seen.push_back(node->value);
        stop = node->value == stopAt;
    });
    return seen;
}
}  // namespace

TEST(Node, BuildingAndParents) {
    auto leaf = N::make("x", std::nullopt);
    EXPECT_TRUE(leaf->children().empty());
    EXPECT_EQ(leaf->description(), "x");

    // Children given to the initialiser keep their parent links.
    auto child = N::make("c", std::nullopt);
    auto root = N::make("r", std::vector{child});
    EXPECT_FALSE(child->parent());
    EXPECT_EQ(child->pathComponents(), std::vector<std::string>{"c"});

    // A node added to a second parent stays listed under the first; its parent is the second.
    auto first = N::make("1", std::nullopt), second = N::make("2", std::nullopt);
    first->add(child);
    second->add(child);
    EXPECT_EQ(first->children().size(), 1u);
    EXPECT_EQ(child->parent(), second);

    // The parent link never keeps the parent alive.
    second.reset();
    EXPECT_FALSE(child->parent());
}

TEST(Node, EnumerateSearchAndDescription) {
    auto a = sample();
    EXPECT_EQ(walk(a), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(walk(a, "b"), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(walk(N::make("leaf", std::nullopt)).empty());
    EXPECT_EQ(a->description(), "a {b, c {d} } ");

    // Stopping deep in the first subtree skips every later sibling at every level.
    auto r = N::make("r", std::nullopt), x = N::make("x", std::nullopt);
    r->add(x);
    r->add(N::make("y", std::nullopt));
    x->add(N::make("x1", std::nullopt));
    x->add(N::make("x2", std::nullopt));
    EXPECT_EQ(walk(r, "x1"), (std::vector<std::string>{"x", "x1"}));

    // A node added twice is walked and described twice.
    auto twice = N::make("t", std::nullopt), dup = N::make("d", std::nullopt);
    twice->add(dup);
    twice->add(dup);
    EXPECT_EQ(walk(twice).size(), 2u);
    EXPECT_EQ(twice->description(), "t {d, d} ");

    // Children added by the visitor to the node it is shown are walked.
    auto grow = N::make("g", std::nullopt);
    grow->add(N::make("k", std::nullopt));
    std::vector<std::string> seen;
    grow->enumerate([&](const N::Ptr& node, bool&) {
        seen.push_back(node->value);
        if (node->value == "k") node->add(N::make("new", std::nullopt));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"k", "new"}));

    // Search: the node itself first, then pre-order.
    auto s = N::make("m", std::nullopt), inner = N::make("p", std::nullopt);
    s->add(inner);
    inner->add(N::make("m", std::nullopt));
    EXPECT_EQ(s->search("m"), s);
    auto q = N::make("q", std::nullopt), q1 = N::make("q1", std::nullopt), q2 = N::make("q2", std::nullopt);
    q->add(q1);
    q->add(q2);
    q1->add(N::make("hit", std::nullopt));
    q2->add(N::make("hit", std::nullopt));
    EXPECT_EQ(q->search("hit")->parent(), q1);
    EXPECT_FALSE(q->search("none"));
}

TEST(Node, PathComponentsStopBelowTheDocument) {
    auto doc = N::make("document", std::nullopt), page = N::make("page", std::nullopt), group = N::make("group", std::nullopt), rect = N::make("rect", std::nullopt);
    doc->add(page);
    page->add(group);
    group->add(rect);
    EXPECT_EQ(rect->pathComponents(), (std::vector<std::string>{"page", "group", "rect"}));
    EXPECT_EQ(page->pathComponents(), std::vector<std::string>{"page"});
    EXPECT_EQ(doc->pathComponents(), std::vector<std::string>{"document"});
}

TEST(Node, Json) {
    auto json = fundix::toJson(sample());
    EXPECT_EQ(json, Json::parse(R"({"value":"a","children":[{"value":"b","children":[]},
                                   {"value":"c","children":[{"value":"d","children":[]}]}]})"));
    auto back = fundix::fromJson<N::Ptr>(json);
    EXPECT_EQ(back->description(), "a {b, c {d} } ");
    EXPECT_FALSE(back->parent());
    EXPECT_EQ(back->children()[1]->children()[0]->parent(), back->children()[1]);
    EXPECT_THROW(fundix::fromJson<N::Ptr>(Json::parse(R"({"value":"a"})")), fundix::DecodingError);
}

TEST(Node, WalksOfHostileTreesFailInsteadOfExhaustingTheStack) {
    // A chain far deeper than any document's layer hierarchy, as outside JSON could hold it.
    Json deep = {{"value", "leaf"}, {"children", Json::array()}};
    for (int i = 0; i < 5000; ++i) deep = Json{{"value", "n"}, {"children", Json::array({std::move(deep)})}};
    // The coding layer refuses it as corrupted data before the node's own limit is reached.
    EXPECT_THROW(fundix::fromJson<N::Ptr>(deep), fundix::DecodingError);

    auto root = N::make("r", std::nullopt);
    auto node = root;
    for (std::size_t i = 0; i < N::maxDepth + 10; ++i) {
        auto next = N::make("n", std::nullopt);
        node->add(next);
        node = next;
    }
    EXPECT_THROW(root->description(), TreeDepthError);
    EXPECT_THROW(walk(root), TreeDepthError);
    EXPECT_THROW(root->search("absent"), TreeDepthError);
    EXPECT_THROW(fundix::toJson(root), TreeDepthError);
    EXPECT_THROW(node->pathComponents(), TreeDepthError);

    // A tree made to contain itself ends with the same error instead of looping.
    auto loop = N::make("loop", std::nullopt);
    loop->add(loop);
    EXPECT_THROW(loop->description(), TreeDepthError);
    EXPECT_THROW(loop->search("absent"), TreeDepthError);
    EXPECT_THROW(loop->pathComponents(), TreeDepthError);
    // Break the cycle so the nodes are released.
    const_cast<std::vector<N::Ptr>&>(loop->children()).clear();
}

}  // namespace node_tests
