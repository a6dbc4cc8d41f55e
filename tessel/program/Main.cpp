// tessel: the command-line host of the system. Each command dispatches what the actions of the state
// core and the application layer already do, on one host over one home, and waits for the outcome.
#include <execinfo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <exception>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>

#include <cli/ChildProcesses.h>
#include <fundix/Coding.h>
#include <fundix/DispatchQueue.h>
#include <fundix/FileLogger.h>
#include <fundix/Log.h>
#include <fundix/MainBundle.h>
#include <fundix/OperationBodies.h>
#include <fundix/Text.h>
#include <marbrel/Config.h>
#include <ravelin/RepoOperation.h>
#include <tesselhost/ClientService.h>
#include <tesselhost/DocumentStatus.h>
#include <tesselhost/Host.h>
#include <tesselhost/StateFile.h>
#include <tesselhost/Wording.h>

#include "CommandLine.h"
#include "Terminal.h"
#include "ThroughWatch.h"

namespace tesselprogram {

namespace fs = std::filesystem;
using tesselhost::Host;
using tesselhost::HostError;

enum Exit { done = 0, failed = 1, usage = 2, unanswered = 3 };

// A crash leaves its stack on the standard error before the signal ends the process as it would have,
// so a failure seen once (in a test under load, on a user's machine) can be traced.
void reportFatalSignal(int signal) {
    static const char heading[] = "tessel: fatal signal, stack:\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, heading, sizeof heading - 1);
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
    cli::endChildProcesses();
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

void reportFatalSignals() {
    void* warm[1];
    ::backtrace(warm, 1);  // loads the unwinder now: the handler must not load a library
    static std::vector<char> stack(64 * 1024);
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    ::sigaltstack(&alternate, nullptr);  // a stack overflow is reported too
    struct sigaction action {};
    action.sa_handler = reportFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

// The last resort: a failure that no handler took (thrown on a thread of a library, or out of a
// destructor) is told in words before the program ends as a crash would.
[[noreturn]] void reportUnhandledFailure() {
    std::string text = "an unknown failure";
    if (auto current = std::current_exception()) {
        try {
            text = fundix::Error::from(current).description();
        } catch (...) {
        }
    }
    std::cerr << "tessel: the program ended on a failure nothing handled: " << text << std::endl;
    std::abort();
}

// The signal (SIGINT or SIGTERM) that asked the run to stop; 0 while none did. `watch` stops at its
// next turn; any other command at its next wait, after the document being written, and exits with
// 128 plus the signal's number. A second signal ends the run at once, and the tools it started first.
std::atomic<int> stopSignal{0};
std::atomic<bool> watching{false};
extern "C" void onSignal(int signal) {
    if (stopSignal.exchange(signal) == 0) return;
    cli::endChildProcesses();
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Holds the home's lock for the run: one tessel per home.
class HomeLock {
public:
    explicit HomeLock(const fs::path& file) {
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) throw HostError("Cannot open the lock " + file.string() + ": " + std::strerror(errno));
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            throw HostError("Another tessel runs on this home (" + file.parent_path().string() + "); wait for it to end");
    }
    ~HomeLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

// Clears what a killed run left in the working folders; only under the home's lock, which keeps every
// other run, and so every user of the folders, away.
void clearWorkFolders(const tesselhost::HostFolders& folders) { fundix::TemporaryDirectoryContext(folders.workFolders()).clear(); }

// A run's working folders end with the run, whichever way it ends, while it still holds the home's
// lock: an operation still held as the program ends (a diff kept for a row, work a stop cut short)
// would otherwise leave its folder to the next run. What was left is logged: every operation should
// have given its folders back by then.
class WorkFoldersClearedAtEnd {
public:
    explicit WorkFoldersClearedAtEnd(fs::path workFolders) : workFolders_(std::move(workFolders)) {}
    ~WorkFoldersClearedAtEnd() {
        try {
            // A cancelled operation finishes before its body has returned, and the body may still
            // write into its folder (or call a library the exit is about to tear down).
            if (!fundix::waitUntilOperationBodiesReturned(std::chrono::seconds(30)))
                fundix::log(fundix::LogLevel::warning, "An operation was still running as the run ended");
            std::error_code ec;
            std::size_t left = 0;
            std::string named;
            for (fs::directory_iterator it(workFolders_, ec), end; !ec && it != end; it.increment(ec)) {
                ++left;
                named += " " + it->path().filename().string();
                std::error_code listing;
                for (fs::directory_iterator in(it->path(), listing), last; !listing && in != last; in.increment(listing))
                    named += " [" + in->path().filename().string() + "]";
            }
            if (left)
                fundix::log(fundix::LogLevel::info,
                            std::to_string(left) + " working folder(s) still held as the run ended, cleared:" + named);
            fundix::TemporaryDirectoryContext(workFolders_).clear();
        } catch (...) {
            // The next run clears them at its start.
        }
    }
    WorkFoldersClearedAtEnd(const WorkFoldersClearedAtEnd&) = delete;
    WorkFoldersClearedAtEnd& operator=(const WorkFoldersClearedAtEnd&) = delete;

private:
    fs::path workFolders_;
};

std::shared_ptr<marbrel::Config<tesselhost::HostSettings>> settingsFile(const tesselhost::HostFolders& folders) {
    return marbrel::Config<tesselhost::HostSettings>::make(fundix::FilePath("settings.json"),
                                                          std::make_shared<fundix::FixedDirectoryContext>(folders.settings));
}

tesselhost::HostSettings readSettings(const tesselhost::HostFolders& folders) {
    if (!fs::exists(folders.settings / "settings.json")) return {};
    return settingsFile(folders)->read();
}

// The program's log, "tessel.log" in the state folder, moved aside at the settings' size limit so that
// weeks of `watch` keep it bounded. A settings file that does not read leaves the default limit.
std::shared_ptr<fundix::FileLogger> programLogger(const tesselhost::HostFolders& folders) {
    constexpr int keptLogs = 3;
    // Kept open, each line flushed: the program writes thousands of lines in a large upload.
    auto logger = std::make_shared<fundix::FileLogger>("tessel", folders.state, fundix::LogLevel::info, false, false);
    logger->flushEachLine();
    std::int64_t limit = tesselhost::HostSettings().logLimit;
    try {
        limit = readSettings(folders).logLimit;
    } catch (const std::exception&) {
    }
    logger->setRotation(static_cast<std::uintmax_t>(limit), keptLogs);
    return logger;
}

// Where our credential helper is: beside the program in a build, else where it is installed.
void findCredentialHelper() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    for (const auto& candidate : {self.parent_path().parent_path() / "git-credential-cofferkey" / "git-credential-cofferkey",
                                  self.parent_path().parent_path() / "libexec" / "tessel" / "git-credential-cofferkey"})
        if (fs::is_regular_file(candidate, ec)) return ravelin::GitCredentialHelper::setPath(candidate.string());
}

// "; did you mean fetchInterval?" for a misspelt setting's name, else nothing.
std::string settingSuggestion(const std::string& key) {
    const auto known = nearest(key, tesselhost::HostSettings::keys());
    return known ? "; did you mean " + *known + "?" : "";
}

std::string projectLine(const marbrel::AppState& state, const tessel::ProjectId& id) {
    const auto& project = state.tesselState.projects.at(id);
    std::string branch = "(switching)";
    if (const auto* branchId = project->branch.id())
        if (auto it = state.tesselState.branches.find(*branchId); it != state.tesselState.branches.end()) branch = it->second->name();
    return project->name + " [" + branch + "] " + (project->url ? project->url->path() : std::string("(no folder)")) + "  (" + id.rawValue + ")";
}

std::vector<tessel::ProjectId> ownProjects(const marbrel::AppState& state) {
    std::vector<tessel::ProjectId> out;
    if (!state.tesselState.user) return out;
    for (const auto& [id, project] : state.tesselState.projects)
        if (project->userId() == *state.tesselState.user) out.push_back(id);
    return out;
}

void printRows(std::ostream& out, const std::vector<tesselhost::SyncRow>& rows) {
    if (rows.empty()) out << "  up to date\n";
    for (const auto& row : rows)
        out << tesselhost::documentLine(row.notChecked ? "cannot be checked" : tesselhost::inWords(row.state), row.path, tesselcore::rawValue(row.state),
                                        row.error)
            << '\n';
}

// The documents the system passes over, after the others.
void printUnreadable(std::ostream& out, const Host& host, const tessel::ProjectId& project) {
    for (const auto& document : host.unreadableDocuments(project))
        out << tesselhost::documentLine(document.state, document.path, "unreadable", document.reason) << '\n';
}

// A failure as the program tells it: the host's own words as they stand, any other error in words
// with what to do next.
std::string failureLine(const fundix::Error& error) {
    if (error.is<HostError>()) return error.description();
    auto text = tesselhost::capitalized(tesselhost::inWords(error));
    if (!text.empty() && text.back() != '.') text += ".";
    if (auto step = tesselhost::nextStep(error, {}); !step.empty()) text += " " + step;
    return text;
}

// Runs `work`; a failure that is not already in the host's words is told as "<what> failed: ...",
// with the next step for the project named `project`.
template <class Work>
auto telling(const std::string& what, const std::string& project, Work&& work) {
    try {
        return work();
    } catch (const HostError&) {
        throw;
    } catch (const Usage&) {
        throw;
    } catch (const tesselhost::HostInterrupted&) {
        throw;
    } catch (...) {
        throw HostError(tesselhost::failureText(what, fundix::Error::current(), project));
    }
}

// "mine", "theirs", or a decisions file (a relative one taken from the folder `here`).
tesselhost::Resolution resolutionFrom(const std::string& text, const fs::path& here) {
    tesselhost::Resolution resolution;
    if (text == "mine") return resolution;
    if (text == "theirs") {
        resolution.kind = tesselhost::Resolution::Kind::theirs;
        return resolution;
    }
    std::ifstream in(here / text);
    if (!in) throw HostError("Cannot read the decisions file " + text);
    std::stringstream content;
    content << in.rdbuf();
    resolution.kind = tesselhost::Resolution::Kind::decisions;
    try {
        resolution.decisions = fundix::decodeFromString<tessel::ConflictMap>(content.str());
    } catch (const std::exception& error) {
        throw HostError("The decisions file " + text + " is not an object of change ids and decisions (\"local\", \"remote\"): " + error.what());
    }
    return resolution;
}

struct Program {
    tesselhost::HostFolders folders;
    // The program's own terminal, and where the command that runs now writes and asks: the terminal,
    // or a client's while a watch runs a command for it.
    std::unique_ptr<TerminalConsole> terminal;
    Console* console = nullptr;
    // The folder the command was typed in: relative paths of its arguments are taken from it.
    fs::path here;
    std::shared_ptr<Host> host;
    // The dialogs the command's console left unanswered, while a watch runs a command for a client.
    std::vector<tesselhost::Dialog> leftUnanswered;

    std::ostream& out() { return console->out(); }
    std::ostream& err() { return console->err(); }
    fs::path absolute(const std::string& given) const { return given.empty() ? here : here / given; }

    // `run`: the run of the application begins (`started`: the folders are scanned and watched and
    // the documents' states worked out), and the command waits for it to settle. Commands that only
    // read what is stored skip it.
    void startHost(bool run = true) {
        tesselhost::HostOptions options;
        options.folders = folders;
        options.warn = [this](const std::string& text) { terminal->err() << "tessel: " << text << '\n'; };
        options.answer = [this](const tesselhost::Dialog& dialog) { return answer(dialog); };
        options.interrupted = [] { return stopSignal != 0 && !watching; };
        options.onlyReports = onlyReports;
        host = Host::make(std::move(options));
        if (!run) return;
        host->checkProjectFolders();
        host->start();
        host->settle();
        // An upload that a killed run pushed is taken up before the command reads any state (the host
        // tells each one it takes up, here or later).
        host->recoverInterruptedUploads();
    }

    std::string commandName;  // the command that runs, for its usage errors
    bool onlyReports = false;  // the command only shows what is: its run writes nothing
    bool inWatch = false;  // the command is `watch`: its own dialogs nobody answers are told
    // The command uploads: a stop that comes once its commit is made still names the commit, which
    // the stop does not take back. The commit this run named already, if any.
    bool uploading = false;
    std::string toldCommit;

    std::optional<std::size_t> answer(const tesselhost::Dialog& dialog);
    int reporting(const std::function<int()>& work);
    int unansweredStatus();
    int run(const std::string& command, Arguments args);
    int perform(const std::string& command, Arguments& args);
    int runFor(tesselhost::ClientCommand& client);
    std::map<tessel::ProjectId, fundix::Error> fetchEach();
    // The automatic download of each project after its fetch; false when one failed (told). With
    // `wait`, each project's documents are waited for; without, a project whose documents are still
    // being looked at goes to `awaitingDownload`, for a later turn of `watch`.
    bool downloadAutomatically(const std::vector<tessel::ProjectId>& projects, bool wait);
    std::set<tessel::ProjectId> awaitingDownload;
    int login(Arguments& args);
    int status(Arguments& args);
    int sync(Arguments& args);
    int branch(Arguments& args);
    int mergeBranch(Arguments& args);
    int diff(Arguments& args);
    int watch();
};

int Program::login(Arguments& args) {
    auto user = args.value("--user");
    args.rest(0, 0);
    if (!user) user = console->readLine("Email: ", false);
    if (!user || user->empty()) throw args.usage("needs the user's e-mail");
    auto password = console->readLine("Password: ", true);
    if (!password) throw HostError("No password was given");
    telling("The sign-in", {}, [&] { host->signIn(*user, *password); });
    const auto state = host->state();
    const auto& account = state.tesselState.users.at(*state.tesselState.user)->account;
    out() << "Signed in as " << account.name.value_or(account.email) << " <" << account.email << ">\n";
    return done;
}

int Program::status(Arguments& args) {
    auto words = args.rest(0, 1);
    const auto state = host->state();
    std::vector<tessel::ProjectId> projects = words.empty() ? ownProjects(state) : std::vector{host->project(words[0])};
    if (projects.empty()) out() << "No project here: \"tessel add-project\" adds one\n";
    for (const auto& id : projects) {
        out() << projectLine(state, id) << '\n';
        if (auto problem = host->folderProblem(id)) {
            out() << "  " << *problem << '\n';
            continue;
        }
        for (const auto& document : tesselhost::documentStatus(state, id))
            out() << tesselhost::documentLine(tesselhost::inWords(document.state, document.badge), document.path,
                                                  document.state ? tessel::rawValue(*document.state) : tesseloverlay::rawValue(document.badge),
                                                  document.error)
                      << '\n';
        printUnreadable(out(), *host, id);
    }
    return done;
}

int Program::sync(Arguments& args) {
    const bool download = args.flag("--download");
    const auto comment = args.value("--upload");
    auto words = args.rest(1, 100000);
    const auto project = host->project(words[0]);
    console->progress("Opening the sync screen...");
    host->openSync(project);
    // The uploads of an earlier run that this run took up for the project, oldest first.
    std::vector<tesselhost::RecoveredUpload> earlier;
    auto readEarlier = [&] {
        earlier.clear();
        for (auto& upload : host->takenUpUploads())
            if (upload.project == project) earlier.push_back(std::move(upload));
    };
    readEarlier();
    // The last of them that changed the document at `path`, if any.
    auto tookUp = [&](const std::string& path) -> const tesselhost::RecoveredUpload* {
        for (auto upload = earlier.rbegin(); upload != earlier.rend(); ++upload)
            for (const auto& changed : upload->paths)
                if (fundix::textEquals(changed, path)) return &*upload;
        return nullptr;
    };
    const bool named = words.size() > 1;
    std::vector<tessel::FileId> rows;
    // Each named document in the folder, with its row unless an upload taken up left it none.
    std::vector<std::pair<std::string, std::optional<tessel::FileId>>> namedRows;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto path = host->documentPath(project, words[i]);
        try {
            rows.push_back(host->rowAt(project, words[i]));
            namedRows.emplace_back(path, rows.back());
        } catch (const HostError&) {
            if (!tookUp(path)) throw;
            namedRows.emplace_back(path, std::nullopt);
        }
    }
    auto bySection = [&](tesselcore::SyncItemSection section) {
        std::vector<tessel::FileId> out;
        for (const auto& row : host->syncRows(project))
            if (std::find(rows.begin(), rows.end(), row.id) != rows.end() && row.section == section) out.push_back(row.id);
        return out;
    };
    // The rows a download left with a teammate's change not brought down: the command fails and names them.
    std::vector<tesselhost::SyncRow> notDownloaded;
    if (download) {
        console->progress("Downloading...");
        auto chosen = named ? bySection(tesselcore::SyncItemSection::toDownload) : rows;
        if (!named || !chosen.empty()) host->download(project, chosen);
        for (const auto& row : host->syncRows(project))
            if ((!named || std::find(rows.begin(), rows.end(), row.id) != rows.end()) && tesselhost::keepsADownload(row))
                notDownloaded.push_back(row);
    }
    if (comment) {
        uploading = true;
        console->progress("Uploading...");
        // Run again after a run killed once its upload had reached the remote: that upload is this one,
        // and what was changed since (a named document saved again, one not named then) uploads on top.
        std::string commit;
        if (named) {
            auto chosen = bySection(tesselcore::SyncItemSection::toUpload);
            if (!chosen.empty()) commit = host->upload(project, *comment, chosen);
            readEarlier();
            // Each named document is uploaded by this run's commit or by an earlier upload taken up;
            // the run names those that are neither, and the commit that took each one.
            std::vector<std::string> notUploaded;
            std::string tookNamed;
            for (const auto& [path, row] : namedRows) {
                if (!commit.empty() && row && std::find(chosen.begin(), chosen.end(), *row) != chosen.end()) continue;
                if (const auto* with = tookUp(path)) {
                    if (!commit.empty()) err() << "tessel: " << path << " was uploaded in commit " << with->commit << " by an earlier run\n";
                    else if (tookNamed.empty()) tookNamed = with->commit;
                    else if (tookNamed != with->commit) err() << "tessel: " << path << " was uploaded in commit " << with->commit << '\n';
                    continue;
                }
                notUploaded.push_back(row ? host->whyNotUploaded(project, *row) : path + " has no changes to upload");
            }
            if (commit.empty()) commit = tookNamed;
            if (commit.empty()) {
                std::string list;
                for (const auto& line : notUploaded) list += (list.empty() ? "" : "; ") + line;
                throw HostError("None of the documents has changes to upload" + (list.empty() ? std::string() : ": " + list + "."));
            }
            console->progress("");
            out() << "Uploaded commit " << commit << '\n';
            toldCommit = commit;
            if (!notUploaded.empty()) {
                std::string list;
                for (const auto& line : notUploaded) list += (list.empty() ? "" : "; ") + line;
                throw HostError("Not uploaded: " + list);
            }
        } else {
            const auto pending = host->syncRows(project);
            const bool nothingLeft =
                std::none_of(pending.begin(), pending.end(), [](const auto& row) { return row.section == tesselcore::SyncItemSection::toUpload; });
            commit = !earlier.empty() && nothingLeft ? earlier.back().commit : host->upload(project, *comment);
            console->progress("");
            out() << "Uploaded commit " << commit << '\n';
            toldCommit = commit;
        }
    }
    console->progress("");
    // The closing list is of the folder as it is at the end, a save made during the run included.
    const auto closing = host->freshSyncRows(project);
    out() << projectLine(host->state(), project) << '\n';
    printRows(out(), closing);
    printUnreadable(out(), *host, project);
    if (notDownloaded.empty()) return done;
    err() << "tessel: " << tesselhost::notDownloadedText(host->state().tesselState.projects.at(project)->name, notDownloaded) << '\n';
    return failed;
}

int Program::branch(Arguments& args) {
    auto words = args.rest(2, 3);
    const auto project = host->project(words[0]);
    const auto& verb = words[1];
    if (verb == "list") {
        if (words.size() != 2) throw args.usage("list takes no name");
        const auto state = host->state();
        const auto& record = state.tesselState.projects.at(project);
        const auto* active = record->branch.id();
        for (const auto& [name, id] : record->branches) out() << (active && *active == id ? "* " : "  ") << name << '\n';
        return done;
    }
    if (words.size() != 3) throw args.usage(verb + " needs a name");
    if (verb == "create") {
        host->createBranch(project, words[2]);
        out() << "Created branch " << words[2] << '\n';
    } else if (verb == "switch") {
        console->progress("Switching...");
        const auto name = host->state().tesselState.projects.at(project)->name;
        telling("Switching to the branch " + words[2], name, [&] { host->switchBranch(project, words[2]); });
        host->settle();
        console->progress("");
        out() << "On branch " << words[2] << '\n';
    } else {
        throw args.usage("takes list, create or switch, not " + verb);
    }
    return done;
}

int Program::mergeBranch(Arguments& args) {
    const bool intoMain = args.flag("--into-main");
    const bool fromMain = args.flag("--from-main");
    const auto message = args.value("--message");
    const auto resolves = args.values("--resolve");
    for (const auto& given : resolves)
        if (const auto equals = given.find('='); equals == std::string::npos || equals == 0)
            throw args.usage("--resolve takes PATH=mine, PATH=theirs or PATH=FILE");
    auto words = args.rest(2, 2);
    if (intoMain == fromMain) throw args.usage("takes one of --into-main and --from-main");
    const auto project = host->project(words[0]);
    std::map<std::string, tesselhost::Resolution> resolutions;
    for (const auto& given : resolves) {
        const auto equals = given.find('=');
        resolutions.emplace(host->documentPath(project, given.substr(0, equals)), resolutionFrom(given.substr(equals + 1), here));
    }
    console->progress("Merging...");
    const auto commit = host->mergeBranch(project, words[1], intoMain, resolutions, message.value_or(""));
    console->progress("");
    if (commit.empty()) out() << "Nothing to merge: the branches are up to date\n";
    else out() << "Merged in commit " << commit << '\n';
    return done;
}

// A document's changes, one line per change: where it was made, whether it conflicts, the layer's name.
void printChanges(std::ostream& out, const std::string& path, const tessel::_DocumentDiff& diff) {
    out << path << ": " << (diff.mode == tessel::DiffMode::threeWay ? "changed on both sides" : "changed") << '\n';
    for (const auto& change : diff.changes()) {
        std::string where;
        if (diff.localLayers.contains(change)) where += "local";
        if (diff.remoteLayers.contains(change)) where += where.empty() ? "remote" : "+remote";
        const bool conflict = diff.conflicts.contains(change);
        std::string name;
        for (const auto* layers : {&diff.localLayers, &diff.remoteLayers, &diff.baseLayers})
            if (auto layer = layers->find(change); layer != layers->end() && name.empty())
                if (auto text = layer->second.value.find("name"); text != layer->second.value.end() && text->is_string()) name = text->get<std::string>();
        out << "  " << change << "  " << std::left << std::setw(14) << where << (conflict ? "conflict  " : "          ") << name << '\n';
    }
}

int Program::diff(Arguments& args) {
    const bool json = args.flag("--json");
    auto words = args.rest(2, 2);
    const auto project = host->project(words[0]);
    host->openSync(project);
    const auto id = host->rowAt(project, words[1]);
    const auto state = host->state();
    const auto& row = state.syncModel.at(project)->items.at(id);
    if (!row->diff) {
        out() << "No changes to show for " << words[1] << " (" << tesselhost::inWords(row->state) << ")\n";
        return done;
    }
    const auto& diff = **row->diff;
    if (json) {
        out() << fundix::encodeToString(diff, 2) << '\n';
        return done;
    }
    printChanges(out(), words[1], diff);
    return done;
}

int Program::watch() {
    watching = true;
    inWatch = true;
    // The file manager, the editor and the program's own commands are served while the folders are
    // watched; without the port the folders are still watched.
    std::shared_ptr<tesselhost::ClientService> clients;
    try {
        tesselhost::ClientServiceOptions options;
        options.portName = host->settings().machServer;
        options.say = [this](const std::string& line) { terminal->out() << line << std::endl; };
        options.command = [this](tesselhost::ClientCommand& client) { return runFor(client); };
        options.stopping = [] { return stopSignal != 0; };
        clients = tesselhost::ClientService::start(host, std::move(options));
    } catch (...) {
        terminal->err() << "tessel: " << failureLine(fundix::Error::current()) << '\n';
    }
    // The change inspector has no window here: what it is asked to show is printed as `diff` prints it.
    host->setInspectionListener([this](const tesselhost::Inspection& shown) {
        const char* why = shown.mode.as<marbrel::InspectMode::upload>()     ? "to upload"
                          : shown.mode.as<marbrel::InspectMode::download>() ? "to download"
                                                                            : "of a branch merge";
        auto& out = terminal->out();
        out << "Change inspector, " << why << ": ";
        printChanges(out, shown.path, *shown.diff);
        out << std::flush;
    });
    terminal->err() << "Watching the project folders; interrupt to stop\n";
    const auto interval = std::chrono::seconds(host->settings().fetchInterval);
    auto nextFetch = std::chrono::steady_clock::now();
    auto lastSave = std::chrono::steady_clock::now();
    std::string saved = tesselhost::stateText(host->state(), false);
    bool saveFailed = false;  // told once, until a save succeeds again
    while (!stopSignal) {
        if (std::chrono::steady_clock::now() >= nextFetch) {
            const auto failures = fetchEach();
            for (const auto& [id, error] : failures) terminal->err() << "tessel: " << error.description() << '\n';
            std::vector<tessel::ProjectId> fetched;
            for (const auto& id : ownProjects(host->state()))
                if (!failures.contains(id)) fetched.push_back(id);
            downloadAutomatically(fetched, false);
            nextFetch = std::chrono::steady_clock::now() + interval;
        } else if (!awaitingDownload.empty()) {
            // The projects whose documents were still being looked at after their fetch.
            const std::vector<tessel::ProjectId> again(awaitingDownload.begin(), awaitingDownload.end());
            awaitingDownload.clear();
            downloadAutomatically(again, false);
        }
        const auto turn = std::chrono::steady_clock::now();
        host->run([&] { return stopSignal != 0 || std::chrono::steady_clock::now() >= nextFetch ||
                               std::chrono::steady_clock::now() - lastSave >= std::chrono::seconds(2) ||
                               (!awaitingDownload.empty() && std::chrono::steady_clock::now() - turn >= std::chrono::milliseconds(250)) ||
                               (clients && clients->hasPendingWork()); });
        // What the clients asked for runs here, where the host's waits may run the main queue.
        if (clients && !stopSignal) clients->runPendingWork();
        // The state is written at most every two seconds, and only when it changed.
        if (std::chrono::steady_clock::now() - lastSave >= std::chrono::seconds(2)) {
            // A folder deleted or moved meanwhile is told, and one made again at its place followed.
            host->checkProjectFolders();
            auto text = tesselhost::stateText(host->state(), false);
            if (text != saved) {
                // A state that cannot be written now is written at the next turn; the watch goes on.
                try {
                    host->save();
                    saved = std::move(text);
                    saveFailed = false;
                } catch (...) {
                    if (!saveFailed) terminal->err() << "tessel: " << failureLine(fundix::Error::current()) << '\n';
                    saveFailed = true;
                }
            }
            lastSave = std::chrono::steady_clock::now();
        }
    }
    terminal->err() << "Stopping\n";
    // A tool still at work for a client's request is not waited for to its end.
    cli::endChildProcesses();
    host->setInspectionListener(nullptr);
    if (clients) clients->stop();
    return done;
}

// A dialog goes to whoever caused it and can ask its user: the client whose command runs now, else
// this program's terminal (or its --answer and --yes). Where nobody can answer, what the dialog would
// have done is not done, and the watch says why.
std::optional<std::size_t> Program::answer(const tesselhost::Dialog& dialog) {
    const bool forClient = console != terminal.get();
    auto pressed = console->ask(dialog);
    if (pressed || dialog.buttons.empty()) return pressed;
    if (forClient) {
        leftUnanswered.push_back(dialog);
        terminal->out() << "Not done: \"" << dialog.title << "\" was left unanswered by the command line that caused it" << std::endl;
    } else if (inWatch) {
        terminal->out() << "Not done: \"" << dialog.title << "\" waits for an answer that nobody can give here "
                        << "(the watch has no terminal, and no --answer or --yes answers it)" << std::endl;
    }
    return pressed;
}

// Where a client's command writes: its output in packets, a line at a time and at each flush.
class ClientStream : public std::streambuf {
public:
    ClientStream(tesselhost::ClientCommand& client, bool error) : client_(client), error_(error) {}

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        pending_.push_back(static_cast<char>(c));
        if (c == '\n') send();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        pending_.append(text, static_cast<std::size_t>(size));
        if (std::memchr(text, '\n', static_cast<std::size_t>(size))) send();
        return size;
    }
    int sync() override {
        send();
        return 0;
    }

private:
    void send() {
        if (!pending_.empty()) client_.write(error_, pending_);
        pending_.clear();
    }
    tesselhost::ClientCommand& client_;
    bool error_;
    std::string pending_;
};

// The console of a client whose command runs in the watch: what the command writes, shows and asks
// goes to the client, which prints, shows and asks it as the command would on its own terminal.
class ClientConsole : public Console {
public:
    explicit ClientConsole(tesselhost::ClientCommand& client)
        : client_(client), outBuffer_(client, false), errBuffer_(client, true), out_(&outBuffer_), err_(&errBuffer_) {}
    ~ClientConsole() override { flush(); }
    std::ostream& out() override {
        err_.flush();
        return out_;
    }
    std::ostream& err() override {
        out_.flush();
        return err_;
    }
    void progress(const std::string& text) override {
        flush();
        client_.progress(text);
    }
    std::optional<std::size_t> ask(const tesselhost::Dialog& dialog) override {
        flush();
        return client_.ask(dialog);
    }
    std::optional<std::string> readLine(const std::string& prompt, bool secret) override {
        flush();
        return client_.readLine(prompt, secret);
    }
    void flush() {
        out_.flush();
        err_.flush();
    }

private:
    tesselhost::ClientCommand& client_;
    ClientStream outBuffer_, errBuffer_;
    std::ostream out_, err_;
};

// A command a client asked the watch to run: the same code as on the command line, with the client's
// current folder, output and dialogs, so it ends with the words and the exit status it would have
// had on its own.
int Program::runFor(tesselhost::ClientCommand& client) {
    ClientConsole remote(client);
    console = &remote;
    const auto ownFolder = here;
    here = client.folder();
    host->setCurrentFolder(here);
    leftUnanswered.clear();
    const auto& words = client.words();
    const int status = reporting([&] {
        if (words.front() == "watch") throw HostError("A watch serves this home already");
        commandName = words.front();
        Arguments args(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
        // As a command's own run does once it started: what is under way settles first.
        host->settle();
        int result = perform(words.front(), args);
        host->settle();
        return leftUnanswered.empty() ? result : unansweredStatus();
    });
    remote.flush();
    host->setCurrentFolder(std::nullopt);
    here = ownFolder;
    console = terminal.get();
    return status;
}

// The dialogs the command left unanswered, told, and the status that says so.
int Program::unansweredStatus() {
    console->progress("");
    for (const auto& dialog : leftUnanswered) err() << "tessel: a dialog was left unanswered: " << describe(dialog) << '\n';
    return unanswered;
}

// Runs `work` (a command) and gives its exit status. A failure is told in words whatever was thrown
// (the host's and the libraries' errors, the standard library's, anything else), and a dialog that
// the failed command left unanswered says so by the status.
int Program::reporting(const std::function<int()>& work) {
    try {
        return work();
    } catch (const Usage& error) {
        console->progress("");
        err() << usageMessage(error.command.empty() ? Usage(error.what(), commandName) : error);
        return usage;
    } catch (...) {
        try {
            console->progress("");
            if (const int signal = stopSignal; signal != 0 && console == terminal.get()) {
                // Whatever the stop cut short (a wait, or a failure it caused) ends the run as stopped.
                err() << "tessel: stopped by " << (signal == SIGINT ? "an interrupt" : "a termination")
                      << "; what was done is kept, and the command run again goes on from there\n";
                if (host) host->interrupt();
                // An upload under way ends before the host stops: its commit, once made, is named (run
                // again, the command finds nothing left to upload).
                if (const auto made = host && uploading ? host->commits() : std::vector<std::string>(); !made.empty() && made.back() != toldCommit)
                    out() << "Uploaded commit " << made.back() << '\n';
                return 128 + signal;
            }
            err() << "tessel: " << failureLine(fundix::Error::current()) << '\n';
            if (console == terminal.get() && host) {
                leftUnanswered = host->unansweredDialogs();
                host->stop();
            }
            return leftUnanswered.empty() ? failed : unansweredStatus();
        } catch (...) {
            err() << "tessel: the command failed, and so did telling why: " << fundix::Error::current().description() << '\n';
            return failed;
        }
    }
}

// Fetches every project of the signed-in user; each failure names its project.
std::map<tessel::ProjectId, fundix::Error> Program::fetchEach() {
    std::map<tessel::ProjectId, fundix::Error> failures;
    const auto state = host->state();
    for (const auto& id : ownProjects(state)) {
        const auto& name = state.tesselState.projects.at(id)->name;
        try {
            host->fetch(id);
        } catch (const tesselhost::HostInterrupted&) {
            throw;
        } catch (...) {
            const auto error = fundix::Error::current();
            fundix::log(error, "Fetching " + name);
            failures.emplace(id, HostError(tesselhost::failureText("Fetching " + name, error, name)));
        }
    }
    return failures;
}

// The automatic download after a fetch; each failure is told with its project. False when one failed.
bool Program::downloadAutomatically(const std::vector<tessel::ProjectId>& projects, bool wait) {
    bool all = true;
    for (const auto& id : projects) {
        try {
            if (!host->downloadAutomatically(id, wait)) awaitingDownload.insert(id);
        } catch (const tesselhost::HostInterrupted&) {
            throw;
        } catch (...) {
            const auto error = fundix::Error::current();
            const auto name = host->state().tesselState.projects.at(id)->name;
            fundix::log(error, "The automatic download of " + name);
            // The host's own words name what was not written; any other failure is the download's.
            err() << "tessel: " << (error.is<HostError>() ? error.description() : tesselhost::failureText("The automatic download of " + name, error, name))
                  << '\n';
            all = false;
        }
    }
    return all;
}

int Program::run(const std::string& command, Arguments args) {
    commandName = command;
    if (command != "settings") startHost(command != "state");
    const int result = perform(command, args);
    if (!host) return result;
    // A stop asked for while the last work of the command ended (the documents an automatic download
    // puts in place after a fetch, say) ends the run as stopped, what was written kept, even when no
    // wait was left to see it. `watch` ends by a stop.
    auto stopIfAsked = [&] {
        if (stopSignal != 0 && command != "watch") throw tesselhost::HostInterrupted();
    };
    host->settle();
    stopIfAsked();
    leftUnanswered = host->unansweredDialogs();
    host->stop();
    stopIfAsked();
    return leftUnanswered.empty() ? result : unansweredStatus();
}

// The command itself, on a host that runs (none for "settings").
int Program::perform(const std::string& command, Arguments& args) {
    if (command == "settings") {
        auto words = args.rest(0, 2);
        auto settings = readSettings(folders);
        if (words.empty()) {
            for (const auto& key : tesselhost::HostSettings::keys()) out() << key << " = " << *settings.get(key) << '\n';
            return done;
        }
        if (words.size() == 1) {
            auto value = settings.get(words[0]);
            if (!value) throw args.usage("there is no setting " + words[0] + settingSuggestion(words[0]));
            out() << *value << '\n';
            return done;
        }
        if (!settings.get(words[0])) throw args.usage("there is no setting " + words[0] + settingSuggestion(words[0]));
        try {
            settings.set(words[0], words[1]);
        } catch (const std::invalid_argument& error) {
            throw args.usage(error.what());
        }
        settingsFile(folders)->saveSync(settings);
        // The watch took its settings as it started.
        if (console != terminal.get()) err() << "tessel: the running watch takes the new value when it starts again\n";
        return done;
    }

    int result = done;
    if (command == "login") {
        result = login(args);
    } else if (command == "logout") {
        const bool deleteData = args.flag("--delete-data");
        args.rest(0, 0);
        host->signOut(deleteData);
        out() << "Signed out\n";
    } else if (command == "projects") {
        args.rest(0, 0);
        const auto state = host->state();
        for (const auto& remote : telling("Listing the projects", {}, [&] { return host->remoteProjects(); })) {
            std::string here;
            for (const auto& id : ownProjects(state))
                if (const auto& local = state.tesselState.projects.at(id); local->remoteId() == remote.id)
                    here = local->url ? local->url->path() : std::string("a missing folder");
            out() << remote.id.rawValue << "  " << remote.name << (here.empty() ? "" : "  (in " + here + ")") << '\n';
        }
    } else if (command == "add-project") {
        auto words = args.rest(2, 2);
        console->progress("Adding and fetching the project...");
        const auto id = telling("Adding the project", {}, [&] { return host->addProject(tessel::RemoteProjectId(words[0]), absolute(words[1])); });
        // The project's first fetch is a fetch as any: its automatic download follows.
        if (!downloadAutomatically({id}, true)) result = failed;
        host->settle();
        console->progress("");
        out() << "Added " << projectLine(host->state(), id) << '\n';
    } else if (command == "move-project") {
        auto words = args.rest(2, 2);
        const auto id = host->project(words[0]);
        host->moveProject(id, absolute(words[1]));
        out() << "Moved " << projectLine(host->state(), id) << '\n';
    } else if (command == "remove-project") {
        auto words = args.rest(1, 1);
        const auto id = host->project(words[0]);
        const auto name = host->state().tesselState.projects.at(id)->name;
        host->removeProject(id);
        out() << "Removed " << name << " from this machine; its folder keeps the documents and the remote keeps the project\n";
    } else if (command == "fetch") {
        auto words = args.rest(0, 1);
        std::vector<tessel::ProjectId> fetched;
        if (words.empty()) {
            console->progress("Fetching...");
            const auto failures = fetchEach();
            console->progress("");
            for (const auto& [id, error] : failures) err() << "tessel: " << error.description() << '\n';
            if (!failures.empty()) result = failed;
            for (const auto& id : ownProjects(host->state()))
                if (!failures.contains(id)) fetched.push_back(id);
        } else {
            const auto id = host->project(words[0]);
            const auto name = host->state().tesselState.projects.at(id)->name;
            console->progress("Fetching " + name + "...");
            telling("Fetching " + name, name, [&] { host->fetch(id); });
            console->progress("");
            fetched = {id};
        }
        if (!downloadAutomatically(fetched, true)) result = failed;
        host->settle();
        const auto state = host->state();
        for (const auto& id : fetched) out() << "Fetched " << projectLine(state, id) << '\n';
    } else if (command == "status") {
        result = status(args);
    } else if (command == "sync") {
        result = sync(args);
    } else if (command == "resolve") {
        const bool mine = args.flag("--mine");
        const bool theirs = args.flag("--theirs");
        const auto decisions = args.value("--decisions");
        auto words = args.rest(2, 2);
        if (int(mine) + int(theirs) + int(decisions.has_value()) != 1) throw args.usage("takes one of --mine, --theirs and --decisions");
        const auto project = host->project(words[0]);
        host->openSync(project);
        const auto row = host->rowAt(project, words[1]);
        const auto kept = host->resolve(project, row, resolutionFrom(mine ? "mine" : theirs ? "theirs" : *decisions, here));
        if (kept)
            out() << "Resolved " << words[1] << ": it is your teammate's version; yours is kept beside it as " << *kept
                  << ", which \"tessel sync " << words[0] << " --upload COMMENT\" uploads as a new document\n";
        else
            out() << "Resolved " << words[1] << "; \"tessel sync " << words[0] << " --upload COMMENT\" uploads it\n";
    } else if (command == "branch") {
        result = branch(args);
    } else if (command == "merge-branch") {
        result = mergeBranch(args);
    } else if (command == "diff") {
        result = diff(args);
    } else if (command == "state") {
        const bool full = args.flag("--full");
        args.rest(0, 0);
        out() << tesselhost::stateText(host->state(), full, 2) << '\n';
    } else if (command == "watch") {
        args.rest(0, 0);
        result = watch();
    } else {
        throw unknownCommand(command);
    }
    return result;
}

int main(int argc, char** argv) {
    reportFatalSignals();
    std::set_terminate(reportUnhandledFailure);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // However the program leaves, the tools it started do not outlive it.
    std::atexit([] { cli::endChildProcesses(); });
    std::vector<std::string> words(argv + 1, argv + argc);
    std::optional<fs::path> home;
    std::vector<std::string> answers;
    bool yes = false;
    std::size_t i = 0;
    // The program's own options, the command and its options are checked before anything runs: a
    // misspelt word costs no start of the host, and its nearest spelling is named.
    try {
        for (; i < words.size() && words[i].rfind("--", 0) == 0 && words[i] != "--"; ++i) {
            const auto& option = words[i];
            if (option == "--help") {
                std::cout << usagePage();
                return done;
            }
            if (option == "--version") {
                std::cout << "tessel " << TESSEL_VERSION << '\n';
                return done;
            }
            if (option == "--yes") {
                yes = true;
            } else if (option == "--home" || option == "--answer") {
                if (i + 1 == words.size()) throw Usage(option + " needs a value");
                (option == "--home" ? (void)(home = fs::absolute(words[i + 1])) : answers.push_back(words[i + 1]));
                ++i;
            } else {
                const auto suggestion = nearest(option, {"--home", "--answer", "--yes", "--help", "--version"});
                throw Usage("unknown option " + option + (suggestion ? "; did you mean " + *suggestion + "?" : ""));
            }
        }
        if (i < words.size() && words[i] == "--") ++i;
        if (i == words.size()) {
            std::cerr << "tessel: no command\n\n" << usagePage();
            return usage;
        }
        const auto* spec = findCommand(words[i]);
        if (!spec) throw unknownCommand(words[i]);
        const std::vector<std::string> arguments(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
        if (checkCommand(*spec, arguments)) {
            std::cout << commandHelp(*spec);
            return done;
        }
        if (spec->name == "help") {
            if (arguments.empty()) {
                std::cout << usagePage();
                return done;
            }
            const auto* asked = findCommand(arguments.front());
            if (!asked) throw unknownCommand(arguments.front(), "help");
            std::cout << commandHelp(*asked);
            return done;
        }
    } catch (const Usage& error) {
        std::cerr << usageMessage(error);
        return usage;
    }
    const std::string command = words[i];
    const std::vector<std::string> commandWords(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());

    // Declared before the program, so they end after it: its host and the operations it holds end
    // first, then the working folders are cleared, then the home is let go.
    std::optional<HomeLock> lock;
    std::optional<WorkFoldersClearedAtEnd> clearedAtEnd;
    Program program;
    program.terminal = std::make_unique<TerminalConsole>(std::move(answers), yes);
    program.console = program.terminal.get();
    return program.reporting([&] {
        program.folders = home ? tesselhost::HostFolders::underHome(*home) : tesselhost::HostFolders::fromEnvironment();
        // Every part of the system that reads the XDG folders uses this home.
        program.folders.exportToEnvironment();
        program.folders.create();
        std::error_code noFolder;
        program.here = fs::current_path(noFolder);
        try {
            lock.emplace(program.folders.lockFile());
        } catch (const HostError&) {
            // A watch holds the home: the command runs in it, as its client.
            std::optional<int> status;
            try {
                if (!noFolder) status = runThroughWatch(readSettings(program.folders).machServer, program.folders.state, program.here, commandWords, *program.terminal);
            } catch (const std::exception&) {
                // Settings that cannot be read name no port: the home's lock says why the command cannot run.
            }
            if (status) return *status;
            throw;
        }
        clearWorkFolders(program.folders);
        clearedAtEnd.emplace(program.folders.workFolders());
        fundix::setDefaultLogger(programLogger(program.folders));
        fundix::MainBundle::set(fundix::BundleIdentity{TESSEL_APPLICATION_ID, TESSEL_VERSION, "1"});
        fundix::MainExecutor::adoptCurrentThread();
        findCredentialHelper();
        program.onlyReports = tesselprogram::onlyReports(commandWords);
        return program.run(command, Arguments(command, std::vector<std::string>(commandWords.begin() + 1, commandWords.end())));
    });
}

}  // namespace tesselprogram

int main(int argc, char** argv) {
    const int status = tesselprogram::main(argc, argv);
    // The tools still running end, and their runs are handed over, before the program's end destroys
    // what handing them over reads.
    cli::endChildProcesses();
    cli::waitForSupervisedRuns(std::chrono::seconds(10));
    return status;
}
