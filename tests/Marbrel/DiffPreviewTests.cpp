// Previews of a two-way document diff: both revisions rendered by the stand-in diff tool into "a" and
// "b" under the output folder, and the summary turned into sections; failures, refusals and cancellation.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fundix/Coding.h>
#include <marbrel/DiffManager/DiffManagerError.h>
#include <marbrel/Sync/DiffPreviewOperation.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/SketchMergeError.h>

#include "PreviewSupport.h"

namespace diff_preview_tests {

using namespace preview_support;
using marbrel::DiffManagerError;
using marbrel::DiffPreviewOperation;
using tesselcore::PreviewItem;
using tesselcore::PreviewItemColor;
using tesselcore::PreviewSection;
using tessel::SummaryItem;
using Kind = tessel::SummaryInfo::ItemType;
using Sections = std::vector<PreviewSection>;

// The local edit: the title changed, the loose layer L3 deleted, a new artboard A2 on the first page.
fixtures::Document editedDocument() {
    // Starts from the same document that serves as the base revision, so the steps below are the
    // whole difference between the two sides.
    auto d = designDocument();
    // Only a property of L1 changes here, yet the summary reports its artboard: the first test
    // expects A1 as modified and no entry for L1.
    d.find("L1")->properties["text"] = "Hello, local";
    d.remove("L3");
    d.insert("P1", fixtures::artboard("A2", "New board"));
    return d;
}

struct DiffFixture : PreviewFixture {
    // Built from the inherited folder, which exists by now because the base class is constructed
    // before these members. Nothing here creates the output folder itself.
    fs::path output = folder / "output";
    tessel::ResolvedFileRevision base = local("Base.sketch", designDocument());
    tessel::ResolvedFileRevision edited = local("Doc.sketch", editedDocument());

    // Runs a real diff of the two revisions and returns a copy of its value. It throws on failure
    // because gtest's fatal assertions work only in functions returning void; gtest reports the
    // exception as a failure of the running test. These diff runs are not counted by
    // previewRuns(), which the first test still finds at 0 afterwards.
    tessel::DocumentDiff twoWayDiff() {
        auto diff = run(manager(locator)->diff(base, edited, info));
        if (!diff.isSuccess()) throw std::runtime_error(diff.error()->description());
        return *diff.value();
    }
    // Only builds the operation and starts nothing. The caller keeps the service it passes in, so
    // it can read the number of gets afterwards, and chooses the output folder, so several
    // operations can share one fixture.
    std::shared_ptr<DiffPreviewOperation> operation(const tessel::DocumentDiff& diff,
                                                    std::shared_ptr<marbrel::DiffManagerProtocol> service,
                                                    const fs::path& into) {
        return std::make_shared<DiffPreviewOperation>(diff, info, URL::fileURL(into.string(), true), host(std::move(service)),
                                                      locator);
    }
};

// (section title, its flags) and per item (id, image path relative to the output folder, its flags).
struct ItemView {
    std::string id;
    // Empty when the item has no image URL; otherwise a path such as "b/previews/A1.png", which
    // shows the side the picture came from.
    std::string image;
    std::string flags;
    friend bool operator==(const ItemView&, const ItemView&) = default;
};
// The letters are joined rather than chosen, so an item wrongly marked both added and deleted
// would read "AD" and fail the comparison. No flag at all gives an empty string.
std::string flags(bool added, bool deleted, bool modified) {
    return std::string(added ? "A" : "") + (deleted ? "D" : "") + (modified ? "M" : "");
}
// Reduces sections to plain values that compare with ==, leaving out names, sizes and backgrounds.
// Paths are made relative to the output folder because that folder belongs to the fixture and is
// not a fixed path.
std::vector<std::pair<std::string, std::vector<ItemView>>> view(const Sections& sections, const fs::path& output) {
    std::vector<std::pair<std::string, std::vector<ItemView>>> out;
    for (const auto& s : sections) {
        std::vector<ItemView> items;
        for (const auto& i : s.items)
            items.push_back({i.id(), i.imageUrl ? fs::relative(i.imageUrl->path(), output).string() : "",
                             flags(i.isAdded, i.isDeleted, i.isModified)});
        // A modified "Page 1" becomes "Page 1 M". A section with no flag keeps the trailing space
        // after its title.
        out.emplace_back(s.title + " " + flags(s.isAdded, s.isDeleted, s.isModified), items);
    }
    return out;
}

// False for an error of another type as well as for another kind, since the cast then gives null.
bool isKind(const fundix::Error& error, DiffManagerError::Kind kind) {
    const auto* e = error.as<DiffManagerError>();
    return e && e->kind() == kind;
}

// Makes a summary entry with a name derived from its id, which shown() and the expected section
// titles repeat. Leave pageId out for kinds that belong to no page; a page entry carries its own
// id there.
SummaryItem item(std::string id, std::string status, std::optional<std::string> pageId = std::nullopt) {
    SummaryItem i;
    i.id = std::move(id);
    // Reads i.id, not the parameter, which has been moved from on the line above.
    i.name = "Name " + i.id;
    i.status = std::move(status);
    i.pageId = std::move(pageId);
    return i;
}

// The table test only compares URLs under this path; it neither creates the folder nor puts
// pictures in it.
const URL sectionsOutput = URL::fileURL("/previews/out", true);

// The item as the sections show it: its image under `folder` ("a" or "b"; none for no image URL), its
// frame and background when the summary gives them.
PreviewItem shown(const std::string& id, std::optional<std::string> folder, bool added, bool deleted, bool modified, double width = 0,
                  double height = 0, std::optional<PreviewItemColor> background = std::nullopt) {
    std::optional<URL> imageUrl;
    // Spells out the expected layout: folder "a" and id "T1" give /previews/out/a/previews/T1.png.
    if (folder) imageUrl = URL::fileURL("/previews/out/" + *folder + "/previews/" + id + ".png");
    return PreviewItem(id, "Name " + id, std::move(imageUrl), tesselcore::PreviewImage::loading(), added, deleted, modified, width, height,
                       background);
}
// The most common expectation: modified, with its picture from the local side. Items with an
// unknown status are expected in this form too.
PreviewItem modifiedIn(const std::string& id, double width = 0, double height = 0, std::optional<PreviewItemColor> background = std::nullopt) {
    return shown(id, "b", false, false, true, width, height, background);
}
// Change takes the same letters as a summary status. The default empty string sets no flag, as
// expected for sections that stand for a kind of item and not for a page.
PreviewSection section(std::string title, std::vector<PreviewItem> items, std::string change = "") {
    // Positional initialisation: the three comparisons must stay in the order added, deleted,
    // modified.
    return PreviewSection{std::move(title), change == "A", change == "D", change == "M", std::move(items)};
}

}  // namespace diff_preview_tests

// Runs the operation end to end on a real diff. The edit touches both pages: the text change and
// the new artboard give A1 and A2 on Page 1, and the deleted loose layer gives L3 on Page 2, with
// its picture from "a" because only the base still has it.
TEST(DiffPreview, BothRevisionsAreRenderedIntoTheirFoldersAndTheSummaryBecomesSections) {
    using namespace diff_preview_tests;
    DiffFixture f;
    auto diff = f.twoWayDiff();
    // What an earlier run left: replaced, not merged with.
    fs::create_directories(f.output / "a" / "previews");
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the operation runs.
    std::ofstream(f.output / "a" / "previews" / "stale.png") << "old";
    // A leftover outside "previews", to show that the whole side folder is replaced and not just
    // its pictures.
    fs::create_directories(f.output / "b" / "old");
    auto service = f.counting();
    auto op = f.operation(diff, service, f.output);
    // Creating the operation must have no effect by itself. The zero counts also make the totals
    // below exact: everything counted later comes from this one run.
    EXPECT_FALSE(op->isStarted());
    EXPECT_EQ(service->gets, 0);
    EXPECT_EQ(f.previewRuns(), 0);

    auto result = run<Sections>(op);
    ASSERT_TRUE(result.isSuccess()) << result.error()->description();
    // One tool run and one fetched revision for each side, with no repeats.
    EXPECT_EQ(f.previewRuns(), 2);
    EXPECT_EQ(service->gets, 2);
    using V = std::vector<ItemView>;
    EXPECT_EQ(view(*result.value(), f.output),
              (std::vector<std::pair<std::string, V>>{
                  {"Page 1 M", V{{"A1", "b/previews/A1.png", "M"}, {"A2", "b/previews/A2.png", "A"}}},
                  {"Page 2 M", V{{"L3", "a/previews/L3.png", "D"}}}}));
    // A correct path is not enough: the tool must also have written a picture with content there
    // for each listed item.
    for (const auto& s : *result.value())
        for (const auto& i : s.items) EXPECT_TRUE(URL(*i.imageUrl).isNonEmptyFile()) << i.id();
    // "a" is the base (it has L3, not the new A2), "b" the local revision.
    EXPECT_FALSE(fs::exists(f.output / "a" / "previews" / "A2.png"));
    EXPECT_FALSE(fs::exists(f.output / "b" / "previews" / "L3.png"));
    EXPECT_FALSE(fs::exists(f.output / "a" / "previews" / "stale.png"));
    EXPECT_FALSE(fs::exists(f.output / "b" / "old"));
}

// Checks the step from summary to sections alone, by calling the static function on handmade
// summaries. No operation, revision or tool run is involved.
TEST(DiffPreview, SectionsOfASummary) {
    using namespace diff_preview_tests;
    SummaryItem framed = item("A1", "M", "P1");
    framed.frame = SummaryItem::Frame{100, 50};
    framed.background = SummaryItem::Color{0.1, 0.2, 0.3, 0.4};
    // A frame may lack one dimension. The missing height is expected as 0, while the width of 30
    // is kept.
    SummaryItem widthOnly = item("A2", "M", "P1");
    widthOnly.frame = SummaryItem::Frame{30, std::nullopt};
    const PreviewItem framedShown = modifiedIn("A1", 100, 50, PreviewItemColor{0.1, 0.2, 0.3, 0.4});
    const PreviewItem widthOnlyShown = modifiedIn("A2", 30);

    struct Case {
        const char* name;
        // A std::map is sorted by its key, so the order in which a case writes its kinds has no
        // influence. The order of the expected items and sections has to come from sections()
        // itself.
        std::map<Kind, std::vector<SummaryItem>> items;
        Sections expected;
    };
    // The rules in the table: a page entry opens a section, and items are matched to it by pageId,
    // so L9 on the unlisted P9 disappears. Status "A" means added and "D" deleted; anything else,
    // such as "?" or "x", counts as modified. An id like "a/b" would lead the image path into a
    // subfolder, so that item is kept without an image, while an empty id drops the item: five
    // artboards go in and four come out.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"items of a page but no pages", {{Kind::artboards, {item("A1", "M", "P1")}}}, {}},
        {"a page matching nothing", {{Kind::pages, {item("P9", "M", "P9")}}, {Kind::layers, {item("L1", "M", "P1")}}},
         {section("Name P9", {}, "M")}},
        {"a page's own change sets its flags",
         {{Kind::pages, {item("P1", "A", "P1"), item("P2", "D", "P2"), item("P3", "?", "P3")}}},
         {section("Name P1", {}, "A"), section("Name P2", {}, "D"), section("Name P3", {}, "M")}},
        {"a page's artboards, then layers, then symbols",
         {{Kind::pages, {item("P1", "M", "P1")}},
          {Kind::symbols, {item("S1", "M", "P1")}},
          {Kind::layers, {item("L1", "M", "P1"), item("L9", "M", "P9")}},
          {Kind::artboards, {item("A1", "M", "P1")}}},
         {section("Name P1", {modifiedIn("A1"), modifiedIn("L1"), modifiedIn("S1")}, "M")}},
        {"deleted under a, added and modified under b",
         {{Kind::pages, {item("P1", "M", "P1")}},
          {Kind::artboards, {item("A1", "D", "P1"), item("A2", "A", "P1"), item("A3", "M", "P1"), item("A4", "x", "P1")}}},
         {section("Name P1",
                  {shown("A1", "a", false, true, false), shown("A2", "b", true, false, false), modifiedIn("A3"),
                   modifiedIn("A4")},
                  "M")}},
        {"frames and backgrounds",
         {{Kind::pages, {item("P1", "M", "P1")}}, {Kind::artboards, {framed, widthOnly, item("A3", "M", "P1")}}},
         {section("Name P1", {framedShown, widthOnlyShown, modifiedIn("A3")}, "M")}},
        {"an empty id is left out, ids that are no plain file name get no image",
         {{Kind::pages, {item("P1", "M", "P1")}},
          {Kind::artboards,
           {item("", "M", "P1"), item("..", "M", "P1"), item("a/b", "D", "P1"), item(".", "A", "P1"), item("A1", "M", "P1")}}},
         {section("Name P1",
                  {shown("..", std::nullopt, false, false, true), shown("a/b", std::nullopt, false, true, false),
                   shown(".", std::nullopt, true, false, false), modifiedIn("A1")},
                  "M")}},
        {"kinds on no page in their order, empty ones without a section",
         {{Kind::foreignTextStyles, {item("FT", "M")}},
          {Kind::foreignLayerStyles, {item("FL", "A")}},
          {Kind::foreignSymbols, {}},
          {Kind::textStyles, {item("T1", "D")}},
          {Kind::layerStyles, {item("S1", "M")}},
          {Kind::pages, {item("P1", "D", "P1")}}},
         {section("Name P1", {}, "D"), section("Layer Styles", {modifiedIn("S1")}),
          section("Text Styles", {shown("T1", "a", false, true, false)}),
          section("Library Layer Styles", {shown("FL", "b", true, false, false)}),
          section("Library Text Styles", {modifiedIn("FT")})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every item's picture is still loading; the rest is the sections' JSON.
        const auto sections = DiffPreviewOperation::sections(tessel::SummaryInfo{c.items}, sectionsOutput);
        EXPECT_EQ(fundix::toJson(sections), fundix::toJson(c.expected));
        // Inside these loops the variables section and item hide the helper functions of the same
        // names.
        for (const auto& section : sections)
            for (const auto& item : section.items) EXPECT_EQ(item.preview, tesselcore::PreviewImage::loading()) << item.id();
    }
}

// Each case makes one or both sides fail and checks the resulting error and the number of tool
// runs. Failures arrive wrapped in a CombinedError even when there is just one, while a side's
// cancellation makes the operation itself count as cancelled.
TEST(DiffPreview, AFailedSideFailsTheWholeOperationOnlyACancellationEndsItCancelled) {
    using namespace diff_preview_tests;
    DiffFixture f;
    auto diff = f.twoWayDiff();
    // Built by hand and returned by the service, so the operation meets a terminated run although
    // nobody cancelled it. It must therefore be reported as a failure and not as a cancellation.
    auto terminated = tessel::TerminatedSketchMergeError(
        tessel::SketchMergeError("fake-difftool", std::vector<std::string>{"preview"}, 15, "", URL::fileURL("/tmp"), {}));
    auto combined = [](std::vector<fundix::Error> errors) { return fundix::Error(fundix::CombinedError(std::move(errors))); };
    struct Case {
        const char* name;
        // Error the service gives when the base is fetched; nullopt lets both fetches succeed,
        // leaving the failure to the tool switches.
        std::optional<fundix::Error> baseGetFails;
        std::map<std::string, std::string> switches;
        // Some of these lambdas capture combined and terminated by reference, so both must be
        // declared before the table and outlive it.
        std::function<bool(const fundix::Error&)> expected;
        // Runs added by this case alone. It is 1 when the base cannot be fetched: that side never
        // reaches the tool, but the other side is still rendered.
        int previewRuns;
    };
    const Case cases[] = {
        {"the base revision cannot be read",
         fundix::Error(tessel::DiffError::fileModified(fundix::FilePath("Base.sketch"))),
         {},
         [&](const fundix::Error& e) { return e == combined({tessel::DiffError::fileModified(fundix::FilePath("Base.sketch"))}); },
         1},
        {"a missing requirement is a programming error, not dropped",
         fundix::Error(fundix::RunError::requirementNotSet("file", "here.cpp", 1)),
         {},
         [&](const fundix::Error& e) { return e == combined({fundix::RunError::requirementNotSet("file", "here.cpp", 1)}); },
         1},
        {"a run terminated while the operation goes on",
         fundix::Error(terminated),
         {},
         [&](const fundix::Error& e) { return e == combined({terminated}); },
         1},
        {"a side cancelled on its own", fundix::Error(fundix::RunError::cancelled()), {}, fundix::isCancellation, 1},
        {"both preview runs fail, neither is run again",
         std::nullopt,
         {{"ONLY", "preview"}, {"FAIL_CODE", "1"}},
         [](const fundix::Error& e) {
             // Both errors must be kept; reporting only the first to fail would give a size of 1.
             const auto* c = e.as<fundix::CombinedError>();
             return c && c->errors().size() == 2 && c->errors()[0].is<tessel::SketchMergeError>() &&
                    c->errors()[1].is<tessel::SketchMergeError>();
         },
         2},
    };
    // The fixture's counter keeps growing across cases, so each case is measured as a difference.
    // Four cases with one run each followed by one with two move it from 0 to 4 and then to 6.
    int runsBefore = f.previewRuns();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that the switches cover one case and must be in place before
        // its operation runs.
        ScopedToolSwitches switches{f.context, c.switches};
        auto service = f.counting();
        service->failGet = c.baseGetFails;
        // Limits the injected error to the base revision; the edited one is fetched normally.
        service->failsFor = [&](const tessel::ResolvedFileRevision& r) { return r.matches(f.base); };
        // Each case writes to a folder named after it, so nothing left by one case can affect the
        // next.
        auto result = run<Sections>(f.operation(diff, service, f.folder / c.name));
        ASSERT_FALSE(result.isSuccess());
        EXPECT_TRUE(c.expected(*result.error())) << result.error()->description();
        EXPECT_EQ(f.previewRuns() - runsBefore, c.previewRuns);
        runsBefore = f.previewRuns();
    }
}

TEST(DiffPreview, ADiffWithoutItsRevisionsOrFormatEndsAtOnceWithNothingRendered) {
    using namespace diff_preview_tests;
    // The plain fixture is enough, since the diffs are assembled by hand and no real diff has to
    // run.
    PreviewFixture f;
    auto revision = f.local("Doc.sketch", designDocument());
    const tessel::FileInfo format{tessel::BundleId::sketch(), 140, 99, "90.1", 9001};
    // Builds a two-way diff in which only the two sides vary. Its summary holds one page, which
    // would give a section, so a failure cannot be put down to an empty summary.
    auto withSides = [&](tessel::_DocumentDiff::Info base, tessel::_DocumentDiff::Info local) {
        auto summary = URL::fileURL((f.folder / "summary.json").string());
        tessel::Summary pages{tessel::SummaryInfo{{{Kind::pages, {item("P1", "M", "P1")}}}}};
        // Designated initialisers must follow the order in which the fields are declared, so a new
        // field has to be added at its matching place.
        return tessel::makeDocumentDiff({.baseName = std::nullopt, .localName = std::nullopt,
                                         .remoteName = std::nullopt, .tree = nullptr, .conflictsTree = std::nullopt,
                                         .baseTree = nullptr, .localTree = nullptr, .remoteTree = std::nullopt,
                                         .baseLayers = tessel::LayerMap(), .localLayers = tessel::LayerMap(),
                                         .remoteLayers = tessel::LayerMap(), .localDiffUrl = summary,
                                         .localRawDiffUrl = summary, .localSummaryUrl = summary,
                                         .remoteDiffUrl = std::nullopt, .remoteRawDiffUrl = std::nullopt,
                                         .remoteSummaryUrl = std::nullopt, .base = std::move(base),
                                         .local = std::move(local), .remote = tessel::_DocumentDiff::Info::none(),
                                         .mode = tessel::DiffMode::twoWay, .conflicts = tessel::ConflictMap(),
                                         .summary = pages, .changesInfo = tessel::IdListMap(),
                                         .conflictsInfo = tessel::IdListMap(), .hasLocalModifications = false,
                                         .hasRemoteModifications = false});
    };
    using Info = tessel::_DocumentDiff::Info;
    struct Case {
        const char* name;
        tessel::DocumentDiff diff;
    };
    // Each case leaves one side valid, so a check of just the other side would let one of them
    // through.
    const Case cases[] = {
        {"no local side", withSides(Info::plain(format, revision), Info::none())},
        {"no base side", withSides(Info::none(), Info::plain(format, revision))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = f.counting();
        auto output = f.folder / "output";
        auto result = run<Sections>(std::make_shared<DiffPreviewOperation>(c.diff, f.info, URL::fileURL(output.string(), true),
                                                                           f.host(service), f.locator));
        ASSERT_FALSE(result.isSuccess());
        EXPECT_TRUE(isKind(*result.error(), DiffManagerError::Kind::diffRevisionsNotSet)) << result.error()->description();
        // Zero fetches shows that the check comes before any work on the side that is present.
        EXPECT_EQ(service->gets, 0);
        EXPECT_FALSE(fs::exists(output));
    }
    // A host without a diff service is told, not crashed on.
    auto noService = run<Sections>(std::make_shared<DiffPreviewOperation>(
        withSides(Info::plain(format, revision), Info::plain(format, revision)), f.info,
        URL::fileURL((f.folder / "output").string(), true), f.host(nullptr), f.locator));
    // Both sides are set in this diff, so the check on revisions passes and the absent service is
    // what ends the operation. Its error arrives directly, not inside a CombinedError.
    ASSERT_FALSE(noService.isSuccess());
    EXPECT_TRUE(noService.error()->is<marbrel::MissingContextServiceError>()) << noService.error()->description();
    // The counter covers the whole fixture, so this holds for both table cases and for the run
    // without a service.
    EXPECT_EQ(f.previewRuns(), 0);
}

// Cancels while both tool processes are alive, then checks the error, the processes and the output
// folder in turn.
TEST(DiffPreview, CancellingStopsTheToolRunsAndPublishesNothing) {
    using namespace diff_preview_tests;
    DiffFixture f;
    auto diff = f.twoWayDiff();
    // Set after the real diff has finished. The sleep of 600000 ms is ten minutes, far beyond the
    // 60 seconds allowed below, so the operation can finish in time only if cancelling cuts the
    // runs short.
    ScopedToolSwitches slow{f.context, {{"ONLY", "preview"}, {"SLEEP_MS", "600000"}}};
    auto op = f.operation(diff, f.counting(), f.output);
    // Enqueued instead of passed to run(), which returns a result and would leave no moment to
    // cancel.
    op->enqueue();
    // Tool runs that read documents go side by side: both sides' previews are running.
    ASSERT_TRUE(waitUntil([&] { return f.previewRuns() == 2 && runningToolProcesses() == 2; }));
    // Comes only after the wait above has seen both processes; an earlier cancel could end the
    // operation before any tool had started and prove nothing about stopping one.
    op->cancel();
    // Fatal on timeout, because the next line dereferences the error of a finished operation.
    ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
    EXPECT_TRUE(fundix::isCancellation(*op->error()));
    // Polled rather than checked once, so the processes may take a moment to disappear after the
    // operation has finished.
    EXPECT_TRUE(waitUntil([] { return runningToolProcesses() == 0; }));
    EXPECT_FALSE(fs::exists(f.output / "a"));
    EXPECT_FALSE(fs::exists(f.output / "b"));
}
