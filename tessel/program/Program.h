#pragma once
// The program `tessel`: one host over one home, and the commands that run on it. A command runs alone
// in its process, or, typed beside a running `tessel watch`, in the watch as its client's: on a thread
// of its own there, with its client's folder, output, dialogs and stop, so that one command's wait for
// its user holds up neither the watch nor the others.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <tesselhost/ClientService.h>
#include <tesselhost/Host.h>

#include "CommandLine.h"
#include "Terminal.h"

namespace tesselprogram {

enum Exit { done = 0, failed = 1, usage = 2, unanswered = 3 };

// The signal (SIGINT or SIGTERM) that asked this process to stop; 0 while none did.
extern std::atomic<int> stopSignal;

tesselhost::HostSettings readSettings(const tesselhost::HostFolders& folders);
std::string projectLine(const marbrel::AppState& state, const tessel::ProjectId& id);
std::vector<tessel::ProjectId> ownProjects(const marbrel::AppState& state);
// A failure as the program tells it: the host's own words as they stand, any other error in words
// with what to do next.
std::string failureLine(const fundix::Error& error);
// A document's changes, one line per change, as `diff` prints them.
void printChanges(std::ostream& out, const std::string& path, const tessel::_DocumentDiff& diff);

struct Command;

// The program: its home, its terminal, its host, and the commands that run on the host now.
struct Program {
    tesselhost::HostFolders folders;
    std::unique_ptr<TerminalConsole> terminal;
    std::shared_ptr<tesselhost::Host> host;
    std::atomic<bool> watching{false};
    bool onlyReports = false;  // the program's own command only shows what is: its run writes nothing

    // Held by the work that changes what the host holds: a turn of the watch, a command that is not
    // only reading. One at a time, as commands run alone; a command lets go of it while it waits for
    // its user, so that the watch and the other commands go on meanwhile.
    std::timed_mutex hostWork;
    std::atomic<int> commandsAtWork{0};  // clients' commands that hold `hostWork`

    // The commands that run now, by the origin of their dialogs (the program's own command's is the
    // host's own).
    std::mutex commandsMutex;
    std::map<tesselhost::DialogOrigin, Command*> commands;
    std::atomic<tesselhost::DialogOrigin> nextOrigin{tesselhost::hostsOwn + 1};

    // `run`: the run of the application begins (`started`: the folders are scanned and watched and
    // the documents' states worked out), and the command waits for it to settle. Commands that only
    // read what is stored skip it.
    void startHost(bool run = true);
    // The dialog goes to the command that caused it.
    std::optional<std::size_t> answer(const tesselhost::Dialog& dialog);
    // On the progress line of the command that waits for the work.
    void showProgress(const tesselhost::WorkProgress& progress);
    // A client's command, on its thread; its exit status.
    int runFor(tesselhost::ClientCommand& client);
};

// One command as it runs: what it writes and asks goes to its console, its relative paths are taken
// from its folder, its dialogs are its own, and it stops when its stop is asked for.
struct Command {
    Command(Program& program, Console& console, std::filesystem::path here, tesselhost::DialogOrigin origin, std::string name);
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    Program& program;
    std::shared_ptr<tesselhost::Host>& host;
    Console* console;
    std::filesystem::path here;  // the folder the command was typed in
    const tesselhost::DialogOrigin origin;
    std::string name;
    // For a client of the watch: the signal its client's stop forwarded, or the termination's when the
    // client went away; 0 while none. None: the process's own stop.
    std::function<int()> clientStop;
    bool stopTold = false;  // the stop was told: the wait for the work it cut short is not cut short too
    bool inWatch = false;   // the command is `watch`: its own dialogs nobody answers are told

    // The dialogs its console left unanswered.
    std::vector<tesselhost::Dialog> leftUnanswered;
    // The command uploads: a stop that comes once its commit is made still names the commit, which
    // the stop does not take back. The commit it named already, if any.
    bool uploading = false;
    std::string toldCommit;
    // What the host had made and taken up before the command began: a watch's host served others.
    std::size_t commitsBefore = 0;
    std::size_t takenUpBefore = 0;
    // The projects the command named: a stop ends their downloads after the document being written.
    std::set<tessel::ProjectId> projects;
    // The projects whose documents were still being looked at after their fetch (`watch`).
    std::set<tessel::ProjectId> awaitingDownload;

    std::ostream& out() { return console->out(); }
    std::ostream& err() { return console->err(); }
    std::filesystem::path absolute(const std::string& given) const { return given.empty() ? here : here / given; }
    bool forClient() const { return static_cast<bool>(clientStop); }
    // The signal that asked the command to stop; 0 while none did.
    int stopAsked() const;
    // The project a word names, noted as one the command works on.
    tessel::ProjectId projectNamed(const std::string& named);
    // Notes what the host made and took up so far, as the command begins.
    void begin();

    std::optional<std::size_t> answer(const tesselhost::Dialog& dialog);
    int reporting(const std::function<int()>& work);
    void stopOwnWork(int signal);
    int unansweredStatus();
    int run(const std::string& command, Arguments args);
    int perform(const std::string& command, Arguments& args);
    std::map<tessel::ProjectId, fundix::Error> fetchEach();
    // The automatic download of each project after its fetch; false when one failed (told). With
    // `wait`, each project's documents are waited for; without, a project whose documents are still
    // being looked at goes to `awaitingDownload`, for a later turn of `watch`.
    bool downloadAutomatically(const std::vector<tessel::ProjectId>& projects, bool wait);
    int settings(Arguments& args);
    int login(Arguments& args);
    int fetch(Arguments& args);
    int status(Arguments& args);
    int sync(Arguments& args);
    int resolve(Arguments& args);
    int branch(Arguments& args);
    int mergeBranch(Arguments& args);
    int diff(Arguments& args);
    int watch();
};

}  // namespace tesselprogram
