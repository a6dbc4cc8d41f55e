/*
 * Pins down how summary JSON is decoded into item lists by kind, and how those lists are filtered,
 * merged, compared and turned into preview paths. The tests build items with one small factory and
 * mostly reduce lists to ids, so that order and membership are what gets compared. Decoding is
 * checked first, then the queries on lists built by hand, then single items and their previews.
 */
#include <gtest/gtest.h>

#include <fundix/Coding.h>

#include "tesselmodel/Summary.h"

namespace summary_tests {

using namespace tessel;
using fundix::Json;
using Type = SummaryInfo::ItemType;

namespace {
// The status "M" makes every such item read as modified unless a test overwrites it. Since the
// name comes last, a test that varies only the name has to pass std::nullopt for the page.
SummaryItem item(std::string id, std::optional<std::string> page = std::nullopt, std::string name = "n") {
    SummaryItem i;
    i.id = std::move(id);
    i.name = std::move(name);
    i.type = "t";
    i.status = "M";
    i.pageId = std::move(page);
    return i;
}
std::vector<std::string> ids(const std::vector<SummaryItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}
const char* page = R"({"id":"P1","name":"Page","type":"page","status":"A"})";
}  // namespace

TEST(SummaryInfo, DecodingIsLenientPerKind) {
    // A string where a list belongs and a key that names no kind are both skipped without an
    // error, which leaves one entry in the map.
    auto info = fundix::fromJson<SummaryInfo>(Json::parse(std::string(R"({"pages":[)") + page +
                                                          R"(],"artboards":"oops","unknown":[1]})"));
    ASSERT_EQ(info.items.size(), 1u);
    EXPECT_EQ(ids(info.items.at(Type::pages)), std::vector<std::string>{"P1"});
    // The page's JSON carries no itemType, so the value must come from the key of the list that
    // holds it.
    EXPECT_EQ(info.items.at(Type::pages)[0].itemType, Type::pages);

    // One bad element loses its kind only.
    auto lost = fundix::fromJson<SummaryInfo>(Json::parse(std::string(R"({"pages":[)") + page +
                                                          R"(],"layers":[{"id":"L","name":"n","type":"t"}]})"));
    EXPECT_FALSE(lost.items.count(Type::layers));
    EXPECT_TRUE(lost.items.count(Type::pages));

    // The listing kind wins over the item's own; a kind text that names none fails its list.
    auto relisted = fundix::fromJson<SummaryInfo>(
        Json::parse(R"({"layers":[{"id":"L","name":"n","type":"t","status":"M","itemType":"symbols"}]})"));
    EXPECT_EQ(relisted.items.at(Type::layers)[0].itemType, Type::layers);
    auto capital = fundix::fromJson<SummaryInfo>(
        Json::parse(R"({"layers":[{"id":"L","name":"n","type":"t","status":"M","itemType":"Layers"}]})"));
    EXPECT_FALSE(capital.items.count(Type::layers));

    // Leniency ends at the outermost value: an array in place of the object throws, and so does an
    // empty object read as a Summary.
    EXPECT_THROW(fundix::fromJson<SummaryInfo>(Json::array()), fundix::DecodingError);
    EXPECT_THROW(fundix::fromJson<Summary>(Json::object()), fundix::DecodingError);
}

TEST(SummaryInfo, RootsPagesAndMerge) {
    SummaryInfo info{{{Type::pages, {item("P1"), item("P2")}},
                      {Type::artboards, {item("A1", "P1"), item("A2", "P2")}},
                      {Type::layers, {item("L1", "P1"), item("L2")}},
                      {Type::symbols, {item("Y1", "P1")}},
                      {Type::layerStyles, {item("S1", "P1")}},
                      {Type::foreignTextStyles, {item("T1")}},
                      {Type::foreignLayerStyles, {item("L1x")}}}};
    // The order is not that of the literal above, where T1 stands before L1x. S1 is a root
    // although it has a page, while L2 has no page and still is not one.
    EXPECT_EQ(Summary{info}.roots(), (std::vector<std::string>{"P1", "P2", "S1", "L1x", "T1"}));
    // S1 also names P1 as its page but is left out: layer styles do not count as items on a page.
    EXPECT_EQ(ids(info.itemsOnPage("P1")), (std::vector<std::string>{"A1", "L1", "Y1"}));
    EXPECT_EQ(ids(info.all()).front(), "P1");

    SummaryInfo a{{{Type::pages, {item("P1", std::nullopt, "a")}}}};
    SummaryInfo b{{{Type::pages, {item("P1", std::nullopt, "b"), item("P2")}}}};
    auto merged = a.merge(b);
    ASSERT_EQ(merged.items.at(Type::pages).size(), 2u);
    // For an id in both lists the left side wins, so P1 keeps the name "a" and P2 is appended
    // after it.
    EXPECT_EQ(merged.items.at(Type::pages)[0].name, "a");
    // Both inputs hold pages only, yet the result has nine entries, and encoding writes all nine.
    EXPECT_EQ(merged.items.size(), 9u);
    EXPECT_EQ(fundix::toJson(merged).size(), 9u);
    EXPECT_TRUE(merged.itemsOnPage("P1").empty());
}

TEST(SummaryItem, ActionsFramesAndIdentity) {
    // Only the exact texts "A" and "D" select their own action; unknown, lower-case and empty
    // statuses all fall back to modified.
    for (auto [status, action] : {std::pair{"A", SummaryItem::Action::added}, std::pair{"D", SummaryItem::Action::deleted},
                                  std::pair{"M", SummaryItem::Action::modified}, std::pair{"X", SummaryItem::Action::modified},
                                  std::pair{"a", SummaryItem::Action::modified}, std::pair{"", SummaryItem::Action::modified}}) {
        auto i = item("x");
        i.status = status;
        EXPECT_EQ(i.action(), action) << status;
    }
    EXPECT_FALSE(itemTypeFromRawValue("Pages"));
    EXPECT_EQ(itemTypeFromRawValue("pages"), Type::pages);

    SummaryItem::Frame frame{100.0, std::nullopt};
    // A missing height counts as 0 in the size, but is left out of the JSON rather than written as
    // 0 or null.
    EXPECT_EQ(frame.size(), (SummaryItem::Size{100, 0}));
    EXPECT_EQ(fundix::toJson(frame), Json::parse(R"({"width":100.0})"));

    // Names play no part in equality, so the hash must ignore them too: equal items with different
    // hashes would break unordered containers.
    EXPECT_EQ(item("x", std::nullopt, "one"), item("x", std::nullopt, "two"));
    EXPECT_EQ(std::hash<SummaryItem>{}(item("x", std::nullopt, "one")), std::hash<SummaryItem>{}(item("x")));
}

TEST(SummaryItem, PreviewLocationIsOneSafeSegmentPerName) {
    auto container = fundix::URL::fileURL("/out/previews", true);
    SummaryItem::Preview preview{"r1", 1, 10, 10, "p.png"};
    EXPECT_EQ(preview.url(container).path(), "/out/previews/r1/p.png");

    struct Case {
        const char* rev;
        const char* file;
    };
    // Each case spoils one of the two names and keeps the other valid. "a/b" would stay below the
    // container, but is refused because a name must be a single segment.
    for (auto c : {Case{"..", "p.png"}, Case{"r1", "../../etc/passwd"}, Case{"", "p.png"}, Case{"r1", "."},
                   Case{"a/b", "p.png"}, Case{"r1", "/abs.png"}}) {
        SummaryItem::Preview bad{c.rev, 1, 1, 1, c.file};
        EXPECT_THROW(bad.url(container), fundix::PathEscapesFolderError) << c.rev << " " << c.file;
    }
    // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
    // end at "p" and be a valid name.
    SummaryItem::Preview nul{"r1", 1, 1, 1, std::string("p\0q", 3)};
    EXPECT_THROW(nul.url(container), fundix::PathEscapesFolderError);
}

}  // namespace summary_tests
