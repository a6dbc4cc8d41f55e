// `tessel watch`: the folders followed, fetches and automatic downloads at their times, the state saved,
// and the port served to the file manager, the editor and the program's own commands typed beside it.
// Each such command runs on a thread of its own, with its client's folder, output, dialogs and stop.
#include <cstring>

#include <cli/ChildProcesses.h>
#include <fundix/Log.h>
#include <tesselhost/StateFile.h>

#include "Program.h"

namespace tesselprogram {

using tesselhost::HostError;

namespace {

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

// A client's command's hold of the host's work: taken for a command that changes what the host
// holds, let go of while the command's user is asked. While it is held the watch's own turns wait.
class WorkHold {
public:
    explicit WorkHold(Program& program) : program_(program) {}
    ~WorkHold() { letGo(); }
    WorkHold(const WorkHold&) = delete;
    WorkHold& operator=(const WorkHold&) = delete;
    // Waits for the work under way; false when the command was asked to stop meanwhile.
    bool take(Console& console, const std::function<bool()>& stopped) {
        ++program_.commandsAtWork;  // the watch starts no new turn meanwhile
        // A wait long enough to notice is shown.
        if (!program_.hostWork.try_lock_for(std::chrono::seconds(1))) {
            console.progress("Waiting for the watch's work under way...");
            while (!program_.hostWork.try_lock_for(std::chrono::milliseconds(100)))
                if (stopped()) {
                    --program_.commandsAtWork;
                    return false;
                }
            console.progress("");
        }
        held_ = true;
        return true;
    }
    bool held() const { return held_; }
    void letGo() {
        if (!held_) return;
        held_ = false;
        program_.hostWork.unlock();
        --program_.commandsAtWork;
    }
    void takeBack() {
        ++program_.commandsAtWork;
        program_.hostWork.lock();
        held_ = true;
    }

private:
    Program& program_;
    bool held_ = false;
};

// The console of a client whose command runs in the watch: what the command writes, shows and asks
// goes to the client, which prints, shows and asks it as the command would on its own terminal. While
// the client's user is asked, the command lets go of the host's work.
class ClientConsole : public Console {
public:
    ClientConsole(tesselhost::ClientCommand& client, WorkHold& hold)
        : client_(client), hold_(hold), outBuffer_(client, false), errBuffer_(client, true), out_(&outBuffer_), err_(&errBuffer_) {}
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
        Released released(hold_);
        return client_.ask(dialog);
    }
    std::optional<std::string> readLine(const std::string& prompt, bool secret) override {
        flush();
        Released released(hold_);
        return client_.readLine(prompt, secret);
    }
    void flush() {
        out_.flush();
        err_.flush();
    }

private:
    // Lets go of the host's work while it lives, when the command holds it.
    struct Released {
        explicit Released(WorkHold& hold) : hold_(hold), held_(hold.held()) { hold_.letGo(); }
        ~Released() {
            if (held_) hold_.takeBack();
        }
        WorkHold& hold_;
        bool held_;
    };
    tesselhost::ClientCommand& client_;
    WorkHold& hold_;
    ClientStream outBuffer_, errBuffer_;
    std::ostream out_, err_;
};

}  // namespace

int Command::watch() {
    program.watching = true;
    inWatch = true;
    // The watch's own work shows no progress line: its terminal tells what happened.
    tesselhost::CommandScope scope(*host, {tesselhost::hostsOwn, std::nullopt, nullptr, false});
    // The file manager, the editor and the program's own commands are served while the folders are
    // watched; without the port the folders are still watched.
    std::shared_ptr<tesselhost::ClientService> clients;
    try {
        tesselhost::ClientServiceOptions options;
        options.portName = host->settings().portName(program.folders);
        options.say = [this](const std::string& line) { program.terminal->out() << line << std::endl; };
        options.command = [this](tesselhost::ClientCommand& client) { return program.runFor(client); };
        options.stopping = [] { return stopSignal != 0; };
        clients = tesselhost::ClientService::start(host, std::move(options));
    } catch (...) {
        err() << "tessel: " << failureLine(fundix::Error::current()) << '\n';
    }
    // The change inspector has no window here: what it is asked to show is printed as `diff` prints it.
    host->setInspectionListener([this](const tesselhost::Inspection& shown) {
        const char* why = shown.mode.as<marbrel::InspectMode::upload>()     ? "to upload"
                          : shown.mode.as<marbrel::InspectMode::download>() ? "to download"
                                                                            : "of a branch merge";
        auto& out = program.terminal->out();
        out << "Change inspector, " << why << ": ";
        printChanges(out, shown.path, *shown.diff);
        out << std::flush;
    });
    err() << "Watching the project folders; interrupt to stop\n";
    const auto interval = std::chrono::seconds(host->settings().fetchInterval);
    auto nextFetch = std::chrono::steady_clock::now();
    auto lastSave = std::chrono::steady_clock::now();
    std::string saved = tesselhost::stateText(host->state(), false);
    bool saveFailed = false;  // told once, until a save succeeds again
    // The watch's own work waits while a client's command changes what the host holds; the main queue
    // runs meanwhile, and the state is saved.
    auto clientsAtWork = [&] { return program.commandsAtWork > 0; };
    while (!stopSignal) {
        if (std::unique_lock turn(program.hostWork, std::try_to_lock); turn.owns_lock()) {
            if (std::chrono::steady_clock::now() >= nextFetch) {
                const auto failures = fetchEach();
                for (const auto& [id, error] : failures) err() << "tessel: " << error.description() << '\n';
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
            // What the file manager and the editor asked for runs here, where the host's waits may
            // run the main queue.
            if (clients && !stopSignal) clients->runPendingWork();
        }
        const auto turn = std::chrono::steady_clock::now();
        host->run([&] {
            const auto now = std::chrono::steady_clock::now();
            return stopSignal != 0 || now - lastSave >= std::chrono::seconds(2) ||
                   (!clientsAtWork() && (now >= nextFetch || (!awaitingDownload.empty() && now - turn >= std::chrono::milliseconds(250)) ||
                                         (clients && clients->hasPendingWork())));
        });
        // The state is written at most every two seconds, and only when it changed.
        if (std::chrono::steady_clock::now() - lastSave >= std::chrono::seconds(2)) {
            // A folder deleted or moved meanwhile is told, and one made again at its place followed
            // (at the next turn when a client's command works meanwhile).
            if (std::unique_lock check(program.hostWork, std::try_to_lock); check.owns_lock()) host->checkProjectFolders();
            auto text = tesselhost::stateText(host->state(), false);
            if (text != saved) {
                // A state that cannot be written now is written at the next turn; the watch goes on.
                try {
                    host->save();
                    saved = std::move(text);
                    saveFailed = false;
                } catch (...) {
                    if (!saveFailed) err() << "tessel: " << failureLine(fundix::Error::current()) << '\n';
                    saveFailed = true;
                }
            }
            lastSave = std::chrono::steady_clock::now();
        }
    }
    err() << "Stopping\n";
    host->setInspectionListener(nullptr);
    if (clients) {
        // The clients' commands stop as a termination stops them, and are waited for, the main queue
        // running meanwhile; a tool still at work for one is not waited for to its end.
        clients->stopCommands();
        cli::endChildProcesses();
        host->run([&] { return !clients->runsCommands(); });
        clients->stop();
    }
    return done;
}

std::optional<std::size_t> Program::answer(const tesselhost::Dialog& dialog) {
    Command* command = nullptr;
    {
        std::lock_guard lock(commandsMutex);
        if (auto found = commands.find(dialog.origin); found != commands.end()) command = found->second;
    }
    return command ? command->answer(dialog) : std::nullopt;
}

// A dialog is asked where the command that caused it was typed: its client's terminal, or this
// program's (or its --answer and --yes) for its own command and for what the file manager and the
// editor asked the watch for. Where nobody can answer, what the dialog would have done is not done,
// and the watch says why.
std::optional<std::size_t> Command::answer(const tesselhost::Dialog& dialog) {
    auto pressed = console->ask(dialog);
    if (pressed || dialog.buttons.empty()) return pressed;
    if (forClient()) {
        leftUnanswered.push_back(dialog);
        program.terminal->out() << "Not done: \"" << dialog.title << "\" was left unanswered by the command line that caused it" << std::endl;
    } else if (inWatch) {
        program.terminal->out() << "Not done: \"" << dialog.title << "\" waits for an answer that nobody can give here "
                                << "(the watch has no terminal, and no --answer or --yes answers it)" << std::endl;
    }
    return pressed;
}

// A command a client asked the watch to run: the same code as on the command line, with the client's
// current folder, output, dialogs and stop, so it ends with the words and the exit status it would
// have had on its own. A command that only reads answers from the state as it stands; any other waits
// for the work under way and holds the host's work while it runs, but for its user's answers.
int Program::runFor(tesselhost::ClientCommand& client) {
    WorkHold hold(*this);
    ClientConsole remote(client, hold);
    const auto& words = client.words();
    Command command(*this, remote, client.folder(), nextOrigin++, words.front());
    command.clientStop = [&client] { return client.stopSignal(); };
    tesselhost::CommandScope scope(*host, {command.origin, client.folder(), [&] { return command.stopAsked() != 0 && !command.stopTold; }});
    const int status = command.reporting([&] {
        if (words.front() == "watch") throw HostError("A watch serves this home already");
        // Checked as the command line checks it: the client may be of another version.
        const auto* spec = findCommand(words.front());
        if (!spec) throw unknownCommand(words.front());
        const std::vector<std::string> arguments(words.begin() + 1, words.end());
        if (checkCommand(*spec, arguments)) {
            command.out() << commandHelp(*spec);
            return static_cast<int>(done);
        }
        const bool reading = readsOnly(words);
        if (!reading) {
            if (!hold.take(remote, [&] { return command.stopAsked() != 0; })) throw tesselhost::HostInterrupted();
            // As a command's own run does once it started: what is under way settles first.
            host->settle();
        }
        command.begin();
        Arguments args(words.front(), arguments);
        int result = command.perform(words.front(), args);
        if (!reading) host->settle();
        // A stop asked for as the command's last work ended ends it as stopped, as alone.
        if (command.stopAsked()) throw tesselhost::HostInterrupted();
        command.leftUnanswered = host->unansweredDialogs(command.origin);
        return command.leftUnanswered.empty() ? result : command.unansweredStatus();
    });
    remote.flush();
    return status;
}

}  // namespace tesselprogram
