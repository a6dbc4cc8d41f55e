// The steps of the file-action reducer on real repositories (a bare origin made with stock git, the
// documents committed by the repository service, fetched through the repository manager), a scripted
// loopback web service, the document diff tool stand-in and real project folders through the Linux
// file service.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include <cli/DiffOperation.h>
#include <cli/ProcessMergeOperation.h>
#include <cli/RestoreOperation.h>
#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <fundix/Archive.h>
#include <fundix/ArchiveFilter.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/DiskCacheContext.h>
#include <fundix/URL.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>
#include <tesselcore/FileActions/FileActionReducer.h>
#include <tesselhost/LinuxFileManagerService.h>
#include <tesselcore/Sync/SyncError.h>
#include <tesselmodel/RepoError.h>

#include "../../TesselAPI/ScriptedService.h"
#include "../../support/AssertCapture.h"
#include "../../support/GitSandbox.h"
#include "../../support/TempFolder.h"
#include "../FileState/FileStateFixtures.h"
#include "FileActionRepoFixture.h"

namespace file_action_step_tests {

using namespace tessel;
using namespace tesselcore;
using tesselhost::LinuxFileManagerService;
using fundix::FilePath;
using fundix::LocalFilePtr;
using fundix::URL;
namespace fs = std::filesystem;
using Effect = FileActionReducerEffect;

class ToolContext final : public cli::OperationContext {
public:
    explicit ToolContext(fs::path root) : folders_(std::move(root)) {}
    std::string diffToolPath() const override { return fixtures::fakeDifftool().string(); }
    std::string sketchtoolLibPath() const override { return fixtures::graftwellLibrary().string(); }
    URL directory(const std::optional<URL>& base) override { return folders_.directory(base); }
    std::shared_ptr<fundix::OperationObserver> watchdog() const override { return nullptr; }
    std::shared_ptr<fundix::LoggerProtocol> logger() const override { return nullptr; }

private:
    fundix::TemporaryDirectoryContext folders_;
};

// The host's diff service as the steps use it: a fix restores the document with the diff tool, a
// migration writes the given fixture document, a merge is a three-way merge by the diff tool of
// fixture documents (base; local: a renamed layer; remote: the given text), as the merge command
// writes its result.
class ToolDiffManager final : public TC_DiffManagerProtocol {
public:
    // `root` is moved into `root_` first, so the context must be built from the member, not from
    // the emptied parameter. This works because `root_` is declared before `context_`, and members
    // are initialized in declaration order; keep that order when adding fields.
    ToolDiffManager(fs::path root, std::string remoteText, fixtures::Document migrated)
        : root_(std::move(root)), context_(std::make_shared<ToolContext>(root_ / "tool")), remoteText_(std::move(remoteText)), migrated_(std::move(migrated)) {}

    // Info and the diff queries answer with a failed operation. A step that began to depend on one
    // of them would then fail its test visibly instead of passing on an invented value.
    fundix::ResultOperationPtr<FileInfo> info(const ResolvedFileRevision&, const GitProjectInfo&) const override { return unused<FileInfo>(); }
    fundix::ResultOperationPtr<FileDiffState> fastDiff(const RepoFilePtr&, const ResolvedFileRevision&, const GitProjectInfo&) const override {
        return unused<FileDiffState>();
    }
    fundix::ResultOperationPtr<DocumentDiff> diff(const RepoFilePtr&, const ResolvedFileRevision&, const GitProjectInfo&, DiffPriority) const override {
        return unused<DocumentDiff>();
    }
    fundix::ResultOperationPtr<DocumentDiff> diff(const RepoFilePtr&, const ResolvedFileRevision&, const RepoFilePtr&, const GitProjectInfo&,
                                                  DiffPriority) const override {
        return unused<DocumentDiff>();
    }
    // The given diff is ignored: the three sides are written anew from the fixture before the
    // operation is returned, and only the diffs and the merge itself are left to run later. The
    // selection is noted only as present or absent.
    fundix::ResultOperationPtr<URL> merge(const DocumentDiff&, const std::optional<SelectionModel>& selection, const GitProjectInfo&) const override {
        {
            std::lock_guard lock(mutex_);
            selections.push_back(selection.has_value());
        }
        // Only the parent folder is kept from this call; base, local and remote are then written
        // side by side in it.
        auto sides = fresh("base.sketch").parent_path();
        auto doc = fixtures::sampleDocument();
        fixtures::writeDocument(doc, sides / "base.sketch");
        // Local changes the name of L2 and remote the text of L1. The edits don't overlap, so the
        // merge can take both, and a test can tell from the result that neither side was dropped.
        doc.find("L2")->name = "Local box";
        fixtures::writeDocument(doc, sides / "local.sketch");
        // Starts again from the untouched fixture. Going on with the same document would carry the
        // local rename into the remote side, and the merge would no longer have to combine
        // anything.
        doc = fixtures::sampleDocument();
        doc.find("L1")->properties["text"] = remoteText_;
        fixtures::writeDocument(doc, sides / "remote.sketch");
        // Captures the folder by value because copies of this lambda are kept in the chained
        // callbacks, which can run after merge has returned.
        auto side = [sides](const char* name) { return URL::fileURL((sides / name).string()); };
        // Captures by reference, which is fine only because it is called before merge returns; do
        // not use it inside the chained callbacks below.
        auto diffOf = [&](const char* name, const char* out) {
            fs::create_directories(sides / out);
            return std::make_shared<cli::DiffOperation>(side("base.sketch"), _DocumentDiff::Info::none(), side(name), _DocumentDiff::Info::none(),
                                                        URL::fileURL((sides / out).string(), true), false, context_);
        };
        auto localDiff = diffOf("local.sketch", "local-diff");
        auto remoteDiff = diffOf("remote.sketch", "remote-diff");
        // A new numbered folder, apart from the sides: on the first merge the sides are in out-1
        // and the output is in out-2. Only the folder exists at this point; the file is the merge
        // operation's to write.
        auto output = URL::fileURL(fresh("merged.sketch").string());
        // The context is captured by name as a copy of the shared pointer, so the callbacks hold
        // it themselves and need no pointer to this manager. The local diff has to finish first,
        // since its result is an input of the inner callback.
        return localDiff->chain([=, context = context_](const DocumentDiff& local) -> fundix::ResultOperationPtr<URL> {
            return remoteDiff->chain([=](const DocumentDiff& remote) -> fundix::ResultOperationPtr<URL> {
                // The merge needs the raw diff of both sides, which is why it is built in the
                // innermost callback, where `local` and `remote` are both at hand.
                return std::make_shared<cli::ProcessMergeOperation>(side("base.sketch"), side("local.sketch"), side("remote.sketch"),
                                                                    local->localRawDiffUrl, remote->localRawDiffUrl, std::nullopt, false,
                                                                    output, std::nullopt, context);
            });
        });
    }
    // The source document is ignored, so finding the fixture's text on disk afterwards shows that
    // the step wrote what the service produced. The output path is chosen now, the file written
    // when the block runs; the block owns copies of both values.
    fundix::ResultOperationPtr<URL> migrate(const URL&) const override {
        auto out = fresh("migrated.sketch");
        return fundix::BlockResultOperation<URL>::make("migrate", [out, doc = migrated_] {
            fixtures::writeDocument(doc, out);
            return URL::fileURL(out.string());
        });
    }
    // Unlike migrate, this works on the document it is given, so a fixed document keeps its own
    // text.
    fundix::ResultOperationPtr<URL> restore(const URL& url) const override {
        return std::make_shared<cli::RestoreOperation>(url, URL::fileURL(fresh("restored.sketch").string()), context_);
    }

    // One entry per merge call, true when a selection was passed. It is mutable because merge is
    // const, and the tests read it without the lock, after the operation has finished.
    mutable std::vector<bool> selections;

private:
    // The result type can't be deduced from an empty argument list, so callers name it.
    template <class T>
    static fundix::ResultOperationPtr<T> unused() {
        return fundix::ResultOperation<T>::fail(fundix::RunError::message("not used by the steps"));
    }
    // Numbers its folders from 1 with a counter raised on each call, so two calls with the same
    // name, such as two merges, do not write over each other's files.
    fs::path fresh(const std::string& name) const {
        auto dir = root_ / ("out-" + std::to_string(++count_));
        fs::create_directories(dir);
        return dir / name;
    }
    fs::path root_;
    cli::ContextPtr context_;
    std::string remoteText_;
    fixtures::Document migrated_;
    mutable std::mutex mutex_;
    mutable int count_ = 0;
};

// Records the effects of a step, without progress.
class Recorder {
public:
    // The returned function holds a pointer to this recorder, so the recorder has to outlive any
    // operation that still reports to it. World::run waits for its operation for that reason among
    // others.
    FileActionDispatcher dispatcher() {
        return [this](Effect e) {
            // How often progress is reported is not fixed, so it is only counted. Kept in the
            // list, it would break the tests that compare the complete list of effects.
            if (e.is<Effect::fileProgressUpdated>()) {
                ++progress;
                return;
            }
            std::lock_guard lock(mutex_);
            // Effects are stored as JSON text, which lets a test compare kind, fields and order in
            // one equality and prints readably when it fails.
            effects_.push_back(fundix::toJson(e).dump());
        };
    }
    // Gives a copy made under the lock, so the caller can sort or compare it while operations may
    // still be adding effects.
    std::vector<std::string> effects() const {
        std::lock_guard lock(mutex_);
        return effects_;
    }
    std::atomic<int> progress{0};

private:
    mutable std::mutex mutex_;
    std::vector<std::string> effects_;
};

// Uses the same serialization as the recorder; expected and recorded effects match only while both
// go through it.
std::string json(const Effect& e) { return fundix::toJson(e).dump(); }

// The text of L1 is the only thing that differs between these documents, so it serves as the mark
// that tells which one ended up on disk.
fixtures::Document documentNamed(const std::string& text) {
    auto doc = fixtures::sampleDocument();
    doc.find("L1")->properties["text"] = text;
    return doc;
}

// Rewrites a document in place (same file, new content), as an editor saving over it does.
void editInPlace(const fs::path& path, const std::string& text) {
    // The new document is built in a scratch folder and only its bytes are brought over, so the
    // file being edited is touched by nothing but the write below.
    testsupport::TempFolder scratch{"edit"};
    fixtures::writeDocument(documentNamed(text), scratch / "doc.sketch");
    std::ifstream in(scratch / "doc.sketch", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Truncating opens the existing file and keeps its identity, where renaming a new file over it
    // would replace it. The stream is a temporary, so the bytes are flushed and the file closed by
    // the end of this statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that can't be opened reads as an empty string, so a comparison of before and after means
// something only when the file was there for the first reading.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The one record most tests work on. The commits use other ids for their items, so a document in
// the history is tied to F only by the path and revision a test gives it.
const FileId F("F");

// Origin: commit `first` with A.sketch ("first") and Old.sketch; commit `second` with A.sketch
// ("second") and Old.sketch moved to New.sketch, both written by the repository service as this
// system writes its commits, read back with stock git. The project "P" of the signed-in user "U" is on
// branch "B", fetched, and its folder holds what each test puts there.
struct World {
    // Declared first so that it is destroyed last, after the manager, queue and reducer that work
    // inside it.
    testsupport::TempFolder folder{"file-steps"};
    fs::path seed = folder / "seed";
    fs::path projectFolder = folder / "Project";
    // Commit hashes as text. A.sketch exists in both, Old.sketch only in `first` and New.sketch
    // only in `second`; the lookups that are meant to fail rely on this.
    std::string first, second;
    int sources = 0;
    std::shared_ptr<ravelin::Ravelin> manager;
    // Written by the opener callbacks under `openedMutex`. The tests read them once the operation
    // has finished.
    std::vector<URL> opened, revealed;
    std::mutex openedMutex;
    std::shared_ptr<LinuxFileManagerService> files;
    std::shared_ptr<ToolDiffManager> diffs;
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("file-step-tests");
    std::unique_ptr<FileActionReducer> reducer;
    // The steps are built from this state, but nothing here applies the recorded effects back to
    // it. After a get, the record still says what the test put there.
    TesselState state;
    Recorder recorder;

    World() {
        testsupport::makeBareRepo(folder / "origin.git");
        testsupport::cloneRepo(folder / "origin.git", seed);
        // A commit without files gives the origin a master branch to fetch and gives `first` a
        // parent.
        const std::string start = testsupport::commitFiles(seed, {}, "start");
        testsupport::git(seed, "push -q --all origin");
        fs::create_directories(projectFolder);

        manager = file_action_repo_fixture::repoManager(folder.path(), folder / "origin.git");

        LinuxFileManagerService::Options options;
        options.cacheFolder = folder / "app-cache";
        // The callbacks note the URL instead of starting a desktop program. They hold a pointer to
        // this World, which therefore has to stay where it was built; its mutex already rules out
        // copying.
        options.opener.open = [this](const URL& u) {
            std::lock_guard lock(openedMutex);
            opened.push_back(u);
        };
        options.opener.reveal = [this](const URL& u) {
            std::lock_guard lock(openedMutex);
            revealed.push_back(u);
        };
        files = std::make_shared<LinuxFileManagerService>(options);
        diffs = std::make_shared<ToolDiffManager>(folder / "diffs", "merged", documentNamed("migrated"));
        // The first null is the web service, so a get in this setup has to come from the
        // repository. The test of the web download builds its own reducer with a service in that
        // place.
        reducer = std::make_unique<FileActionReducer>(manager, files, diffs, nullptr, nullptr, queue);

        // The records must exist before the fetch, which looks the project up by id. The branch
        // head is the start commit for now, because the later commits have not been made yet.
        file_action_repo_fixture::putProject(state, projectFolder, {F}, fundix::SHA(start));
        EXPECT_TRUE(file_action_repo_fixture::fetchProject(*manager, state));
        // The documents are committed as this system commits them, and pushed to the origin.
        using Item = tessel::CommitItem;
        // Commits build on what was fetched: `start` is named as the parent here, so the fetch
        // above has to come first.
        first = commitDocuments({Item::Added{FileId("a"), written("A.sketch", "first"), FilePath("A.sketch")},
                                 Item::Added{FileId("o"), written("Old.sketch", "old"), FilePath("Old.sketch")}},
                                start, "first");
        // The rename carries no source document, only two paths. New.sketch in `second` therefore
        // has the content that Old.sketch had in `first`.
        second = commitDocuments({Item::Modified{FileId("a"), written("A.sketch", "second"), FilePath("A.sketch")},
                                  Item::Renamed{FileId("o"), FilePath("Old.sketch"), FilePath("New.sketch")}},
                                 first, "second");
        // Also moves the branch head from the start commit to `second`, now that the hash is
        // known.
        setBranchOrigin(std::nullopt);
    }

    // A fixture document outside the project folder, as the source of a commit.
    fundix::LocalURLPtr written(const std::string& name, const std::string& text) {
        // The counter gives each source its own folder, so the two versions of A.sketch, sources/1
        // and sources/3 in some order, can keep the same file name.
        auto path = folder / "sources" / std::to_string(++sources) / name;
        fs::create_directories(path.parent_path());
        fixtures::writeDocument(documentNamed(text), path);
        return fundix::LocalURLPtr(URL::fileURL(path.string()));
    }
    // Commits on master and pushes the result, because the tests read the expected bytes from the
    // origin with git. Failures throw: a GoogleTest ASSERT can't be used in a function that
    // returns a value, and a World without its commits would only give misleading failures later.
    std::string commitDocuments(std::vector<tessel::CommitItem> items, const std::string& parent, const std::string& message) {
        auto repo = manager->repo(state.projects.at(ProjectId("P"))->info());
        auto put = repo->put(std::move(items), "master", std::vector<fundix::SHA>{fundix::SHA(parent)}, "Ann Lee", "ann@example.com", message);
        put->run();
        EXPECT_TRUE(put->waitUntilFinished(std::chrono::seconds(60)));
        if (!put->succeeded()) throw std::runtime_error(put->error()->description());
        const std::string hash = put->getResult().hash.rawValue;
        // Pushes the exact commit just made, by its hash, to master on the origin.
        auto pushed = repo->push({tessel::RemoteRefItem::push(fundix::SHA(hash), tessel::RefName::branch("master"), false)});
        pushed->run();
        EXPECT_TRUE(pushed->waitUntilFinished(std::chrono::seconds(60)));
        if (!pushed->succeeded()) throw std::runtime_error(pushed->error()->description());
        return hash;
    }
    URL folderURL() const { return URL::fileURL(projectFolder.string(), true); }
    URL url(const std::string& relative) const { return URL::fileURL((projectFolder / relative).string()); }
    // Writes the project, branch and user records again in full, so a change a test made to them
    // before, such as a cleared `lastFetch` or another set of file ids, is lost. Call it first.
    // The file records in `state.files` are left alone.
    void setBranchOrigin(std::optional<std::string> hash) {
        std::optional<Commit> origin;
        if (hash) {
            origin = Commit{};
            origin->hash = fundix::SHA(*hash);
        }
        file_action_repo_fixture::putProject(state, projectFolder, {F}, fundix::SHA(second), origin);
    }
    // A document of the project folder written from the fixture, and its pointer.
    LocalFilePtr put(const std::string& relative, const std::string& text) {
        // Makes the parent folders first, so a test can place a document at a path such as
        // Mine/A.sketch directly.
        fs::create_directories((projectFolder / relative).parent_path());
        fixtures::writeDocument(documentNamed(text), projectFolder / relative);
        return pointer(relative);
    }
    // Describes the document as it is on disk at the time of the call. A test that wants a stale
    // record has to take the pointer before it edits the file; one that checks a result has to
    // take it after the step.
    LocalFilePtr pointer(const std::string& relative) const { return LocalFilePtr::make(url(relative), folderURL(), {}); }
    // Replaces the whole record. `local` is where the document is on disk, `head` the revision it
    // was last based on and `origin` the revision a get brings in.
    void setFile(fundix::LocalFileRef local, RepoFileRef head, RepoFileRef origin) {
        state.files.insert_or_assign(
            F, makeFile({.id = F, .branchId = BranchId("B"), .local = std::move(local), .head = std::move(head), .origin = std::move(origin)}));
    }
    RepoFilePtr at(const std::string& path, const std::string& revision) const {
        return RepoFilePtr{FilePath(path), fundix::SHA(revision), std::nullopt, std::nullopt};
    }

    // Runs a step to its end, after `previous` when given; gives its operation.
    fundix::ResultOperationPtr<URL> run(const FileActionStep& step, const fundix::ResultOperationPtr<URL>& previous = nullptr,
                                       std::shared_ptr<fundix::DelayedCancellation> token = fundix::ResultOperationBase::delayedCancellation()) {
        // Null is a valid answer, meaning the step had nothing to run; it is handed on for the
        // caller to check before using the operation.
        auto op = step(recorder.dispatcher(), token, previous);
        if (!op) return op;
        // The step only builds the operation; putting it on the queue is what starts it.
        op->on(queue);
        EXPECT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
        return op;
    }
    // For steps that are expected to be built. A refusal is recorded as a test failure, and
    // without a step the result is null; tests that expect a refusal look at the build themselves
    // and don't come through here.
    fundix::ResultOperationPtr<URL> run(const FileActionStepBuild& build) {
        EXPECT_FALSE(build.refusal) << build.refusal->description();
        return build.step ? run(build.step) : nullptr;
    }

    // Each entry of the document on disk is byte for byte the entry of `path` at `revision`.
    void expectDocumentAt(const std::string& relative, const std::string& revision, const std::string& path) {
        // The assertions below leave only this helper when they fail. The trace names the
        // document, since one test may check several.
        SCOPED_TRACE(relative);
        ASSERT_TRUE(fs::is_regular_file(projectFolder / relative));
        // Git holds a document in one of two forms: as a single blob, or as a tree with one file
        // per archive entry. The object's type decides which comparison applies.
        if (testsupport::git(folder / "origin.git", "cat-file -t " + revision + ":" + path) == "blob") {
            // A document committed as one file is placed as it stands.
            std::ifstream in(projectFolder / relative, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), testsupport::runGit(folder / "origin.git", "show " + revision + ":" + path).out);
            return;
        }
        auto entries = fixtures::readArchive(projectFolder / relative);
        // The trailing slash makes git list what is inside the document's tree, and the names come
        // back with the document's path in front.
        auto listed = testsupport::git(folder / "origin.git", "ls-tree -r --name-only " + revision + " " + path + "/");
        std::size_t count = 0;
        std::istringstream lines(listed);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            ++count;
            // Cuts off the document's path and the slash. For "A.sketch/meta.json" the path has 8
            // characters, so the name starts at position 9 and is "meta.json", as it is called
            // inside the archive.
            auto name = line.substr(path.size() + 1);
            ASSERT_TRUE(entries.contains(name)) << name;
            EXPECT_EQ(entries.at(name), testsupport::runGit(folder / "origin.git", "show " + revision + ":" + line).out) << name;
        }
        // The loop finds entries that are missing or differ; only this count shows entries on disk
        // that the revision doesn't have.
        EXPECT_EQ(entries.size(), count);
    }
    std::vector<std::string> effects() const { return recorder.effects(); }
    // The effect expected when a step fails with exactly this error, ready to compare with the
    // recorder's text.
    std::string failed(const fundix::Error& error) const { return json(Effect::fileActionFailed{F, GetFileError::other(error)}); }
    // Lists folders as well as files, so an empty folder or a forgotten temporary item shows up
    // too. Sorted because directory iteration has no defined order.
    std::vector<fs::path> projectItems() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(projectFolder)) out.push_back(fs::relative(e.path(), projectFolder));
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A document on disk is brought to its origin: in place, moved when it moved on the remote side,
// left at a path the user gave it, and moved back by a revert.
TEST(FileActionSteps, GetOfADocumentOnDisk) {
    // `local` is where the document is on disk, `head` and `origin` its paths in the two
    // revisions. Whether the user moved it follows from `local` and `head`: if they are equal, the
    // document goes along to the origin path, otherwise it stays unless `revert` is set.
    struct Case {
        const char* name;
        std::string local, head, origin;
        bool revert;
        std::string endsAt;
    };
    // Traced: Old.sketch equals its head path, so it follows the origin to New.sketch.
    // Mine/A.sketch differs from the head path A.sketch, so a plain get updates it where it is,
    // and a revert takes it to A.sketch.
    const Case cases[] = {
        {"at the origin path: written in place", "A.sketch", "A.sketch", "A.sketch", false, "A.sketch"},
        {"moved on the remote side: written, then moved", "Old.sketch", "Old.sketch", "New.sketch", false, "New.sketch"},
        {"moved by the user: stays", "Mine/A.sketch", "A.sketch", "A.sketch", false, "Mine/A.sketch"},
        {"moved by the user, reverted: moved back", "Mine/A.sketch", "A.sketch", "A.sketch", true, "A.sketch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        auto p = w.put(c.local, "local");
        w.setFile(fundix::LocalFileRef::pointer(p), w.at(c.head, w.first), w.at(c.origin, w.second));
        // The last argument comes back as the last field of the `fileDownloaded` effect below,
        // which is why it is varied together with `revert`.
        auto op = w.run(w.reducer->getStep(w.state, F, c.revert, !c.revert));
        ASSERT_TRUE(op && op->succeeded()) << (op ? op->error()->description() : "no step");
        w.expectDocumentAt(c.endsAt, w.second, c.origin);
        // The document must be moved, not copied: its former path has to be empty.
        if (c.endsAt != c.local) {
            EXPECT_FALSE(fs::exists(w.projectFolder / c.local));
        }
        // The pointer is made from the file as it is after the step, so the reported one must
        // describe the document that was placed, not the one it replaced. Comparing the whole list
        // also rules out a second effect.
        EXPECT_EQ(w.effects(), (std::vector<std::string>{json(Effect::fileDownloaded{F, w.at(c.origin, w.second), w.pointer(c.endsAt), !c.revert})}));
        EXPECT_GT(w.recorder.progress.load(), 0);
    }
}

// Nothing is written that changed since it was seen, nor anywhere outside the project folder.
TEST(FileActionSteps, GetRefusesChangedDocumentsAndPlacesOutsideTheProject) {
    {
        SCOPED_TRACE("edited since the last scan");
        World w;
        auto p = w.put("A.sketch", "local");
        w.setFile(fundix::LocalFileRef::pointer(p), w.at("A.sketch", w.first), w.at("A.sketch", w.second));
        // Done after the pointer was recorded, so the record now describes content that is no
        // longer there.
        editInPlace(w.projectFolder / "A.sketch", "edited meanwhile");
        const auto before = readBytes(w.projectFolder / "A.sketch");
        auto op = w.run(w.reducer->getStep(w.state, F, false, true));
        EXPECT_FALSE(op->succeeded());
        ASSERT_EQ(w.effects().size(), 1u);
        EXPECT_NE(w.effects()[0].find("fileActionFailed"), std::string::npos);
        EXPECT_EQ(readBytes(w.projectFolder / "A.sketch"), before);
    }
    // Run with both values because a revert, which otherwise may bring a document back to its
    // origin, must not get past this refusal either.
    for (const bool revert : {false, true}) {
        // Added here while a teammate added one under the same name: the record has both, but no
        // revision was ever written here. A row judged before the designer's document was seen
        // must not bring the teammate's over it.
        SCOPED_TRACE(revert ? "added here and by a teammate, reverted" : "added here and by a teammate");
        World w;
        auto p = w.put("A.sketch", "mine");
        // A local document and an origin without a head is the mark of this case: there is no
        // revision the local content was based on.
        w.setFile(fundix::LocalFileRef::pointer(p), RepoFileRef::none(), w.at("A.sketch", w.second));
        const auto before = readBytes(w.projectFolder / "A.sketch");
        auto build = w.reducer->getStep(w.state, F, revert, !revert);
        // The refusal comes when the step is built. No operation exists and nothing is dispatched,
        // so the reason is read from the build and not from the recorder.
        EXPECT_FALSE(build.step);
        ASSERT_TRUE(build.refusal);
        const auto* refusal = build.refusal->as<SyncError>();
        EXPECT_TRUE(refusal && *refusal == SyncError::fileExistsAtDestination(std::nullopt, FilePath("A.sketch"))) << build.refusal->description();
        EXPECT_EQ(readBytes(w.projectFolder / "A.sketch"), before);
    }
    {
        SCOPED_TRACE("moved out of the project by the user");
        World w;
        auto p = w.put("A.sketch", "local");
        // The file itself lives on, one folder above the project, while the record still names its
        // old place. The step must not write to it there, so its bytes are compared at the new
        // location.
        fs::rename(w.projectFolder / "A.sketch", w.folder / "A.sketch");
        w.setFile(fundix::LocalFileRef::pointer(p), w.at("A.sketch", w.first), w.at("A.sketch", w.second));
        const auto before = readBytes(w.folder / "A.sketch");
        w.run(w.reducer->getStep(w.state, F, false, true));
        ASSERT_EQ(w.effects().size(), 1u);
        EXPECT_NE(w.effects()[0].find("fileActionFailed"), std::string::npos);
        EXPECT_EQ(readBytes(w.folder / "A.sketch"), before);
    }
    {
        SCOPED_TRACE("an origin path that climbs out");
        World w;
        // From the project folder this path leads to Escaped.sketch beside it, in the World's own
        // folder, and that is where the check below looks for it.
        w.setFile(fundix::LocalFileRef::none(), {}, w.at("../Escaped.sketch", w.second));
        w.run(w.reducer->getStep(w.state, F, false, true));
        ASSERT_EQ(w.effects().size(), 1u);
        EXPECT_NE(w.effects()[0].find("fileActionFailed"), std::string::npos);
        EXPECT_FALSE(fs::exists(w.folder / "Escaped.sketch"));
        EXPECT_TRUE(w.projectItems().empty());
    }
}

// A teammate's history may hold a "document" that is a symbolic link or a submodule. Its get fails
// alone, with the containment refusal, and writes nothing; the other documents of the same download
// (one chain each) still come in.
TEST(FileActionSteps, ADocumentHeldAsALinkOrASubmoduleIsUnavailableAndTheOthersComeIn) {
    World w;
    const auto origin = w.folder / "origin.git";
    // Git stores a symbolic link as a blob whose content is the target path, so this writes the
    // link's target into the origin.
    const std::string link = testsupport::git(origin, "hash-object -w --stdin", "../../outside.sketch");
    // The listing has the same form that mktree reads, so two lines can simply be added: mode
    // 120000 is a symbolic link, 160000 a submodule, which names a commit. mktree sorts the
    // entries, so their order here doesn't matter.
    std::string entries = testsupport::git(origin, "ls-tree " + w.second);
    entries += "\n120000 blob " + link + "\tLink.sketch\n160000 commit " + w.first + "\tSub.sketch\n";
    const std::string tree = testsupport::git(origin, "mktree --missing", entries);
    const std::string hostile = testsupport::git(origin, "commit-tree " + tree + " -p " + w.second, "hostile");
    // Moves master directly in the bare repository. The manager knows nothing of the new commit
    // until the fetch that follows.
    testsupport::git(origin, "update-ref refs/heads/master " + hostile);
    ASSERT_TRUE(file_action_repo_fixture::fetchProject(*w.manager, w.state));

    const FileId linked("L"), submodule("S"), document("D");
    // The records get neither a local document nor a head, so the three are plain downloads of
    // documents not on disk yet.
    for (const auto& [id, path] : std::vector<std::pair<FileId, std::string>>{{linked, "Link.sketch"}, {submodule, "Sub.sketch"}, {document, "New.sketch"}})
        w.state.files.insert_or_assign(id, makeFile({.id = id, .branchId = BranchId("B"), .origin = w.at(path, hostile)}));
    // Lists the three ids on the branch in place of F. This replaces the branch record only; the
    // file records inserted just above remain.
    file_action_repo_fixture::putProject(w.state, w.projectFolder, {linked, submodule, document}, fundix::SHA(w.second));
    std::vector<fundix::ResultOperationPtr<URL>> gets;
    // World::run would wait for each get before starting the next. Here the three are queued first
    // and awaited afterwards, so a failing one has the chance to disturb the others.
    for (const auto& id : {linked, submodule, document}) {
        auto build = w.reducer->getStep(w.state, id, false, false);
        ASSERT_FALSE(build.refusal);
        auto op = build.step(w.recorder.dispatcher(), fundix::ResultOperationBase::delayedCancellation(), nullptr);
        op->on(w.queue);
        gets.push_back(op);
    }
    for (const auto& op : gets) ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
    for (std::size_t i : {0u, 1u}) {
        ASSERT_TRUE(gets[i]->error());
        // Flattens the error to its underlying reasons. Exactly one is expected, so the refusal is
        // neither buried among follow-up errors nor replaced by one.
        auto reasons = gets[i]->error()->summarized();
        ASSERT_EQ(reasons.size(), 1u) << gets[i]->error()->description();
        EXPECT_TRUE(reasons[0].is<fundix::PathEscapesFolderError>()) << reasons[0].description();
    }
    EXPECT_TRUE(gets[2]->succeeded());
    w.expectDocumentAt("New.sketch", hostile, "New.sketch");
    auto effects = w.effects();
    // The three gets may finish in any order. Sorted as text, the failures come before the
    // download, and the failure of L before that of S, which gives the indexes below a fixed
    // meaning.
    std::sort(effects.begin(), effects.end());
    ASSERT_EQ(effects.size(), 3u);
    EXPECT_NE(effects[0].find("fileActionFailed"), std::string::npos);
    EXPECT_NE(effects[0].find("\"L\""), std::string::npos);
    EXPECT_NE(effects[1].find("fileActionFailed"), std::string::npos);
    EXPECT_NE(effects[1].find("\"S\""), std::string::npos);
    EXPECT_EQ(effects[2], json(Effect::fileDownloaded{document, w.at("New.sketch", hostile), w.pointer("New.sketch"), false}));
    EXPECT_EQ(w.projectItems(), std::vector<fs::path>{"New.sketch"}) << "no link, submodule or temporary item is left";
    EXPECT_FALSE(fs::exists(w.folder / "outside.sketch"));
}

TEST(FileActionSteps, GetOfADocumentNotOnDisk) {
    World w;
    w.setFile(fundix::LocalFileRef::none(), {}, w.at("New.sketch", w.second));
    // The last argument is false here, and the reported effect has to carry it unchanged.
    auto op = w.run(w.reducer->getStep(w.state, F, false, false));
    ASSERT_TRUE(op->succeeded()) << op->error()->description();
    w.expectDocumentAt("New.sketch", w.second, "New.sketch");
    EXPECT_EQ(w.effects(), (std::vector<std::string>{json(Effect::fileDownloaded{F, w.at("New.sketch", w.second), w.pointer("New.sketch"), false})}));
    EXPECT_EQ(w.projectItems(), std::vector<fs::path>{"New.sketch"}) << "no temporary file is left";

    // An occupied destination is left as it is.
    World taken;
    // Placed without a record: F says that nothing is on disk, yet the path it would be written to
    // is in use.
    taken.put("New.sketch", "someone else's");
    const auto before = readBytes(taken.projectFolder / "New.sketch");
    taken.setFile(fundix::LocalFileRef::none(), {}, taken.at("New.sketch", taken.second));
    taken.run(taken.reducer->getStep(taken.state, F, false, true));
    // There is no local document, so the error names the destination only, with no source path.
    EXPECT_EQ(taken.effects(), std::vector<std::string>{taken.failed(SyncError::fileExistsAtDestination(std::nullopt, FilePath("New.sketch")))});
    EXPECT_EQ(readBytes(taken.projectFolder / "New.sketch"), before);
    EXPECT_EQ(taken.projectItems(), std::vector<fs::path>{"New.sketch"});

    // In place with a move whose destination is taken: the local path is named.
    World moved;
    // The local path equals the head path, so the document would follow the origin to New.sketch,
    // which the next line occupies. Old.sketch then appears in the error as the source.
    auto p = moved.put("Old.sketch", "local");
    moved.put("New.sketch", "in the way");
    moved.setFile(fundix::LocalFileRef::pointer(p), moved.at("Old.sketch", moved.first), moved.at("New.sketch", moved.second));
    moved.run(moved.reducer->getStep(moved.state, F, false, true));
    EXPECT_EQ(moved.effects(),
              std::vector<std::string>{moved.failed(SyncError::fileExistsAtDestination(FilePath("Old.sketch"), FilePath("New.sketch")))});
}

// Never fetched: the document comes from the web service straight into the project folder. The
// downloaded file never stays behind, whether the step succeeds or fails, and the document's folders
// are made only when it is placed.
TEST(FileActionSteps, GetBeforeTheFirstFetchDownloadsFromTheWebService) {
    testsupport::TempFolder source("web-document");
    fixtures::writeDocument(documentNamed("from the web"), source / "doc.sketch");
    // Served as the response body and later compared with the file in the project, so the document
    // has to arrive byte for byte.
    const std::string document = readBytes(source / "doc.sketch");
    struct Case {
        const char* name;
        int status;
        bool occupied;
        const char* folder = "";  // the document's folder in the project, made only to place it
    };
    const Case cases[] = {{"downloaded and placed", 200, false},
                          {"destination taken", 200, true},
                          {"the service fails", 500, false},
                          {"the service fails for a document in folders", 500, false, "Designs/Web"},
                          {"downloaded into folders", 200, false, "Designs/Web"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        // Created before the service, which is given its path to download into, and asked at the
        // end whether a file is left.
        apitest::DownloadFolder downloads;
        apitest::ScriptedService service{downloads.path()};
        // An empty folder gives "New.sketch"; "Designs/Web" gives "Designs/Web/New.sketch". The
        // slash is added only when there is a folder.
        const std::string path = std::string(c.folder) + (*c.folder ? "/" : "") + "New.sketch";
        std::string segment;  // the path as one segment of the request
        // Escapes just the slashes, so "Designs/Web/New.sketch" becomes
        // "Designs%2FWeb%2FNew.sketch". Unescaped, the path would spread over several segments of
        // the request. The other characters of these paths need no escaping.
        for (char ch : path) segment += ch == '/' ? std::string("%2F") : std::string(1, ch);
        // The token in the path is the one the scripted sign-in answers with, so the request
        // matches only if the step signed in first and used that token.
        const std::string request = "GET /download/W1/sketch/RP/" + w.second + "/" + segment + "?status=true";
        service.answer("POST /api/v2/auths", 200, R"({"token": "W1"})");
        service.answer(request, {c.status, c.status == 200 ? document : "{}", "application/octet-stream", {}});
        // World has already fetched, and the repository holds this document. Clearing the date is
        // what makes the project count as not fetched and sends the step to the web service.
        // World::setBranchOrigin would set it again.
        w.state.projects.at(ProjectId("P")).mutate().lastFetch.reset();
        // Replaces the reducer made by World, which has no web service; the other parts are shared
        // with it.
        w.reducer = std::make_unique<FileActionReducer>(w.manager, w.files, w.diffs, service.api, nullptr, w.queue);
        if (c.occupied) w.put("New.sketch", "someone else's");
        const auto before = c.occupied ? readBytes(w.projectFolder / "New.sketch") : std::string();
        w.setFile(fundix::LocalFileRef::none(), {}, w.at(path, w.second));

        auto op = w.run(w.reducer->getStep(w.state, F, false, true));
        // Checked before the cases part, since it holds for success, a failing service and a taken
        // destination alike.
        EXPECT_EQ(downloads.count(), 0u) << "the downloaded file stays behind";
        // The same two requests in the same order are expected in all cases, so a taken
        // destination doesn't keep the download from being made, and a failed one isn't tried
        // again.
        EXPECT_EQ(service.lines(), (std::vector<std::string>{apitest::normalized("POST /api/v2/auths"), apitest::normalized(request)}));
        if (c.status != 200) {
            EXPECT_FALSE(op->succeeded());
            ASSERT_EQ(w.effects().size(), 1u);
            EXPECT_NE(w.effects()[0].find("fileActionFailed"), std::string::npos);
            // The listing includes folders, so this fails if Designs or Designs/Web was made
            // before the download had succeeded.
            EXPECT_TRUE(w.projectItems().empty()) << "no folder is left of a document never placed";
        } else if (*c.folder) {
            ASSERT_TRUE(op->succeeded()) << op->error()->description();
            EXPECT_EQ(readBytes(w.projectFolder / path), document);
        } else if (c.occupied) {
            EXPECT_EQ(w.effects(), std::vector<std::string>{w.failed(SyncError::fileExistsAtDestination(std::nullopt, FilePath("New.sketch")))});
            EXPECT_EQ(readBytes(w.projectFolder / "New.sketch"), before);
            EXPECT_EQ(w.projectItems(), std::vector<fs::path>{"New.sketch"});
        } else {
            ASSERT_TRUE(op->succeeded()) << op->error()->description();
            EXPECT_EQ(readBytes(w.projectFolder / "New.sketch"), document);
            EXPECT_EQ(w.effects(), (std::vector<std::string>{json(Effect::fileDownloaded{F, w.at("New.sketch", w.second), w.pointer("New.sketch"), true})}));
            EXPECT_EQ(w.projectItems(), std::vector<fs::path>{"New.sketch"});
        }
    }
}

// A revision without the file is retried once at the branch's origin commit; without one the file
// is reported gone.
TEST(FileActionSteps, FileNotFoundRecovery) {
    for (bool onDisk : {false, true}) {
        SCOPED_TRACE(onDisk ? "on disk" : "not on disk");
        World w;
        // Gives the recovery a commit to go to. The record below names New.sketch at `first`,
        // where the document is still called Old.sketch, so the first lookup fails and `second` is
        // tried.
        w.setBranchOrigin(w.second);
        auto local = onDisk ? fundix::LocalFileRef::pointer(w.put("New.sketch", "local")) : fundix::LocalFileRef::none();
        w.setFile(local, w.at("New.sketch", w.second), w.at("New.sketch", w.first));
        auto op = w.run(w.reducer->getStep(w.state, F, false, true));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        const auto retried = RepoFilePtr{FilePath("New.sketch"), fundix::SHA(w.second), std::nullopt, std::nullopt};
        // The order matters: the record is pointed at the revision that was found before the
        // download from it is reported.
        EXPECT_EQ(w.effects(), (std::vector<std::string>{json(Effect::resetFileOrigin{F, retried}),
                                                         json(Effect::fileDownloaded{F, retried, w.pointer("New.sketch"), true})}));
        w.expectDocumentAt("New.sketch", w.second, "New.sketch");
    }
    // Two ways of having nothing to retry: no branch origin is known, or it is the very commit
    // that has just been searched, where another attempt could only fail again.
    for (bool hasBranchOrigin : {false, true}) {
        SCOPED_TRACE(hasBranchOrigin ? "the origin is the branch origin" : "no branch origin");
        World w;
        if (hasBranchOrigin) w.setBranchOrigin(w.first);
        w.setFile(fundix::LocalFileRef::none(), {}, w.at("New.sketch", w.first));
        w.run(w.reducer->getStep(w.state, F, false, true));
        // The origin is cleared, the file reported removed, and the failure comes last, naming the
        // path and revision that were looked for.
        EXPECT_EQ(w.effects(), (std::vector<std::string>{json(Effect::resetFileOrigin{F, RepoFileRef::none()}), json(Effect::fileRemoved{F}),
                                                         w.failed(RepoError::fileNotFound(FilePath("New.sketch"), fundix::SHA(w.first)))}));
        EXPECT_TRUE(w.projectItems().empty()) << "no temporary file is left";
    }
}

// Merge, fix and migrate write the diff service's document over the local one, only while it is
// unchanged.
TEST(FileActionSteps, EditsWriteTheProducedDocument) {
    // `resetHead` is the last field expected in the `fileUpdated` effect. Of the three edits only
    // the merge sets it.
    struct Case {
        const char* name;
        std::string expectedText;
        bool resetHead;
    };
    // The texts tell the sources apart: "merged" is the remote side's text from the diff service,
    // "local" survives because a fix restores the same document, and "migrated" belongs to the
    // fixture the service writes.
    const Case cases[] = {{"merge", "merged", true}, {"fix", "local", false}, {"migrate", "migrated", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool editedMeanwhile : {false, true}) {
            World w;
            auto p = w.put("A.sketch", "local");
            w.setFile(fundix::LocalFileRef::pointer(p), w.at("A.sketch", w.first), w.at("A.sketch", w.second));
            // Happens before the step is built but after the pointer was recorded, so the record
            // is out of date by the time the step wants to write.
            if (editedMeanwhile) editInPlace(w.projectFolder / "A.sketch", "edited");
            const auto before = readBytes(w.projectFolder / "A.sketch");
            std::string name = c.name;
            // The diff's content plays no part, since the service here builds its own sides.
            auto build = name == "merge" ? w.reducer->mergeStep(w.state, F, filestate_fixtures::someDiff(), std::nullopt)
                         : name == "fix" ? w.reducer->fixStep(w.state, F)
                                         : w.reducer->migrateStep(w.state, F);
            auto op = w.run(build);
            if (editedMeanwhile) {
                // The service's document may have been produced by now; what counts is that it
                // does not replace the edited one, so the bytes are compared below.
                EXPECT_FALSE(op->succeeded());
                ASSERT_EQ(w.effects().size(), 1u);
                EXPECT_NE(w.effects()[0].find("fileActionFailed"), std::string::npos);
                EXPECT_EQ(readBytes(w.projectFolder / "A.sketch"), before);
                continue;
            }
            ASSERT_TRUE(op->succeeded()) << op->error()->description();
            EXPECT_EQ(fixtures::readDocument(w.projectFolder / "A.sketch").find("L1")->properties["text"], c.expectedText);
            EXPECT_EQ(w.effects(), std::vector<std::string>{json(Effect::fileUpdated{F, w.pointer("A.sketch"), c.resetHead})});
            if (name == "merge") {
                // Only the local side renamed L2. With the remote text checked above, this shows
                // that the result is not simply a copy of one side.
                EXPECT_EQ(fixtures::readDocument(w.projectFolder / "A.sketch").find("L2")->name, "Local box") << "both sides merged";
                // A single entry also shows that the merge was asked for once.
                EXPECT_EQ(w.diffs->selections, std::vector<bool>{false}) << "no selection is passed as none";
            }
        }
    }
}

TEST(FileActionSteps, RenameAndRemove) {
    {
        SCOPED_TRACE("rename into a folder that does not exist yet");
        World w;
        auto p = w.put("A.sketch", "local");
        w.setFile(fundix::LocalFileRef::pointer(p), w.at("A.sketch", w.first), w.at("A.sketch", w.second));
        auto op = w.run(w.reducer->renameStep(w.state, F, FilePath("New/Deeper/B.sketch")));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        EXPECT_TRUE(fs::is_regular_file(w.projectFolder / "New/Deeper/B.sketch"));
        // Starts from the pointer taken before the rename and changes the path alone, because a
        // rename leaves the content as it was and the rest of the pointer has to be carried over.
        auto moved = p;
        moved.path = FilePath("New/Deeper/B.sketch");
        EXPECT_EQ(w.effects(), std::vector<std::string>{json(Effect::fileUpdated{F, moved, true})}) << "the old pointer at its new path";
    }
    {
        SCOPED_TRACE("rename onto a taken path, out of the project, through a link");
        World w;
        auto p = w.put("Mine.sketch", "local");
        w.put("A.sketch", "in the way");
        w.setFile(fundix::LocalFileRef::pointer(p), w.at("A.sketch", w.first), w.at("A.sketch", w.second));
        // Without a path the document goes back to the one in its record, A.sketch, which is taken
        // here.
        w.run(w.reducer->renameStep(w.state, F, std::nullopt));
        w.run(w.reducer->renameStep(w.state, F, FilePath("../Out.sketch")));
        fs::create_directories(w.folder / "elsewhere");
        // The path Link/B.sketch has no ".." and looks as if it stayed in the project; only
        // following the link shows that it ends up in `elsewhere`.
        fs::create_directory_symlink(w.folder / "elsewhere", w.projectFolder / "Link");
        w.run(w.reducer->renameStep(w.state, F, FilePath("Link/B.sketch")));
        // The three steps share one recorder, so their failures stand in the order they were run.
        EXPECT_EQ(w.effects(), (std::vector<std::string>{
                                   w.failed(SyncError::fileExistsAtDestination(FilePath("Mine.sketch"), FilePath("A.sketch"))),
                                   w.failed(FileActionError(FileActionError::Name::outsideProject, "../Out.sketch")),
                                   w.failed(FileActionError(FileActionError::Name::outsideProject, "Link/B.sketch"))}));
        EXPECT_TRUE(fs::is_empty(w.folder / "elsewhere"));
        EXPECT_EQ(fixtures::readDocument(w.projectFolder / "A.sketch").find("L1")->properties["text"], "in the way");
        EXPECT_TRUE(fs::exists(w.projectFolder / "Mine.sketch"));
    }
    {
        SCOPED_TRACE("remove, and a refused removal of an edited document");
        World w;
        auto p = w.put("A.sketch", "local");
        w.setFile(fundix::LocalFileRef::pointer(p), w.at("A.sketch", w.first), w.at("A.sketch", w.second));
        // Edited after the pointer was recorded, so the removal would delete work the record
        // doesn't know about.
        editInPlace(w.projectFolder / "A.sketch", "edited");
        w.run(w.reducer->removeStep(w.state, F));
        EXPECT_EQ(w.effects(), std::vector<std::string>{w.failed(FileActionError(FileActionError::Name::changedOnDisk, "A.sketch"))});
        EXPECT_TRUE(fs::exists(w.projectFolder / "A.sketch"));

        // A second World, because this half needs an empty recorder and a document that still
        // matches its record.
        World r;
        auto q = r.put("A.sketch", "local");
        r.setFile(fundix::LocalFileRef::pointer(q), r.at("A.sketch", r.first), r.at("A.sketch", r.second));
        auto op = r.run(r.reducer->removeStep(r.state, F));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        EXPECT_EQ(r.effects(), std::vector<std::string>{json(Effect::fileRemoved{F})});
        EXPECT_TRUE(r.projectItems().empty());
    }
}

// Open and reveal use the document the step before produced, and only when it succeeded; alone,
// the record's own document.
TEST(FileActionSteps, OpenAndRevealAfterAStepAndAlone) {
    World w;
    w.setFile(fundix::LocalFileRef::none(), {}, w.at("New.sketch", w.second));
    auto get = w.run(w.reducer->getStep(w.state, F, false, false));
    ASSERT_TRUE(get->succeeded());
    // The record still has no local document, as the effects of the get are not applied to the
    // state. The URL that is opened can therefore only come from the operation passed as the
    // previous one.
    auto open = w.run(w.reducer->openStep(w.state, F), get, nullptr);
    ASSERT_TRUE(open && open->succeeded());
    EXPECT_EQ(w.opened, std::vector<URL>{w.url("New.sketch")});

    // After a failed step nothing is opened.
    auto failing = fundix::ResultOperation<URL>::fail(fundix::RunError::message("failed"));
    // Here too the record has no local document, and the step must fail with its predecessor
    // rather than reveal anything.
    auto notOpened = w.run(w.reducer->revealStep(w.state, F), failing, nullptr);
    EXPECT_FALSE(notOpened->succeeded());
    EXPECT_TRUE(w.revealed.empty());

    // Alone: the record's local document; without one, a report and nothing else.
    w.setFile(fundix::LocalFileRef::pointer(w.pointer("New.sketch")), {}, w.at("New.sketch", w.second));
    // With no previous operation the step turns to the record, which now points at the document
    // the get left on disk.
    ASSERT_TRUE(w.run(w.reducer->revealStep(w.state, F), nullptr, nullptr)->succeeded());
    EXPECT_EQ(w.revealed, std::vector<URL>{w.url("New.sketch")});
    w.setFile(fundix::LocalFileRef::none(), {}, w.at("New.sketch", w.second));
    // In place before the step is run, so that the assertion it reports is collected and can be
    // counted.
    testsupport::AssertCapture capture;
    // With neither a previous operation nor a local document the step gives no operation at all,
    // so the result is null and not a failed operation.
    EXPECT_FALSE(w.run(w.reducer->openStep(w.state, F), nullptr, nullptr));
    EXPECT_EQ(capture.failures().size(), 1u);
    // The one entry is from the first open in this test; the last attempt added none.
    EXPECT_EQ(w.opened.size(), 1u);
}

}  // namespace file_action_step_tests
