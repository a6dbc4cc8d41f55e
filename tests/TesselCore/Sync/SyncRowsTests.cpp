/*
 * Puts a row container through the same changes as a plain ordered map and compares the two after
 * each change. One test dispatches a fixed list of edits through a store; the other draws seeded
 * random operations and applies them directly to the container. Both hand the pair to one
 * comparison function, which returns a list of differences in words, so an empty list means
 * agreement. The edits are cumulative: each starts from the rows the earlier ones left, so their
 * order matters.
 */
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <store/ActionCoding.h>
#include <store/Boxed.h>
#include <store/RootStore.h>
#include <tesselcore/Sync/ProjectSyncModel.h>
#include <tesselcore/Sync/SyncPublishers.h>
#include <tesselcore/Sync/SyncRows.h>

#include "CollidingTexts.h"
#include "SyncFixtures.h"

namespace sync_rows_tests {

using tessel::FileId;
using tessel::ProjectId;
using tesselcore::_ProjectSyncModel;
using tesselcore::_SyncItem;
using tesselcore::ProjectSyncModel;
using tesselcore::SyncItem;
using tesselcore::SyncItemSection;
using tesselcore::SyncItemState;
using tesselcore::SyncModels;
using tesselcore::SyncRows;

using Reference = std::map<FileId, SyncItem>;

// Every way the look-up can disagree with the rows, for the ids asked and every id of either side:
// a row found that is not there, a row missed, another row's value, or a copy of the row instead of
// the map's own entry (a look-up holding copies would answer with a row's old value after a write
// in place).
std::vector<std::string> disagreements(const SyncRows& rows, const Reference& expected, std::vector<FileId> ids) {
    std::vector<std::string> out;
    if (!tesselcore::same_records::same(rows.map(), expected)) out.push_back("the ordered rows differ");
    // The list of ids came in by value, so adding to it leaves the caller's list alone. An id
    // present on both sides is asked more than once, which can only repeat a message.
    for (const auto& [id, row] : expected) ids.push_back(id);
    for (const auto& [id, row] : rows) ids.push_back(id);
    for (const auto& id : ids) {
        auto found = rows.find(id);
        auto want = expected.find(id);
        // Each comparison is true when that side lacks the id, so the two are unequal exactly when
        // one side has the row and the other does not.
        if ((found == rows.end()) != (want == expected.end())) {
            out.push_back(id.rawValue + (found == rows.end() ? " missed" : " found though absent"));
            continue;
        }
        // Both sides lack the id here, which is agreement; leaving now also keeps the lines below
        // from dereferencing an end iterator.
        if (found == rows.end()) continue;
        if (!tesselcore::same_records::same(found->second, want->second)) out.push_back(id.rawValue + " answers another row");
        // Addresses are compared because an equal copy would already have passed the value check
        // above.
        if (&*found != &*rows.map().find(id)) out.push_back(id.rawValue + " answers a copy of its row");
        if (found->first != id) out.push_back(id.rawValue + " answers under another id");
    }
    // The rows counted in each section, as a walk counts them.
    for (int section = 0; section <= static_cast<int>(SyncItemSection::upToDate); ++section) {
        // The loop runs over the numeric values from 0 to upToDate, so a section numbered above
        // upToDate would go uncounted.
        std::size_t there = 0;
        for (const auto& [id, row] : expected) there += static_cast<int>(row->section) == section;
        if (const auto counted = rows.countIn(static_cast<SyncItemSection>(section)); counted != there)
            out.push_back(std::to_string(counted) + " rows counted in section " + std::to_string(section) + ", " + std::to_string(there) + " there");
    }
    return out;
}

// Builds a row from the shared fixture and then sets its section, whatever the fixture chose. Both
// sides of a comparison build their rows here, so equal arguments are expected to give equal rows.
SyncItem row(const std::string& id, SyncItemState state = SyncItemState::localDiffLoaded,
             SyncItemSection section = SyncItemSection::processing) {
    auto made = sync_fixtures::row(id.c_str(), state);
    made.mutate().section = section;
    return made;
}

// An action whose payload is the write itself. The reducer only calls it, so a test can run any
// edit on the state inside an ordinary dispatch.
struct Edit {
    struct apply {
        std::function<void(const store::MutatingStore<SyncModels>&)> write;
    };
    STORE_ACTION(Edit, SyncModels, apply);
};
STORE_ACTION_DEFINE(Edit)

// Each change is made as the reducers make it, through the store's paths to the rows, and beside it
// on a plain ordered map. A copy of the state taken before each write is kept, so every write finds
// the model shared and works on the model's copy; the kept copy must still answer for its own rows.
TEST(SyncRowsTest, TheLookUpAgreesWithTheRowsAfterEveryWriteThroughTheStore) {
    const ProjectId project("P");
    // The state starts with one project whose model has had no rows added, matching the empty
    // reference map below.
    auto root = store::RootStore<Edit>::make(SyncModels{{project, ProjectSyncModel(_ProjectSyncModel(project, "P"))}},
                                             [](const Edit& e, auto view) {
                                                 if (auto* a = e.as<Edit::apply>()) a->write(view.mutatingStore());
                                             });
    auto rowsOf = [&](const store::MutatingStore<SyncModels>& s) {
        // Unwrapping needs the project's model to be present. No step removes it; the one that
        // replaces it sets another under the same id.
        return (*s[store::entryOf<SyncModels>(project)].unwrapped())[store::boxed(&_ProjectSyncModel::items)];
    };
    auto rowAt = [&](const store::MutatingStore<SyncModels>& s, const std::string& id) {
        // The row must already exist, so a step that edits "A" or "B" through this has to come
        // after the one that adds it.
        return *rowsOf(s)[store::entryOf<SyncRows>(FileId(id))].unwrapped();
    };
    auto many = [](int from, int to) {
        // The range is half open: many(0, 300) gives M0 to M299.
        std::vector<FileId> ids;
        for (int i = from; i < to; ++i) ids.emplace_back("M" + std::to_string(i));
        return ids;
    };

    // One change told twice: `write` makes it through the store and `expect` makes it on the
    // reference map. Both must describe the same result, or the comparison fails for a reason that
    // has nothing to do with the rows.
    struct Step {
        std::string name;
        std::function<void(const store::MutatingStore<SyncModels>&)> write;
        std::function<void(Reference&)> expect;
    };
    const std::vector<Step> steps{
        {"a row is added", [&](const auto& s) { rowsOf(s)[store::entryOf<SyncRows>(FileId("A"))] <<= row("A"); },
         [](Reference& r) { r.emplace(FileId("A"), row("A")); }},
        {"another is added", [&](const auto& s) { rowsOf(s)[store::entryOf<SyncRows>(FileId("B"))] <<= row("B", SyncItemState::remote); },
         [](Reference& r) { r.emplace(FileId("B"), row("B", SyncItemState::remote)); }},
        {"a row's state changes", [&](const auto& s) { rowAt(s, "A")[store::boxed(&_SyncItem::state)] <<= SyncItemState::remoteDiffLoaded; },
         [](Reference& r) { r.at(FileId("A")).mutate().state = SyncItemState::remoteDiffLoaded; }},
        {"a row moves to the uploads", [&](const auto& s) { rowAt(s, "A")[store::boxed(&_SyncItem::section)] <<= SyncItemSection::toUpload; },
         [](Reference& r) { r.at(FileId("A")).mutate().section = SyncItemSection::toUpload; }},
        {"another to the downloads and on to what is to resolve",
         [&](const auto& s) {
             rowAt(s, "B")[store::boxed(&_SyncItem::section)] <<= SyncItemSection::toDownload;
             rowAt(s, "B")[store::boxed(&_SyncItem::section)] <<= SyncItemSection::toResolve;
         },
         [](Reference& r) { r.at(FileId("B")).mutate().section = SyncItemSection::toResolve; }},
        {"a row gets an error and nothing else",
         [&](const auto& s) { rowAt(s, "A")[store::boxed(&_SyncItem::error)] <<= std::optional(tesselcore::SyncError::invalidState()); },
         [](Reference& r) { r.at(FileId("A")).mutate().error = tesselcore::SyncError::invalidState(); }},
        {"a row is marked for download and nothing else", [&](const auto& s) { rowAt(s, "B")[store::boxed(&_SyncItem::shouldAutoGet)] <<= true; },
         [](Reference& r) { r.at(FileId("B")).mutate().shouldAutoGet = true; }},
        {"a row is renamed",
         [&](const auto& s) {
             // Two fields change through a single modify of the row, unlike the steps that write
             // one field by its path.
             rowAt(s, "B").modify([](SyncItem& item) {
                 item.mutate().rename = tessel::Rename(fundix::FilePath("b.sketch"), fundix::FilePath("c.sketch"));
                 item.mutate().filePath = fundix::FilePath("c.sketch");
             });
         },
         [](Reference& r) {
             r.at(FileId("B")).mutate().rename = tessel::Rename(fundix::FilePath("b.sketch"), fundix::FilePath("c.sketch"));
             r.at(FileId("B")).mutate().filePath = fundix::FilePath("c.sketch");
         }},
        {"a row is replaced whole through its entry, in another section",
         [&](const auto& s) { rowsOf(s)[store::entryOf<SyncRows>(FileId("A"))] <<= row("A", SyncItemState::remote, SyncItemSection::toDownload); },
         [](Reference& r) { r.insert_or_assign(FileId("A"), row("A", SyncItemState::remote, SyncItemSection::toDownload)); }},
        {"many rows are added in one write",
         [&](const auto& s) {
             // All 300 additions happen inside one modify, so the look-up is compared only once
             // they are all in.
             rowsOf(s).modify([&](SyncRows& rows) {
                 for (const auto& id : many(0, 300)) rows.emplace(id, row(id.rawValue));
             });
         },
         [&](Reference& r) {
             for (const auto& id : many(0, 300)) r.emplace(id, row(id.rawValue));
         }},
        {"a row is removed through its entry", [&](const auto& s) { rowsOf(s).removeValue(FileId("A")); },
         [](Reference& r) { r.erase(FileId("A")); }},
        {"one row goes and another comes in one write",
         [&](const auto& s) {
             // The callback gets an optional for each id and decides by what it holds. M7 is
             // present, so its entry is reset and the row goes; N is absent, so its entry is
             // filled and the row comes.
             rowsOf(s).modifyValues({FileId("M7"), FileId("N")}, [](const FileId& id, std::optional<SyncItem>& entry) {
                 if (entry)
                     entry.reset();
                 else
                     entry = row(id.rawValue);
             });
         },
         [](Reference& r) {
             r.erase(FileId("M7"));
             r.emplace(FileId("N"), row("N"));
         }},
        {"every other row is removed",
         [&](const auto& s) {
             rowsOf(s).modify([&](SyncRows& rows) {
                 // Dropping the leading "M" leaves the number: M8 gives 8 and goes, M9 gives 9 and
                 // stays. The 150 even ids are all present at this point, and 151 rows remain: B,
                 // N and the odd ids without M7.
                 for (const auto& id : many(0, 300))
                     if (std::stoi(id.rawValue.substr(1)) % 2 == 0) rows.erase(id);
             });
         },
         [&](Reference& r) {
             for (const auto& id : many(0, 300))
                 if (std::stoi(id.rawValue.substr(1)) % 2 == 0) r.erase(id);
         }},
        {"a removed row comes back", [&](const auto& s) { rowsOf(s)[store::entryOf<SyncRows>(FileId("M8"))] <<= row("M8"); },
         [](Reference& r) { r.emplace(FileId("M8"), row("M8")); }},
        {"the rows are replaced whole", [&](const auto& s) { rowsOf(s) <<= SyncRows(Reference{{FileId("Z"), row("Z")}, {FileId("M9"), row("M9")}}); },
         [](Reference& r) { r = Reference{{FileId("Z"), row("Z")}, {FileId("M9"), row("M9")}}; }},
        {"the model is replaced by another",
         [&](const auto& s) {
             // The new model holds only Y, so the rows of the old one, Z and M9, must all be
             // missed afterwards.
             _ProjectSyncModel other(project, "P");
             other.items.emplace(FileId("Y"), row("Y"));
             s[store::entryOf<SyncModels>(project)].set(ProjectSyncModel(std::move(other)));
         },
         [](Reference& r) { r = Reference{{FileId("Y"), row("Y")}}; }},
        {"the rows are emptied", [&](const auto& s) { rowsOf(s).modify([](SyncRows& rows) { rows.clear(); }); }, [](Reference& r) { r.clear(); }},
        {"and filled again", [&](const auto& s) { rowsOf(s)[store::entryOf<SyncRows>(FileId("A"))] <<= row("A"); },
         [](Reference& r) { r.emplace(FileId("A"), row("A")); }},
    };

    // Ids no step adds, to catch a row that is found though absent. M300 is one past the last id
    // that many(0, 300) makes.
    const std::vector<FileId> absent{FileId("absent"), FileId(""), FileId("M300")};
    Reference expected;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const SyncModels before = root->state();
        // Both kept copies have to be taken before the dispatch and the matching change to
        // `expected`, so that they describe the same moment.
        const Reference expectedBefore = expected;
        root->dispatchAction(Edit::apply{step.write});
        step.expect(expected);
        EXPECT_EQ(disagreements(root->state().at(project)->items, expected, absent), std::vector<std::string>{});
        // This check comes after the dispatch, since only then could a write have reached rows
        // that the kept state shares with the new one.
        EXPECT_EQ(disagreements(before.at(project)->items, expectedBefore, absent), std::vector<std::string>{});
    }
}

std::vector<FileId> preparedIds(int count) {
    std::vector<FileId> ids;
    // The returned list lives until the loop ends and is used nowhere else, so its texts can be
    // moved out.
    for (auto& text : testsupport::textsPreparedToCollide(count)) ids.emplace_back(std::move(text));
    return ids;
}

// Additions and removals in a seeded random order, with copies and moves in between, against an
// ordered map; a removal in a crowded table moves later rows back, and any row left where its search
// does not reach is missed.
TEST(SyncRowsTest, RandomAdditionsAndRemovalsWithCopiesAndMovesKeepEveryLookUpRight) {
    std::vector<FileId> plain;
    // 7919 and 1000 share no factor, so the 400 values of i give 400 different remainders and no
    // id repeats. For i = 1 the id is "F919", and for i = 2 it is "a1b2c3d4-838".
    for (int i = 0; i < 400; ++i) plain.emplace_back((i % 2 ? "F" : "a1b2c3d4-") + std::to_string(i * 7919 % 1000));
    for (const auto& [name, ids] : {std::pair("plain ids", plain), std::pair("ids prepared to collide", preparedIds(400))}) {
        SCOPED_TRACE(name);
        // The generator starts afresh for each set of ids, and the fixed seed lets a failure be
        // repeated. The standard does not fix how the distributions draw, so another library may
        // take other steps.
        std::mt19937 random(6812);
        // The upper bound is inclusive, hence size() - 1; an empty list would make that
        // subtraction wrap around.
        auto pick = [&] { return ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(random)]; };

        SyncRows rows;
        Reference expected;
        for (int step = 0; step < 6000; ++step) {
            const FileId id = pick();
            // State and section follow from the step number with periods 3 and 7, so an id drawn
            // again often brings a different row. Step 10 gives remote and section 3, step 21
            // localDiffLoaded and section 0.
            auto state = step % 3 ? SyncItemState::remote : SyncItemState::localDiffLoaded;
            const auto section = static_cast<SyncItemSection>(step % 7);
            // Ten equally likely draws: four add or assign, three remove, one copies, one moves
            // and one writes in place. Additions slightly outweigh removals, though many of either
            // meet an id that is already there or already gone.
            switch (std::uniform_int_distribution<int>(0, 9)(random)) {
                case 0:
                case 1:
                    // On a present id, emplace and try_emplace leave the map's row as it was,
                    // while insert_or_assign below replaces it. The container has to make the same
                    // distinction.
                    rows.emplace(id, row(id.rawValue, state, section));
                    expected.emplace(id, row(id.rawValue, state, section));
                    break;
                case 2:
                    rows.try_emplace(id, row(id.rawValue, state, section));
                    expected.try_emplace(id, row(id.rawValue, state, section));
                    break;
                case 3:
                    rows.insert_or_assign(id, row(id.rawValue, state, section));
                    expected.insert_or_assign(id, row(id.rawValue, state, section));
                    break;
                case 4:
                case 5:
                    // The counts must match too: 1 when the row was there, 0 when it was not.
                    EXPECT_EQ(rows.erase(id), expected.erase(id));
                    break;
                case 6:
                    if (auto it = rows.find(id); it != rows.end()) {
                        auto next = rows.erase(it);
                        // Erasing by iterator needs the id to be in the map as well. It is,
                        // because the check after each step ends the test at the first
                        // disagreement.
                        auto want = expected.erase(expected.find(id));
                        // Both erasures return the following entry, which must be the same
                        // neighbour in id order, or the end on both sides.
                        EXPECT_EQ(next == rows.end() ? "" : next->first.rawValue, want == expected.end() ? "" : want->first.rawValue);
                    }
                    break;
                case 7: {  // work goes on in a copy; the original must still answer for its own rows
                    SyncRows copy = rows;
                    ASSERT_EQ(disagreements(rows, expected, {id}), std::vector<std::string>{}) << "at step " << step;
                    // The copy is destroyed when this block ends, before the check below the
                    // switch, so the rows taken from it must stand on their own.
                    rows = copy;
                    break;
                }
                case 8: {
                    SyncRows moved = std::move(rows);
                    // Assigns into a container that was just moved from, so that state must still
                    // accept new contents.
                    rows = std::move(moved);
                    break;
                }
                default:  // a write in place, through the look-up (the rows count by a walk until replaced whole)
                    if (auto it = rows.find(id); it != rows.end()) it->second.mutate().shouldAutoGet = !it->second->shouldAutoGet;
                    if (auto it = expected.find(id); it != expected.end()) it->second.mutate().shouldAutoGet = !it->second->shouldAutoGet;
                    if (step % 5 == 0) {
                        // This write goes through the entry itself and not through a method of the
                        // container, yet the section counts compared below must still reflect it.
                        if (auto it = rows.find(id); it != rows.end()) it->second.mutate().section = section;
                        if (auto it = expected.find(id); it != expected.end()) it->second.mutate().section = section;
                    }
                    break;
            }
            // Ids of present rows are added by the comparison itself. Absent ones are costlier to
            // cover, so besides the drawn id the full list is asked only at every hundredth step.
            ASSERT_EQ(disagreements(rows, expected, step % 100 == 0 ? ids : std::vector<FileId>{id}), std::vector<std::string>{}) << "at step " << step;
        }
        SyncRows moved(std::move(rows));
        // The move constructor must carry over the whole look-up, so every id is asked once more.
        EXPECT_EQ(disagreements(moved, expected, ids), std::vector<std::string>{});
        EXPECT_EQ(disagreements(rows, {}, ids), std::vector<std::string>{});  // NOLINT: a set moved from is left empty
    }
}

}  // namespace sync_rows_tests
