#pragma once
// Running the `tessel` program as a user would: a process per command over a home of its own, with a
// session bus and a throw-away Secret Service per person (two designers on one machine keep their
// sign-ins apart, as two users' sessions would), against the web service's stand-in and a bare
// repository made with stock git.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace webservice {
class WebService;
}

namespace program_support {

struct ProgramRun {
    int status = -1;  // the exit status; minus the signal's number when a signal ended it
    std::string out;
    std::string err;
    std::string text() const { return "status " + std::to_string(status) + "\n--- out\n" + out + "--- err\n" + err; }
};

// Runs `program` with `arguments`, the environment plus `environment`, `input` on standard input, in
// the folder `folder` (this process's own when empty).
ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment, const std::string& input = {},
                      const std::filesystem::path& folder = {});

// A program left running: its output is collected as it comes; `stop` ends it with SIGTERM. With
// `withInput` its standard input is a pipe kept open until `closeInput` (else /dev/null).
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, bool withInput = false);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    // The output so far.
    std::string out() const;
    std::string err() const;
    // Waits (bounded) until `done` holds for the output so far (standard output, standard error).
    bool waitForOutput(const std::function<bool(const std::string& out, const std::string& err)>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // Asks the program to end (SIGTERM, or `signal`; a suspended one is let go on to take it), waits
    // for it and gives what it did.
    ProgramRun stop(int signal = SIGTERM);
    // Sends `signal` and returns at once.
    void signal(int signal);
    // What it did once it ended on its own; none when it still runs after `timeout`.
    std::optional<ProgramRun> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Writes to its standard input; closes it.
    void input(const std::string& text);
    void closeInput();
    // Holds the program where it is (SIGSTOP; returns once it has stopped), as a program that runs but
    // answers nothing, and lets it go on (SIGCONT).
    void suspend();
    void resume();
    // The stacks of the program's threads as the debugger shows them, for a failure's message ("" when
    // the debugger cannot attach).
    std::string stacks() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    int pid_ = -1;
    int input_ = -1;
    std::thread reader_;
};

// A program run on a terminal of its own, in the foreground as a shell starts a command: it leads a
// session whose controlling terminal is a pseudo-terminal, with standard input, output and error on
// it. What it (or anything it starts) writes or asks there is collected; keys typed reach the
// terminal as a user's would, so Ctrl-C ("\x03") sends SIGINT to the whole foreground process group.
// Whatever is left of the group is killed with the object. Variables of this process whose names
// begin with one of `dropped` are not passed on.
class TerminalProgram {
public:
    TerminalProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment, const std::vector<std::string>& dropped = {});
    ~TerminalProgram();
    TerminalProgram(const TerminalProgram&) = delete;
    TerminalProgram& operator=(const TerminalProgram&) = delete;
    pid_t pid() const { return pid_; }
    // What the terminal showed so far.
    std::string shown() const;
    // Waits (bounded) until `done` holds for what the terminal showed.
    bool waitForShown(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    void type(const std::string& keys) const;
    // Waits (bounded) for the program's end: its status as `ProgramRun` gives it, none when it runs on.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(120));

private:
    struct State;
    std::shared_ptr<State> state_;
    int master_ = -1;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::thread reader_;
};

// Whether the machine has what a private session needs (a session bus and gnome-keyring).
bool privateSessionsAvailable();

// A session bus of its own with an unlocked keyring on it; ended with the object. With `socket` the
// bus listens there, so a session started again on the same folder and socket has the same address
// and the same keyring.
class PrivateSession {
public:
    explicit PrivateSession(const std::filesystem::path& folder, const std::filesystem::path& socket = {});
    ~PrivateSession();
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;
    const std::string& address() const { return address_; }

private:
    std::string address_;
    int busPid_ = -1;
};

// The build's programs.
std::filesystem::path tesselProgram();
std::filesystem::path testingBin();

// One designer: a home, a project folder, a session, and `tessel` run on them.
class Designer {
public:
    Designer(std::string name, const std::filesystem::path& root);
    const std::string& name() const { return name_; }
    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& folder() const { return folder_; }
    ProgramRun tessel(const std::vector<std::string>& arguments, const std::string& input = {}) const;
    // `tessel` run in the folder `folder`, as from a shell whose current folder it is.
    ProgramRun tesselIn(const std::filesystem::path& folder, const std::vector<std::string>& arguments) const;
    // The same with `environment` added to the program's.
    ProgramRun tesselWith(const std::map<std::string, std::string>& environment, const std::vector<std::string>& arguments) const;
    // The same, with a failure of the test when the program does not end with status 0.
    ProgramRun ok(const std::vector<std::string>& arguments, const std::string& input = {}) const;
    // `tessel` left running (`watch`), on the designer's home and session; `environment` added to its
    // own (a session bus given there wins).
    std::unique_ptr<RunningProgram> start(const std::vector<std::string>& arguments) const;
    std::unique_ptr<RunningProgram> startWith(const std::map<std::string, std::string>& environment,
                                              const std::vector<std::string>& arguments, bool withInput = false) const;
    // `tessel` on a terminal of its own, as the designer runs it from a shell.
    std::unique_ptr<TerminalProgram> onTerminal(const std::map<std::string, std::string>& environment,
                                                const std::vector<std::string>& arguments) const;
    // Points the designer's settings at the service and the stand-in tools; `authorities` (none: the
    // service's) is the "caFile".
    void setUp(const webservice::WebService& service, const std::filesystem::path& applications,
               const std::filesystem::path& authorities = {}) const;

private:
    std::string name_;
    std::filesystem::path home_;
    std::filesystem::path folder_;
    std::unique_ptr<PrivateSession> session_;
};

// The bytes of a file ("" when it cannot be read).
std::string fileText(const std::filesystem::path& file);
// Writes the sample document, made by the design editor, with its first layer's text and its box's fill.
void writeDocument(const std::filesystem::path& path, const std::string& title, const std::string& fill = "#ff0000");
// The end of the designer's log (the program's, kept in its home), for a failure's message: its last
// 30,000 characters, without the lines of fetches unless `withFetches` (a watch fetches every second).
std::string logTail(const std::filesystem::path& home, bool withFetches = false);
// The lines of the designer's log that hold every one of `texts`.
std::vector<std::string> logLines(const std::filesystem::path& home, const std::vector<std::string>& texts);
// A property of a layer of the document ("" when there is none).
std::string layerProperty(const std::filesystem::path& document, const std::string& layer, const std::string& property);

// A project shared by two designers: the service's data folder, the bare repository, the stand-in
// editor's application folder, and Ann and Ben signed in with the project "demo" added. A test
// without a Secret Service is skipped.
class TwoDesigners : public ::testing::Test {
protected:
    TwoDesigners();
    ~TwoDesigners() override;
    void SetUp() override;
    // Stock git on the bare repository.
    std::string git(const std::string& args) const;
    // The trailers of a commit of the bare repository as stock git reads them, one per line, sorted.
    std::string trailers(const std::string& commit) const;
    // Further projects of both designers (ids, each named as its id with a capital and on a bare
    // repository of its own, "<id>.git"), set by a fixture before `SetUp`; not added on this machine.
    std::vector<std::string> moreProjects;
    // Set by a fixture before `SetUp`: the address the service gives for "demo" (none: the bare
    // repository's path), the users' tokens at the Git host ("ann-git-token", "ben-git-token"), and an
    // authority the designers trust besides the service's.
    std::function<std::optional<std::string>()> originAddress;
    bool withGitTokens = false;
    bool addsProject = true;  // false: the designers only sign in
    std::filesystem::path extraAuthority;
    std::string annId, benId;

    testsupport::TempFolder root{"tessel-e2e"};
    std::filesystem::path origin = root / "origin.git";
    std::unique_ptr<webservice::WebService> service;
    std::unique_ptr<Designer> ann;
    std::unique_ptr<Designer> ben;
};

// Waits (bounded) until `done` holds, looking every 20 ms.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

// The commit hash in a program's "Uploaded commit <hash>" or "Merged in commit <hash>" line.
std::string commitIn(const ProgramRun& run);

}  // namespace program_support
