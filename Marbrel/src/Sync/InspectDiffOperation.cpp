/*
 * Runs one inspector session as a group operation: it shows the diff window, merges the document
 * with the user's decisions and renders pictures of the selected layer. A decision goes through
 * the tool, its answer changes the selection model on the main queue, and reloadMerge() then
 * builds a new merge and reloads the panes. Replaced work is recognised by a number, a merge
 * generation or a load key, and its late result is dropped. Failures of children other than the
 * window do not count as failures of the session. Handlers hold the session weakly, since it keeps
 * many of the operations they belong to.
 */
#include "marbrel/Sync/InspectDiffOperation.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include <cli/CheckmarkOperations.h>
#include <cli/ProcessMergeOperation.h>
#include <cli/ProcessPreviewOperation.h>
#include <cli/TerminatedSketchMergeError.h>
#include <cli/ToolRetry.h>
#include <fundix/Assert.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/DirectoryContext.h>
#include <fundix/DispatchQueue.h>
#include <fundix/FileError.h>
#include <fundix/FileLogger.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/OnlyValue.h>
#include <fundix/ResultOperationQueue.h>
#include <fundix/With.h>
#include <ravelin/RepoRequestService.h>
#include <store/KeyPath.h>
#include <store/StoreObserver.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/CommitLink.h>
#include <tesselmodel/FileStateModel.h>
#include <tesselmodel/TesselState.h>

#include "marbrel/DiffManager/DiffManagerError.h"
#include "marbrel/RoutingAction.h"
#include "marbrel/TesselModelLegacyCoordinator.h"
#include "marbrel/UIOperation.h"

namespace marbrel {

using fundix::Error;
using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using fundix::Unit;
using fundix::URL;
using tessel::CheckmarkResponse;
using tessel::ResolvedFileRevision;

namespace {

using Pane = tessel::Loadable<URL, Error>;

// The keys must equal "itself." plus the property name, which is how observe() builds the key it
// listens for. A name changed on one side alone would silence the observation without an error.
std::string commitInfoKey(InspectorRevision side) {
    switch (side) {
    case InspectorRevision::base: return "itself.baseCommitInfo";
    case InspectorRevision::local: return "itself.localCommitInfo";
    case InspectorRevision::remote: return "itself.remoteCommitInfo";
    }
    return {};
}

// The context of the session's tool runs: the host's, but the runs (and their replicas) log to the
// session's own log, which passes every line on to the host's logger.
class InspectorToolContext final : public cli::OperationContext {
public:
    InspectorToolContext(std::shared_ptr<InspectorContext> host, std::shared_ptr<fundix::LoggerProtocol> log)
        : host_(std::move(host)), log_(std::move(log)) {}
    std::string diffToolPath() const override { return host_->diffToolPath(); }
    std::string sketchtoolLibPath() const override { return host_->sketchtoolLibPath(); }
    // Taking and giving back a folder both go to the host, so a folder returns to the context it
    // came from.
    URL directory(const std::optional<URL>& base) override { return host_->directory(base); }
    void release(const URL& folder) override { host_->release(folder); }
    std::shared_ptr<fundix::OperationObserver> watchdog() const override { return host_->watchdog(); }
    std::shared_ptr<fundix::LoggerProtocol> logger() const override { return log_; }

private:
    std::shared_ptr<InspectorContext> host_;
    std::shared_ptr<fundix::LoggerProtocol> log_;
};

std::string diffModeText(tessel::DiffMode mode) { return mode == tessel::DiffMode::threeWay ? "three-way" : "two-way"; }

// For the log: a merge of "feature" into "main" reads "merge of feature into main". A mode that is
// neither merge nor upload is written as a download.
std::string inspectModeText(const InspectMode& mode) {
    if (auto* merge = mode.as<InspectMode::merge>()) return "merge of " + merge->source + " into " + merge->target;
    return mode.as<InspectMode::upload>() ? "upload" : "download";
}

// The decisions a merge ran with, as the support archive keeps them: {"<change id>": "<state>"}.
void writeDecisions(const cli::CheckmarkStates& states, const URL& folder) {
    fundix::Json json = fundix::Json::object();
    for (const auto& [id, state] : states) json[id] = std::string(tessel::rawValue(state));
    auto target = std::filesystem::path(folder.path()) / "state.json";
    auto partial = target;
    partial += ".partial";
    {
        // The text goes to state.json.partial first, and the inner block closes the stream before
        // the rename. A reader of state.json therefore does not meet a file that is still being
        // written.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << json.dump(2);
        if (!out) return;
    }
    // The error code overload keeps a failed rename from throwing into the end of a merge run; the
    // failure is ignored and the earlier state.json stays.
    std::error_code ec;
    std::filesystem::rename(partial, target, ec);
}

// The report folder: a fresh folder of the context's working folders.
URL freshReportFolder(InspectorContext& context) { return context.directory(std::nullopt); }

// Places the archive under the first free numbered name: a file already in the folder is never
// replaced, and a name taken between the check and the placing moves on to the next number.
ResultOperationPtr<URL> placeUnderFreeName(const tesselcore::FileManagerServicePtr& files, const URL& archive,
                                           const URL& folder, const std::string& name, int n) {
    constexpr int attempts = 1000;
    // With the names for 0 and 1 taken the loop stops at 2. The numbers tried run from the given n
    // up to 999; after that the caller gets a file-exists error for the folder.
    while (n < attempts &&
           files->itemExists(folder.appendingPathComponent(InspectorArchive::numberedName(name, n))) !=
               tesselcore::FileItemKind::none)
        ++n;
    if (n >= attempts) return ResultOperation<URL>::fail(fundix::FileError::fileExists(folder, name));
    auto destination = folder.appendingPathComponent(InspectorArchive::numberedName(name, n));
    // Just the file-exists error leads to another try; other errors are raised again unchanged.
    // The next call starts at n + 1, so the recursion moves towards the limit even if names keep
    // being taken in between.
    return files->placeItem(archive, destination)->seize([files, archive, folder, name, n](const Error& error) {
        auto* taken = error.as<fundix::FileError>();
        if (!taken || taken->kind() != fundix::FileError::Kind::fileExists) error.raise();
        return placeUnderFreeName(files, archive, folder, name, n + 1);
    });
}

}  // namespace

URL InspectorContext::downloadsFolder() const { return InspectorArchive::downloadsFolder(); }

// MARK: Opening the document

OpenSketchFileOperation::OpenSketchFileOperation(URL url, std::optional<std::string> centerOnLayer,
                                                 std::shared_ptr<DocumentOpener> opener)
    : url(std::move(url)), centerOnLayer(std::move(centerOnLayer)), opener_(std::move(opener)) {
    descr = "open document";
}

// A missing opener fails the operation, so the caller does not take an unopened document for an
// opened one.
Unit OpenSketchFileOperation::executeSync() {
    if (!opener_) throw MissingContextServiceError("document opener");
    opener_->open(url, centerOnLayer);
    return {};
}

// MARK: Decisions

void applyCheckmarkResponse(tessel::DiffSelectionModel& model, const CheckmarkResponse& response) {
    // The three parts are optional and applied in this order: an id listed both in act and in
    // deact ends up deselected. The action modes come last.
    if (response.act)
        for (const auto& id : *response.act) model.setDiffSelected(id, true);
    if (response.deact)
        for (const auto& id : *response.deact) model.setDiffSelected(id, false);
    if (response.res)
        for (const auto& [id, state] : *response.res) model.setActionMode(tessel::actionModeAtPositionOf(state), id);
}

// Adds the comparison as 0 or 1: of three conflicts with the modes conflict, something else and
// conflict, 2 remain. It reads the selection model, so once the session runs it is called on the
// main queue.
int remainingConflictCount(const tessel::SketchDocumentDiffViewModel& diff) {
    int count = 0;
    for (const auto& id : diff.conflictsArray())
        count += diff.selectionModel()->diffActionMode(id) == tessel::ActionMode::conflict;
    return count;
}

// MARK: Session

InspectDiffOperation::InspectDiffOperation(std::optional<std::string> selectedId,
                                           std::shared_ptr<tessel::SketchDocumentDiffViewModel> diff,
                                           ProjectStore project, std::optional<FileBox> file, InspectMode mode,
                                           std::shared_ptr<InspectorContext> context)
    : GroupVoidOperation({}, nullptr, "group", -1),
      project(std::move(project)),
      mode(std::move(mode)),
      reportUrl(freshReportFolder(*context)),
      context_(std::move(context)),
      diff_(std::move(diff)),
      file_(std::move(file)),
      currentId_(std::move(selectedId)),
      remainingConflicts_(tessel::Loadable<int, Error>::success(remainingConflictCount(*diff_))),
      conflictsOnly_(!diff_->conflictsArray().empty()),
      leftImage_(Pane::loading()),
      middleImage_(Pane::loading()),
      rightImage_(Pane::loading()),
      previewCache_(std::make_shared<InspectorCache>(std::shared_ptr<fundix::DiskCacheContext>(context_),
                                                     std::shared_ptr<fundix::LoggerContext>(context_))) {
    // Every line of the session goes to its own log in the report folder, then on as before.
    logger = std::make_shared<fundix::FileLogger>("inspector.log", reportUrl.path(), fundix::LogLevel::debug, false, true,
                                                  logger ? logger : context_->logger());
    // Built after the logger has been replaced, because the tool context keeps the pointer it is
    // given here; built earlier, it would hold the logger from before.
    toolContext_ = std::make_shared<InspectorToolContext>(context_, logger);
}

// The tokens are taken out under the lock and invalidated after it is released, so that
// invalidating does not run other code while mutex_ is held.
InspectDiffOperation::~InspectDiffOperation() {
    std::optional<std::vector<store::ObservingToken>> observers;
    {
        std::lock_guard lock(mutex_);
        observers.swap(fileObservers_);
    }
    if (observers)
        for (auto& token : *observers)
            if (token) token->invalidate();
}

// Needs a shared owner, so it cannot be used in the constructor. The const cast is there because
// const methods also hand out the session to handlers that later change it.
std::weak_ptr<InspectDiffOperation> InspectDiffOperation::weakSelf() const {
    return std::static_pointer_cast<InspectDiffOperation>(
        std::const_pointer_cast<fundix::ResultOperationBase>(shared_from_this()));
}

std::optional<fundix::Box<tessel::_Project>> InspectDiffOperation::projectValue() const { return project.value(); }

std::shared_ptr<UIOperation> InspectDiffOperation::uiOperation() const {
    std::lock_guard lock(mutex_);
    return uiOperation_;
}

// False both before setupFileObservers() has run and for an empty list.
bool InspectDiffOperation::hasFileObservers() const {
    std::lock_guard lock(mutex_);
    return fileObservers_ && !fileObservers_->empty();
}

// Children are also added from window callbacks, which can come after the session has ended. The
// exception stops here instead of reaching the window.
void InspectDiffOperation::addChild(const fundix::OperationPtr& child) {
    try {
        add(child);
    } catch (...) {
        // A group that has ended takes no further work.
    }
}

// MARK: Commit details

std::shared_ptr<const tessel::KVBCommit> InspectDiffOperation::baseCommitInfo() const {
    // The pointer is copied under the lock, so the commit stays valid for the caller when a lookup
    // replaces it meanwhile. The other two getters do the same.
    std::lock_guard lock(mutex_);
    return baseCommitInfo_;
}
std::shared_ptr<const tessel::KVBCommit> InspectDiffOperation::localCommitInfo() const {
    std::lock_guard lock(mutex_);
    return localCommitInfo_;
}
std::shared_ptr<const tessel::KVBCommit> InspectDiffOperation::remoteCommitInfo() const {
    std::lock_guard lock(mutex_);
    return remoteCommitInfo_;
}
void InspectDiffOperation::setBaseCommitInfo(std::shared_ptr<const tessel::KVBCommit> c) {
    setCommitInfo(InspectorRevision::base, std::move(c));
}
void InspectDiffOperation::setLocalCommitInfo(std::shared_ptr<const tessel::KVBCommit> c) {
    setCommitInfo(InspectorRevision::local, std::move(c));
}
void InspectDiffOperation::setRemoteCommitInfo(std::shared_ptr<const tessel::KVBCommit> c) {
    setCommitInfo(InspectorRevision::remote, std::move(c));
}

// Both announcements are made outside the lock: the handlers set up in observe() read the value
// through the getters above, which take mutex_ themselves. willChangeValue() has to come before
// the write, as the old value is read during that call.
void InspectDiffOperation::setCommitInfo(InspectorRevision side, std::shared_ptr<const tessel::KVBCommit> commit) {
    auto key = commitInfoKey(side);
    willChangeValue(key);
    {
        std::lock_guard lock(mutex_);
        switch (side) {
        case InspectorRevision::base: baseCommitInfo_ = std::move(commit); break;
        case InspectorRevision::local: localCommitInfo_ = std::move(commit); break;
        case InspectorRevision::remote: remoteCommitInfo_ = std::move(commit); break;
        }
    }
    didChangeValue(key);
}

// Looks up the commit behind one side in two steps: the path and revision give a hash, and
// annotating that hash gives the commit to show. Nothing is returned; the result arrives later
// through setCommitInfo(), which tells the observers.
void InspectDiffOperation::addCommitLookup(const std::shared_ptr<ravelin::RepoRequestService>& repo,
                                           InspectorRevision side, const fundix::Box<tessel::_Project>& project) {
    const auto& document = *diff_->document();
    const auto& info = side == InspectorRevision::base    ? document.base
                       : side == InspectorRevision::local ? document.local
                                                          : document.remote;
    auto revision = info.revision();
    if (!revision || !revision->remotePtr()) return;  // no file, or a document on disk only
    // Copied out of the revision, which is a local of this function.
    const auto pointer = *revision->remotePtr();

    auto weak = weakSelf();
    auto baseURL = context_->baseURL();
    // The repository service is captured by the first step because the second step needs it after
    // this function has returned. The session is held weakly, so a slow lookup does not keep it
    // alive.
    auto lookup = repo->revision(pointer.path, tessel::CommitLink::sha(pointer.revision))
                      ->then([repo, weak, side, baseURL, project](const fundix::SHA& hash) {
                          return repo->annotate({hash}, tessel::CommitLink::sha(hash))
                              ->success([weak, side, baseURL, project](const std::vector<tessel::Commit>& commits) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  // An answer without commits clears the details and still
                                  // announces the change.
                                  if (commits.empty()) return self->setCommitInfo(side, nullptr);
                                  // The active branch as it is when the commit arrives.
                                  self->setCommitInfo(side, kvbCommit(commits.front(), baseURL, self->commitBranch(side, project)));
                              });
                      });
    addChild(lookup);
}

// In a merge the base side belongs to the target and the other sides to the source: for "feature"
// into "main" the base gets "main", local and remote get "feature". Otherwise the active branch
// counts, by its display name if it has one.
std::optional<tessel::BranchName> InspectDiffOperation::commitBranch(InspectorRevision side, const fundix::Box<tessel::_Project>& project) const {
    std::string branchText;
    if (auto* merge = mode.as<InspectMode::merge>()) {
        branchText = side == InspectorRevision::base ? merge->target : merge->source;
    } else if (auto active = activeBranch(project)) {
        branchText = (*active)->displayName.value_or((*active)->name());
    }
    return tessel::BranchName::fromGitRepresentation(branchText, project->mainBranch);
}

// MARK: Texts

std::string InspectDiffOperation::basePaneTitle() const { return InspectorTitles::basePane(mode, diff_->mode()); }
std::string InspectDiffOperation::localPaneTitle() const { return InspectorTitles::localPane(mode, diff_->mode()); }
std::string InspectDiffOperation::remotePaneTitle() const { return InspectorTitles::remotePane(diff_->mode()); }
std::string InspectDiffOperation::mineResolutionTitle() const { return InspectorTitles::mineResolution(mode); }
std::string InspectDiffOperation::revertResolutionTitle() const { return InspectorTitles::revertResolution(); }
std::string InspectDiffOperation::theirsResolutionTitle() const { return InspectorTitles::theirsResolution(mode); }
// The optional and the box are both unwrapped to a plain pointer; a session without a file passes
// null.
std::string InspectDiffOperation::fileName() const { return InspectorTitles::fileName(file_ ? &**file_ : nullptr); }

// Read from the project store at the time of the call, so a renamed project shows its current
// name.
std::optional<std::string> InspectDiffOperation::screenTitle() const {
    if (auto value = projectValue()) return (*value)->name;
    return std::nullopt;
}

// MARK: Start

void InspectDiffOperation::execute() {
    auto project = projectValue();
    // The project may be gone from the store by the time the operation starts. The session then
    // ends as cancelled, before a lookup, a merge or a window exists.
    if (!project) {
        FUNDIX_ASSERT(false, "");
        reject(fundix::RunError::cancelled());
        return;
    }
    // The decisions (the diff's selection model) belong to the main queue, where the window reports
    // them and their answers are applied: they are read there too.
    fundix::DispatchQueue::main()->nowOrSync([&] {
        log(fundix::LogLevel::info, [&] {
            return "inspecting " + fileName() + ": " + diffModeText(diff_->mode()) + " diff, " + inspectModeText(mode) + ", " +
                   std::to_string(remainingConflictCount(*diff_)) + " open conflicts";
        });
    });
    if (auto manager = context_->repositoryManager()) {
        auto repo = manager->repo((*project)->info());
        addCommitLookup(repo, InspectorRevision::local, *project);
        addCommitLookup(repo, InspectorRevision::base, *project);
        // A two-way diff has no remote side to look up.
        if (diff_->mode() == tessel::DiffMode::threeWay) addCommitLookup(repo, InspectorRevision::remote, *project);
    } else {
        log(fundix::LogLevel::warning, "no repository manager: commit details are not looked up");
    }

    // The first merge is put in place before the window exists, because loadPreview() returns
    // without doing anything when there is no merge. It runs on the main queue since it reads the
    // decisions.
    fundix::DispatchQueue::main()->nowOrSync([&] { reloadMerge(); });

    auto self = std::static_pointer_cast<InspectDiffOperation>(shared_from_this());
    // The screen holds the session strongly, and the session holds the window operation in
    // uiOperation_. The circle is opened when the window operation finishes and drops its screen.
    auto window = std::make_shared<UIOperation>(Screen::inspector{self}, self, context_, true);
    // aggregateError() tells the window from the other children by this text, so it has to be set
    // before the operation is added.
    window->descr = std::string(uiOperationIdentifier);
    {
        std::lock_guard lock(mutex_);
        uiOperation_ = window;
    }
    // Observed before the window runs: a change while it is being shown still closes it.
    setupFileObservers();
    addChild(window);
    GroupVoidOperation::execute();
}

// Watches the project's branch and, if there is a file, that file's state. A real change rejects
// the window operation as out of date, and the error then passes through aggregateError(), which
// displays it. Without a project nothing is observed.
void InspectDiffOperation::setupFileObservers() {
    auto project = projectValue();
    if (!project) return;
    std::vector<store::ObservingToken> tokens;
    auto weak = weakSelf();
    // Shared by both observers and holding the session weakly: the tokens are kept by the session,
    // so a strong pointer here would keep it alive through its own observers.
    auto outdated = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->log(fundix::LogLevel::info, "the inspected data changed: the window closes");
        if (auto window = self->uiOperation()) window->reject(InspectorError::outOfDate());
    };

    using Projects = std::map<tessel::ProjectId, fundix::Box<tessel::_Project>>;
    using States = std::map<tessel::FileId, tessel::FileStateLoadable>;
    auto app = context_->store();
    auto core = app[&AppState::tesselState];

    // Equal values written again (a reducer's plain `set`) are no change of what the window shows.
    auto projectStore = core[&tessel::TesselState::projects][store::entryOf<Projects>((*project)->id())];
    // Old and new value are both requested because the handler compares them; with one missing,
    // the comparison would not tell a repeated write from a change.
    tokens.push_back(projectStore.observe(
        store::boxed(&tessel::_Project::branch), store::StoreObservingOptions::newValue | store::StoreObservingOptions::oldValue,
        store::StoreObservingDispatchMethod::sync(), [outdated](store::Observing&, const auto& change) {
            if (change.oldValue != change.newValue) outdated();
        }));

    if (file_) {
        auto states = core[&tessel::TesselState::fileStates][&tessel::FileStateModel::fileStates];
        tokens.push_back(states.observe(
            store::entryOf<States>((*file_)->id()),
            store::StoreObservingOptions::newValue | store::StoreObservingOptions::oldValue,
            store::StoreObservingDispatchMethod::sync(), [outdated](store::Observing&, const auto& change) {
                if (change.oldValue != change.newValue) outdated();
            }));
    }

    // Declared outside the locked block, so that replaced tokens are destroyed when mutex_ is free
    // again.
    std::optional<std::vector<store::ObservingToken>> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(fileObservers_, std::move(tokens));
    }
}

// MARK: Error filter

void InspectDiffOperation::aggregateError(const Error& error, const fundix::OperationPtr& operation) {
    // A failed preview, merge or commit lookup returns here and leaves the session running; only
    // the window operation's error gets further. A plain cancellation of the window is dropped as
    // well, so closing it that way shows no error, while an out-of-date rejection is displayed and
    // recorded.
    if (!operation || operation->descr != uiOperationIdentifier) return;
    auto only = fundix::onlyValue(error.summarized());
    if (only && fundix::isCancellation(*only)) return;
    context_->store().dispatch(RoutingAction(RoutingAction::displayError{error, std::nullopt}));
    GroupVoidOperation::aggregateError(error, operation);
}

// MARK: Support archive

std::shared_ptr<ResultOperation<Unit>> InspectDiffOperation::reveal() {
    auto files = reportFiles_.value();
    // Until a merge run has reported its files there is nothing to pack, and the request ends as
    // cancelled.
    if (files.empty()) return ResultOperation<Unit>::fail(fundix::RunError::cancelled());
    auto fileManager = context_->fileManager();
    if (!fileManager) return ResultOperation<Unit>::fail(MissingContextServiceError("file manager"));
    auto folder = reportUrl;
    // The file list is copied into the step, so a merge that finishes meanwhile does not change
    // what this request copies.
    auto copy = fundix::BlockResultOperation<Unit>::make("copy report files", [files, folder] {
        InspectorArchive::copyReportFiles(files, folder);
        return Unit{};
    });
    return copy
        ->then([fileManager, folder](const Unit&) { return fileManager->archiveFolder(folder, fundix::ArchiveFilter::all()); })
        ->then([fileManager, context = context_](const URL& archive) {
            auto downloads = context->downloadsFolder();
            // The folder has to exist before the archive can be placed in it. The search for a
            // free name starts at number 0.
            downloads.createIfNeeded();
            return placeUnderFreeName(fileManager, archive, downloads, InspectorArchive::name(fundix::Date::now()), 0);
        })
        ->then([fileManager](const URL& placed) { return fileManager->revealFile(placed); });
}

// MARK: Opening the document

bool InspectDiffOperation::openInSketchEnabled() const {
    // A three-way diff is refused here; for the rest the document must have a local path and the
    // project a folder, the two parts openInSketch() joins into the address.
    if (diff_->mode() == tessel::DiffMode::threeWay) return false;
    auto project = projectValue();
    if (!project || !file_) return false;
    return (*file_)->local().path() && (*project)->url;
}

// Checks the file, the path and the folder again, since they can change after the button was
// enabled, and returns quietly if one is missing.
void InspectDiffOperation::openInSketch() {
    auto project = projectValue();
    if (!project || !file_) return;
    auto path = (*file_)->local().path();
    auto folder = (*project)->url;
    if (!path || !folder) return;
    auto queue = operationQueue();
    if (!queue) return;
    URL document = folder->appending(*path);
    try {
        // Goes to the operation queue and not through addChild(), so opening the document is no
        // child of the session. The selected layer is passed on to be centred.
        queue->add(std::make_shared<OpenSketchFileOperation>(document, currentId_.value(), context_->documentOpener()));
    } catch (...) {
    }
}

// The class name has to stay: without it the method would call itself.
void InspectDiffOperation::cancel() { GroupVoidOperation::cancel(); }

// MARK: Observation

namespace {

// The value of a displayed property by its name; none for a name the window cannot observe.
std::optional<InspectorPropertyValue> displayedValue(const ObjCInspectorViewControllerDelegate& session, std::string_view property) {
    using Commit = std::shared_ptr<const tessel::KVBCommit> (ObjCInspectorViewControllerDelegate::*)() const;
    using Text = std::string (ObjCInspectorViewControllerDelegate::*)() const;
    // Maps property names to getters, and a name found in neither table cannot be observed. A new
    // observable property needs an entry here, and its setter must announce the key "itself." plus
    // that name.
    static const std::pair<std::string_view, Commit> commits[] = {
        {"baseCommitInfo", &ObjCInspectorViewControllerDelegate::baseCommitInfo},
        {"localCommitInfo", &ObjCInspectorViewControllerDelegate::localCommitInfo},
        {"remoteCommitInfo", &ObjCInspectorViewControllerDelegate::remoteCommitInfo},
    };
    static const std::pair<std::string_view, Text> texts[] = {
        {"basePaneTitle", &ObjCInspectorViewControllerDelegate::basePaneTitle},
        {"localPaneTitle", &ObjCInspectorViewControllerDelegate::localPaneTitle},
        {"remotePaneTitle", &ObjCInspectorViewControllerDelegate::remotePaneTitle},
        {"mineResolutionTitle", &ObjCInspectorViewControllerDelegate::mineResolutionTitle},
        {"revertResolutionTitle", &ObjCInspectorViewControllerDelegate::revertResolutionTitle},
        {"theirsResolutionTitle", &ObjCInspectorViewControllerDelegate::theirsResolutionTitle},
        {"fileName", &ObjCInspectorViewControllerDelegate::fileName},
    };
    for (const auto& [name, get] : commits)
        if (name == property) return InspectorPropertyValue((session.*get)());
    for (const auto& [name, get] : texts)
        if (name == property) return InspectorPropertyValue((session.*get)());
    return std::nullopt;
}

}  // namespace

// Turns the paired announcements of a property into change reports with the requested values. For
// a commit going from A to B, with old and new value requested, A is stored at the first
// announcement, and the second delivers A as old and B as new. The handler gets the session
// itself, which is held weakly in between.
InspectorViewControllerDelegate::ObservationToken InspectDiffOperation::observe(const std::string& property, ObservationOptions options,
                                                                                ChangeHandler changeHandler, fundix::DispatchQueuePtr queue) {
    // The lookup is used here just to test the name, before anything has been registered; a caller
    // with an unknown name gets a null token.
    if (!displayedValue(itself(), property)) {
        FUNDIX_ASSERT(false, "Not an observable property of the inspector: " + property);
        return nullptr;
    }
    auto weak = weakSelf();
    auto key = "itself." + property;
    // The value before the change in flight, read when it is announced (one per observation; the
    // announcements of one key come in pairs from its setter).
    struct Before {
        std::mutex mutex;
        std::optional<InspectorPropertyValue> value;
    };
    auto before = std::make_shared<Before>();
    // The values are read when the change is announced; the handler hears of it on the queue asked
    // for, unless the observation has ended by then.
    auto live = std::make_shared<std::atomic<bool>>(true);
    auto deliver = [weak, changeHandler, queue, live](ObservedChange change) {
        // Without a queue the handler runs directly, on the thread that made the change.
        if (!queue) {
            if (auto self = weak.lock()) changeHandler(*self, change);
            return;
        }
        queue->async([weak, changeHandler, live, change = std::move(change)] {
            // Checked when the block runs, not when it is queued: an observation ended in between
            // must not be called any more.
            if (!live->load(std::memory_order_acquire)) return;
            if (auto self = weak.lock()) changeHandler(*self, change);
        });
    };
    auto listening = KeyValueObservable::observe([weak, key, property, options, deliver, before](Phase phase, std::string_view changed) {
        if (changed != key) return;
        auto self = weak.lock();
        if (!self) return;
        ObservedChange change;
        // The old value is read now, since after the setter has written it is gone. It is stored
        // for the second announcement even if no prior report was requested.
        if (phase == Phase::willChange) {
            auto old = displayedValue(self->itself(), property);
            if (options.oldValue) {
                std::lock_guard lock(before->mutex);
                before->value = old;
            }
            if (!options.prior) return;
            change.isPrior = true;
            if (options.oldValue) change.oldValue = std::move(old);
        } else {
            if (options.oldValue) {
                std::lock_guard lock(before->mutex);
                // Taken out and cleared in one step, so a value cannot be reported for a second
                // change.
                change.oldValue = std::exchange(before->value, std::nullopt);
            }
            if (options.newValue) change.newValue = displayedValue(self->itself(), property);
        }
        deliver(std::move(change));
    });
    // The initial report is made directly, before the token is returned and whatever queue was
    // given.
    if (options.initial) {
        ObservedChange change;
        if (options.newValue) change.newValue = displayedValue(itself(), property);
        changeHandler(*this, change);
    }
    // The flag is cleared before the listener is removed, which drops reports that are already
    // waiting on the queue.
    return fundix::makeObservation([live, listening] {
        live->store(false, std::memory_order_release);
        listening->invalidate();
    });
}

// MARK: Previews

std::vector<InspectorRevision> InspectDiffOperation::usedSlots() const {
    // The base, local and remote slots are names of document sides; pane() decides where they
    // appear. A two-way diff leaves the right pane without a load.
    if (diff_->mode() == tessel::DiffMode::threeWay)
        return {InspectorRevision::base, InspectorRevision::local, InspectorRevision::remote};
    return {InspectorRevision::base, InspectorRevision::local};
}

// The merged document is shown in the middle in both modes. Two-way: base left, local in the
// middle. Three-way: local left, base in the middle, remote right. previewImage() takes the merge
// for the slots that land in the middle, so the two rules have to change together.
InspectorViewControllerDelegate::ImageCell& InspectDiffOperation::pane(InspectorRevision revision) {
    bool threeWay = diff_->mode() == tessel::DiffMode::threeWay;
    switch (revision) {
    case InspectorRevision::base: return threeWay ? middleImage_ : leftImage_;
    case InspectorRevision::local: return threeWay ? leftImage_ : middleImage_;
    case InspectorRevision::remote: return rightImage_;
    }
    return rightImage_;
}

// Records the tree's selection without loading a picture; selectionDidChange() is what loads.
void InspectDiffOperation::treeSelectionDidChange(std::optional<std::string> id) { currentTreeId_.setValue(std::move(id)); }

void InspectDiffOperation::selectionDidChange(std::optional<std::string> id) {
    currentId_.setValue(id);
    currentTreeId_.setValue(id);
    if (id) {
        for (auto slot : usedSlots()) loadPreview(*id, slot);
        return;
    }
    // With nothing selected no load will answer, so the panes get a failure instead of staying as
    // they were.
    for (auto slot : usedSlots()) pane(slot).setValue(Pane::failure(NoPreviewError()));
}

// Describes the load of one picture: find out the revision shown, ask the cache for it, and run
// the preview tool on a miss. The merge is passed in by the caller, so the load stays tied to the
// merge that was current when it began.
ResultOperationPtr<URL> InspectDiffOperation::previewImage(const std::string& id, InspectorRevision revision,
                                                           const fundix::Box<tessel::_Project>& project,
                                                           const ResultOperationPtr<URL>& merge) {
    const auto& document = *diff_->document();
    bool threeWay = diff_->mode() == tessel::DiffMode::threeWay;
    // Two-way takes the merge for local, three-way for base; the remaining slots show their own
    // document as fetched by the diff manager.
    bool fromMerge = (revision == InspectorRevision::local && !threeWay) || (revision == InspectorRevision::base && threeWay);
    auto latestInfo = diff_->latestInfo();
    if (!latestInfo) return ResultOperation<URL>::fail(NoPreviewError());

    ResultOperationPtr<URL> documentOperation;
    ResultOperationPtr<ResolvedFileRevision> revisionOperation;
    if (fromMerge) {
        // Cancelling this load must leave the shared merge running.
        documentOperation = merge->withDetachedCancel();
        auto weak = weakSelf();
        // The merged file has no revision of its own, so one is put together from its path, size,
        // date and bookmark. It is needed for the cache key, which has to describe the file as
        // this merge wrote it.
        revisionOperation = documentOperation->thenConvert([weak](const URL& merged) {
            fundix::LocalFilePtr pointer;
            pointer.path = merged.filePath();
            pointer.size = merged.fileSize();
            pointer.modified = fundix::ModificationDate::of(merged);
            pointer.bookmark = fundix::FileBookmark::make(merged, [weak](const Error& error) {
                if (auto self = weak.lock()) self->log(error, "bookmark of the merged document");
            });
            return ResolvedFileRevision::local(std::move(pointer));
        });
    } else {
        const auto& side = revision == InspectorRevision::base    ? document.base
                           : revision == InspectorRevision::local ? document.local
                                                                  : document.remote;
        auto sideRevision = side.revision();
        if (!sideRevision) return ResultOperation<URL>::fail(NoPreviewError());
        auto manager = context_->diffManager();
        if (!manager) return ResultOperation<URL>::fail(MissingContextServiceError("diff manager"));
        documentOperation = manager->get(*sideRevision, project->info());
        // This revision is known without waiting, so the cache can be asked before the document
        // has arrived.
        revisionOperation = ResultOperation<ResolvedFileRevision>::value(*sideRevision);
    }

    // Copied to locals so that the lambdas below capture these and not the session, which would
    // otherwise be used through a bare pointer after it may be gone.
    auto cache = previewCache_;
    auto weak = weakSelf();
    auto context = context_;
    auto toolContext = toolContext_;
    auto localSummary = diff_->localSummaryUrl();
    auto remoteSummary = diff_->remoteSummaryUrl();
    return revisionOperation->chain([=](const ResolvedFileRevision& resolved) {
        InspectorCache::InspectorCacheKey key{id, resolved};
        auto lookup = fundix::BlockResultOperation<URL>::make("cached preview", [cache, key] { return cache->diskCachedImage(key); });
        return lookup->seize([=](const Error&) {
            // The document is chained in on a cache miss; a cached picture answers without this
            // step.
            return documentOperation->chainOrCancel([=](const URL& documentURL) -> ResultOperationPtr<URL> {
                // No tool run is started for a session that has ended.
                if (!weak.lock()) return nullptr;
                // The picture is saved into the cache; its working folder is given back after that.
                auto output = fundix::WorkFolder::make(toolContext);
                auto run = std::make_shared<cli::ProcessPreviewOperation>(documentURL, id, std::nullopt, *latestInfo,
                                                                          localSummary, remoteSummary, std::nullopt, true,
                                                                          output->url(), toolContext, context->applicationLocator());
                return cli::retryOnCorruptedOutput<URL>(run)->thenConvert([cache, key, output](const URL& image) {
                    // An empty picture is refused before the save, since a saved one would be
                    // found by later lookups.
                    if (!image.isNonEmptyFile()) throw DiffManagerError::notCached();
                    return cache->save(image, key);
                });
            });
        });
    });
}

// Starts the load for one pane and replaces the one before it. The order is: register the load,
// attach the handler, cancel the old load, add the new one as a child.
void InspectDiffOperation::loadPreview(const std::string& id, InspectorRevision revision) {
    auto project = projectValue();
    if (!project) return;
    auto merge = mergeOperation_.value();
    if (!merge) return;

    // A fresh number per load. If load 7 is replaced by load 8 in the same slot, the result of 7
    // finds key 8 in the entry and is dropped.
    auto key = ++nextLoadKey_;
    auto image = previewImage(id, revision, *project, merge);
    // Registered before the handler: a load that failed at once finishes inside `addCompletionBlock`.
    std::weak_ptr<ResultOperation<URL>> weakImage = image;
    auto previous = images_.mutating([&](auto& loads) {
        PreviewLoad replaced;
        if (auto entry = loads.find(revision); entry != loads.end()) replaced = std::move(entry->second);
        // Held weakly, so the entry in images_ does not keep the operation alive once it is done.
        loads[revision] = PreviewLoad{key, [weakImage] {
                                          if (auto op = weakImage.lock()) op->cancel();
                                      }};
        // Set under the same lock as the entry; done later, it could cover the result of a load
        // that had already finished.
        pane(revision).setValue(Pane::loading());
        return replaced;
    });
    auto weak = weakSelf();
    image->addCompletionBlock([weak, revision, key](const fundix::OperationResult<URL>& result) {
        auto self = weak.lock();
        if (!self) return;
        // The key is compared and the pane written under one lock, so an older load can never
        // overwrite the pane of a newer one.
        self->images_.mutating([&](auto& loads) {
            auto entry = loads.find(revision);
            if (entry == loads.end() || entry->second.key != key) return;
            self->pane(revision).setValue(result.isSuccess() ? Pane::success(*result.value()) : Pane::failure(*result.error()));
        });
    });

    // Cancelled outside the lock: a cancellation may finish the old load at once, and its handler
    // takes the same lock.
    if (previous.cancel) previous.cancel();
    addChild(image);
}

// MARK: Checkmarks and merge

void InspectDiffOperation::stateDidChange(std::optional<std::string> id, std::optional<tessel::CheckmarkState> state) {
    // The panes wait for the previews of the new merge; with no layer selected none will come, and
    // the panes keep saying so instead of waiting for ever.
    if (currentId_.value())
        for (auto* cell : {&leftImage_, &middleImage_, &rightImage_}) cell->setValue(Pane::loading());
    // Without a decision there is nothing for the tool to work out, and a new merge with the
    // current decisions is enough.
    if (!state) {
        reloadMerge();
        return;
    }
    // A copy of the decisions at this moment; later changes to the model do not reach the run.
    cli::CheckmarkStates states;
    for (const auto& [change, decision] : diff_->checkmarksState()) states[change] = decision;
    auto decisionRun = std::make_shared<cli::CheckmarksOperation>(id.value_or(""), *state, std::move(states),
                                                                  diff_->localRawDiffUrl(), diff_->remoteRawDiffUrl(), toolContext_);
    decisionRun->logger = logger;
    auto run = cli::retryOnCorruptedOutput<CheckmarkResponse>(decisionRun);
    log(fundix::LogLevel::info, [&] {
        return "decision for " + (id ? "\"" + *id + "\"" : std::string("the whole document")) + ": " +
               std::string(tessel::rawValue(*state));
    });

    // Every answer is applied, in the order the runs end: a run replaced after it answered still
    // brings its decision's consequences, before the later run's; a replaced run that had not
    // answered ends cancelled and changes nothing.
    auto previous = checkmarksOperation_.mutating([&](fundix::ResultOperationPtr<CheckmarkResponse>& current) {
        // The count turns to loading in the same step as the exchange. The newest run brings it
        // back in checkmarksFinished(), with a number or a failure.
        remainingConflicts_.setValue(tessel::Loadable<int, Error>::loading());
        return std::exchange(current, run);
    });
    auto weak = weakSelf();
    run->addCompletionBlock([weak](const fundix::OperationResult<CheckmarkResponse>& result) {
        auto self = weak.lock();
        if (!self) return;
        // A run may end on another thread, and the selection model belongs to the main queue, so
        // the answer is applied there. The block holds the session strongly until it has run.
        fundix::DispatchQueue::main()->async([self, result] { self->checkmarksFinished(result); });
    });
    // The old run is cancelled after the exchange has returned, so its handler does not run inside
    // the cell's update. The new one already has its handler when it is added.
    if (previous) previous->cancel();
    addChild(run);
}

// Applies the answer of a decision run on the main queue. The replaced runs return early without
// touching the count, which stays at loading for the newer run to set.
void InspectDiffOperation::checkmarksFinished(const fundix::OperationResult<CheckmarkResponse>& result) {
    if (auto* error = result.error()) {
        // A run stopped on request (replaced, or the session ended) leaves the count to its successor.
        if (error->is<cli::TerminatedSketchMergeError>() || fundix::isCancellation(*error)) return;
        log(*error, "decision failed");
        remainingConflicts_.setValue(tessel::Loadable<int, Error>::failure(*error));
        return;
    }
    // The answer has to be in the model before reloadMerge() copies the decisions from it; the
    // other way round, the new merge would be made without this decision's consequences. The count
    // is also taken from the updated model.
    applyCheckmarkResponse(*diff_->selectionModel(), *result.value());
    reloadMerge();
    auto count = remainingConflictCount(*diff_);
    log(fundix::LogLevel::info, [&] { return "decision applied: " + std::to_string(count) + " open conflicts"; });
    remainingConflicts_.setValue(tessel::Loadable<int, Error>::success(count));
}

// Fetches the documents and prepares a merge run with the given decisions. Missing input does not
// throw: an operation that has already failed is returned, which reloadMerge() can store like any
// other, so the previews depending on it fail too.
ResultOperationPtr<URL> InspectDiffOperation::buildMerge(std::uint64_t generation, cli::CheckmarkStates states) {
    auto project = projectValue();
    if (!project) return ResultOperation<URL>::fail(InspectorError::broken());
    const auto& document = *diff_->document();
    bool threeWay = diff_->mode() == tessel::DiffMode::threeWay;
    auto baseRevision = document.base.revision();
    auto baseInfo = document.base.info();
    auto localRevision = document.local.revision();
    auto localInfo = document.local.info();
    if (!baseRevision || !baseInfo || !localRevision || !localInfo) return ResultOperation<URL>::fail(InspectorError::broken());
    std::optional<ResolvedFileRevision> remoteRevision;
    std::optional<tessel::FileInfo> remoteInfo;
    // The remote side is required in a three-way diff and ignored otherwise.
    if (threeWay) {
        remoteRevision = document.remote.revision();
        remoteInfo = document.remote.info();
        if (!remoteRevision || !remoteInfo) return ResultOperation<URL>::fail(InspectorError::broken());
    }
    auto manager = context_->diffManager();
    if (!manager) return ResultOperation<URL>::fail(InspectorError::broken());
    auto projectInfo = (*project)->info();
    auto base = manager->get(*baseRevision, projectInfo, *baseInfo);
    auto local = manager->get(*localRevision, projectInfo, *localInfo);
    // Wrapped in an optional so that both modes feed the same tuple into the merge step; in a
    // two-way diff it is a ready value without a file.
    ResultOperationPtr<std::optional<URL>> remote;
    if (threeWay)
        remote = manager->get(*remoteRevision, projectInfo, *remoteInfo)->thenConvert([](const URL& url) {
            return std::optional<URL>(url);
        });
    else
        remote = ResultOperation<std::optional<URL>>::value(std::nullopt);

    // The session keeps this operation: it holds the session weakly.
    auto weakSession = weakSelf();
    return fundix::with(base, local, remote)->then([weakSession, generation, states](const std::tuple<URL, URL, std::optional<URL>>& inputs) {
        // The fetches may outlast the session, and then the merge ends as cancelled.
        auto self = weakSession.lock();
        if (!self) throw fundix::RunError::cancelled();
        auto run = std::make_shared<cli::ProcessMergeOperation>(
            std::get<0>(inputs), std::get<1>(inputs), std::get<2>(inputs), self->diff_->localRawDiffUrl(),
            self->diff_->remoteRawDiffUrl(), states, false, self->context_->directory(std::nullopt),
            tessel::CheckmarkState::revert, self->toolContext_);
        // The handler belongs to the run itself, so a strong pointer to the run in it would keep
        // the run alive for good.
        std::weak_ptr<cli::ProcessMergeOperation> weakRun = run;
        std::weak_ptr<InspectDiffOperation> weak = self;
        run->alwaysWith([weakRun, weak, generation, states](const std::optional<Error>& error) {
            auto session = weak.lock();
            auto finished = weakRun.lock();
            if (!session || !finished) return;
            // A cancelled run ends on the cancelling thread, possibly while its body still names its
            // files on a worker: its files are not read, and a superseded run shows none anyway.
            const bool cancelled = error && fundix::isCancellation(*error);
            session->mergeRunEnded(generation, cancelled ? std::map<std::string, URL>{} : finished->reportFiles, states, error);
        });
        return cli::retryOnCorruptedOutput<URL>(run);
    });
}

// Called at the end of a merge run, failed ones included, so that the support archive can also
// hold the files of a failed merge. The decisions come along as they were given to that run.
void InspectDiffOperation::mergeRunEnded(std::uint64_t generation, std::map<std::string, URL> files,
                                         const cli::CheckmarkStates& states, const std::optional<Error>& error) {
    if (!error) log(fundix::LogLevel::info, "merged");
    else if (fundix::isCancellation(*error) || error->is<cli::TerminatedSketchMergeError>())
        log(fundix::LogLevel::info, "superseded merge ended");
    else log(*error, "merge failed");
    // A run that never started has no files; a superseded one shows nothing on screen.
    if (files.empty()) return;
    // The lock covers the check and both writes, so two runs ending together cannot mix their
    // files and decisions. If run 3 ends after generation 4 has begun, 3 differs from 4 and its
    // files are left out.
    std::lock_guard lock(reportMutex_);
    if (generation != mergeGeneration_.load()) return;
    // The run's own decisions file is gone once it ends: the session keeps them itself.
    files.erase("state.json");
    // Written before the file list is published, so that reveal() finds the matching decisions in
    // the folder once it sees the new list.
    writeDecisions(states, reportUrl);
    reportFiles_.setValue(std::move(files));
}

// Replaces the merge by one with the current decisions and reloads the panes from it. Called on
// the main queue, which owns the decisions.
void InspectDiffOperation::reloadMerge() {
    if (diff_->mode() == tessel::DiffMode::threeWay) {
        auto weak = weakSelf();
        // Both ids are set to the values they already hold, so the selection does not move. Posted
        // from the main queue, the block runs after this method has returned, when the new merge
        // is in place.
        fundix::DispatchQueue::main()->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->currentId_.setValue(self->currentId_.value());
            self->currentTreeId_.setValue(self->currentTreeId_.value());
        });
    }
    // The entries are taken out before the loads are cancelled. Their handlers then find no entry
    // for their slot, and the cancellations are not written into the panes as failures.
    auto loads = images_.exchange({});
    for (auto& [slot, load] : loads)
        if (load.cancel) load.cancel();

    // The decisions the merge is made with are taken now, on the queue that owns them (a run that
    // read them later, on a worker, could meet the main queue applying a newer answer).
    cli::CheckmarkStates states;
    for (const auto& [change, decision] : diff_->checkmarksState()) states[change] = decision;
    // The number and the merge change in one step: the newest number always names the merge in place.
    fundix::ResultOperationPtr<URL> merge, previous;
    {
        std::lock_guard lock(mergeMutex_);
        // The number is raised before the merge is built, because the run carries it to
        // mergeRunEnded() for the comparison there.
        merge = buildMerge(++mergeGeneration_, std::move(states));
        previous = mergeOperation_.exchange(merge);
    }
    // A merge that buildMerge() refused is finished already and is not added as a child. It stays
    // in mergeOperation_ all the same, so the previews below end with its error.
    bool startable = !merge->isFinished();
    // Cancelled after the new merge has taken its place, so a load started from here on does not
    // pick up the old one.
    if (previous) previous->cancel();
    if (startable) addChild(merge);

    // Comes after the exchange, since loadPreview() takes the merge from mergeOperation_. Without
    // a selected layer no picture is requested.
    if (auto id = currentId_.value())
        for (auto slot : usedSlots()) loadPreview(*id, slot);
}

}  // namespace marbrel
