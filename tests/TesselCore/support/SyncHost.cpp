/*
 * Runs a complete host for sync tests on one fixed project, with local folders and a file URL as
 * its remote. The constructor prepares the folders, a starting state and the settings, then starts
 * the host; the destructor stops it. Tests send actions through short wrappers, wait for the host
 * to settle and read copies of its state. A log recorder and a few lookup functions help them
 * inspect the outcome.
 */
#include "SyncHost.h"

#include <mutex>

#include <fixtures/TestingPrograms.h>
#include <fundix/Error.h>
#include <tesselcore/Folders/FSEventAction.h>
#include <tesselcore/TesselAction.h>

#include "../FileActions/FileActionRepoFixture.h"

namespace sync_host {

namespace fs = std::filesystem;
using namespace tesselcore;
using tessel::BranchId;
using tessel::FileId;
using tessel::ProjectId;
using T = TesselAction;
using P = ProjectSyncAction;

// One fixed id, static so that the free lookup functions can use it without a host.
tessel::ProjectId SyncHost::project() { return ProjectId("P"); }
tessel::BranchId SyncHost::branch() { return BranchId("B"); }

SyncHost::SyncHost(SyncHostOptions options) : options_(std::move(options)) {
    // The folders are made before the state and the host refer to them; folders that already exist
    // are no error.
    fs::create_directories(options_.projectFolder);
    fs::create_directories(options_.work);
    AppState initial;
    file_action_repo_fixture::putProject(initial.tesselState, options_.projectFolder, {}, fundix::SHA(), std::nullopt);
    {
        // The main branch named in the project's branch map, as the web service names it for every project.
        auto& record = initial.tesselState.projects.at(project()).mutate();
        record.mainBranch = "master";
        record.branches.emplace("master", branch());
    }
    auto& user = initial.tesselState.users.at(tessel::UserId("U")).mutate();
    user.account.id = tessel::UserId("U");
    user.account.email = options_.authorEmail;
    user.account.name = options_.authorName;
    if (options_.autoGet) {
        // Never fetched yet; the listing's date is what `fetched` must name to be recorded.
        auto& record = initial.tesselState.projects.at(project()).mutate();
        record.lastFetch = std::nullopt;
        record.updatedAt = fundix::RoundedDate::fromSeconds(1700000000);
    }

    tesselhost::HostOptions host;
    // Keeps the host's home below the test's work folder, so a run does not use the real home
    // folder.
    host.folders = tesselhost::HostFolders::underHome(options_.work / "home");
    tesselhost::HostSettings settings;
    settings.diffToolPath = fixtures::fakeDifftool().string();
    settings.sketchtoolLibPath = fixtures::graftwellLibrary().string();
    if (options_.autoGet) {
        settings.autoUpdateModified = options_.autoGet->autoUpdateModified;
        settings.autoDeleteRemoved = options_.autoGet->autoDeleteRemoved;
    }
    host.settings = settings;
    // A state given in the options replaces the one built above entirely, including the fetch
    // dates prepared for automatic download. The settings still apply.
    host.state = options_.state ? *options_.state : std::move(initial);
    host.beforeUploadRecordsForTesting = options_.beforeUploadRecords;
    const auto remote = *fundix::URL::parse("file://" + options_.origin.string());
    // The project is ignored, so any project resolves to this one origin. The address is captured
    // by value because it is a local of the constructor.
    host.repositoryURL = [remote](const tessel::GitProjectInfo&) { return std::optional<fundix::URL>(remote); };
    host.diffService = options_.diffService;
    host.commandTimeout = kHostWait;
    host_ = tesselhost::Host::make(std::move(host));
    host_->start();
}

SyncHost::~SyncHost() { host_->stop(); }

std::shared_ptr<store::RootStore<AppAction>> SyncHost::store() const { return host_->store(); }
AppState SyncHost::state() const { return host_->state(); }
void SyncHost::send(TesselAction action) { host_->send(std::move(action)); }
// Wraps the action twice, with the project id on the way, to make a root action; view() adds one
// more layer in front of this.
void SyncHost::sync(ProjectSyncAction action) { send(T::syncAction{SyncAction::projectSyncAction{project(), std::move(action)}}); }
void SyncHost::view(SyncViewAction action) { sync(P::syncViewAction{std::move(action)}); }

// Turns a failed fetch into false, so a test can expect the failure without catching anything
// itself.
bool SyncHost::fetch() {
    try {
        host_->fetch(project());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The result tells whether the host settled after the rescan, not whether the rescan found a
// change.
bool SyncHost::scan() {
    send(T::fsEventAction{FSEventAction::rescan{project()}});
    return settle();
}

bool SyncHost::waitUntil(const std::function<bool(const AppState&)>& done, std::chrono::seconds timeout) {
    return host_->waitUntil(done, timeout);
}

bool SyncHost::settle(std::chrono::seconds timeout) { return host_->settle(timeout); }

std::vector<tesselhost::Dialog> SyncHost::routings() const { return host_->dialogs(); }

// Translates positions into the dialog's id, using a single snapshot of the list. A position past
// the end returns false: with one dialog shown, 0 is accepted and 1 is not.
bool SyncHost::press(std::size_t routing, std::size_t button) {
    const auto shown = host_->dialogs();
    if (routing >= shown.size()) return false;
    return host_->answer(shown[routing].id, button);
}

std::vector<std::string> SyncHost::commits() const { return host_->commits(); }
void SyncHost::setOpenAndUnsavedFiles(std::vector<fundix::URL> urls) { host_->setOpenAndUnsavedFiles(std::move(urls)); }
void SyncHost::setAutoGetSettings(SyncHostOptions::AutoGet settings) {
    host_->setAutoDownload(settings.autoUpdateModified, settings.autoDeleteRemoved);
}

// Reports a fetch with the date the project record itself carries. A project without such a date
// sends nothing.
void SyncHost::markFetched() {
    auto updatedAt = state().tesselState.projects.at(project())->updatedAt;
    if (updatedAt) send(T::projectsAction{ProjectsAction::projectAction{project(), ProjectAction::fetched{updatedAt->date()}}});
}

std::shared_ptr<ravelin::Ravelin> SyncHost::repositoryManager() const { return host_->repositoryManager(); }
fs::path SyncHost::repositoryFolder() const { return host_->repositoryFolder(project()); }
const fs::path& SyncHost::projectFolder() const { return options_.projectFolder; }

std::optional<ProjectSyncModel> SyncHost::model() const {
    // The state comes back by value, so the models are kept in a local; an iterator into the
    // temporary would dangle after this statement.
    auto models = state().syncModel;
    auto it = models.find(project());
    if (it == models.end()) return std::nullopt;
    return it->second;
}

// Keeps the tail of the log in memory. The lock covers both writing and reading, as messages may
// arrive on other threads while a test reads the text.
class HostLog::Recorder final : public fundix::LoggerProtocol {
public:
    explicit Recorder(std::size_t limit) : limit_(limit) {}
    fundix::LogLevel level() const override { return fundix::LogLevel::info; }
    void write(fundix::LogLevel level, std::string_view message) override {
        std::lock_guard lock(mutex_);
        text_ += std::string(fundix::toString(level)) + " " + std::string(message) + "\n";
        // Trimmed in large steps, so that a long run does not move the text at every line.
        if (text_.size() > 2 * limit_) text_.erase(0, text_.size() - limit_);
    }
    // Between trims the buffer may hold up to twice the limit, so the excess is cut here: with a
    // limit of 100 and 150 bytes stored, the last 100 are returned. The cut counts bytes and may
    // fall inside a line.
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_.size() > limit_ ? text_.substr(text_.size() - limit_) : text_;
    }

private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::string text_;
};

// The logger in force is saved in the initialiser list, before the body replaces it.
HostLog::HostLog(std::size_t limit) : recorder_(std::make_shared<Recorder>(limit)), previous_(fundix::defaultLogger()) {
    fundix::setDefaultLogger(recorder_);
}

// Puts back the logger found at construction, so nested logs must end in the reverse order of
// their creation.
HostLog::~HostLog() { fundix::setDefaultLogger(previous_); }

std::string HostLog::text() const { return recorder_->text(); }

// Empty both when the project has no sync model and when the model has no such row, so a wait can
// poll it before the screen exists.
std::optional<SyncItemState> rowState(const AppState& state, const FileId& id) {
    auto model = state.syncModel.find(SyncHost::project());
    if (model == state.syncModel.end()) return std::nullopt;
    auto row = model->second->items.find(id);
    if (row == model->second->items.end()) return std::nullopt;
    return row->second->state;
}

// Looks the row up just as rowState does, with the same empty results.
std::optional<SyncItemSection> rowSection(const AppState& state, const FileId& id) {
    auto model = state.syncModel.find(SyncHost::project());
    if (model == state.syncModel.end()) return std::nullopt;
    auto row = model->second->items.find(id);
    if (row == model->second->items.end()) return std::nullopt;
    return row->second->section;
}

// Returns the first file that matches, or nothing when none does.
std::optional<FileId> fileAt(const AppState& state, const std::string& path) {
    for (const auto& [id, file] : state.tesselState.files) {
        // A local path takes precedence, and the recorded path counts just when there is none. A
        // file recorded as a.sketch but locally at b.sketch is found under b.sketch and not under
        // a.sketch.
        auto local = file->local().path();
        if ((local && local->text() == path) || (!local && file->path() && file->path()->text() == path)) return id;
    }
    return std::nullopt;
}

}  // namespace sync_host
