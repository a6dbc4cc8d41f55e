#pragma once
// The host's service to its clients over the port: the file-manager extension and the editor plug-in.
// It answers their hello, heartbeats, badge and menu requests from the state, pushes the badges that
// a dispatch changed (split under the packet limit), the project folders and the sign-in state, takes
// the editor's open documents into the "Files modified" check, tells the editor to reload or close a
// document a download replaced or removed, and runs the menu entries the user picks. The program
// itself is a client too: run beside the host on the same home, a command asks the host to run it.
//
// Threads: the port is served on a thread of its own and pushes go out on a thread per client, so a
// client that stops reading delays nobody else. The work the file manager and the editor ask for that
// waits on the host (syncs, the sync screen, a branch switch) is queued and run by `runPendingWork` on
// the thread that waits on the host (the program's main thread), one piece at a time. A command of
// the program runs on a thread of its own, so that one waiting for its user holds up nobody else.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace tesselhost {

class Host;
struct Dialog;

enum class ClientKind { unknown, fileManager, editorPlugin, program };

// One connected client, as its messages describe it.
struct ClientRecord {
    std::uint64_t connection = 0;
    ClientKind kind = ClientKind::unknown;
    std::string bundleId;
    std::string hostBundleId;
    std::int64_t clientId = 0;
    std::string version;
    int pid = 0;  // the peer's process, as the system says
};

namespace clients {
struct CommandChannel;
}

// A command of the program that a client asked the host to run: its words (the command and its
// arguments) and the client's current folder, and the way back to the client for its output, its
// progress line, its dialogs and the lines it reads, and its stop. Used on the command's thread.
class ClientCommand {
public:
    ClientCommand(std::shared_ptr<clients::CommandChannel> channel, std::vector<std::string> words, std::filesystem::path folder);
    const std::vector<std::string>& words() const { return words_; }
    const std::filesystem::path& folder() const { return folder_; }
    // Text for the client's standard output (or, with `error`, its standard error), in order.
    void write(bool error, std::string_view text);
    // The client's progress line; empty clears it.
    void progress(const std::string& text);
    // Asks the client's user; none when the dialog is left unanswered or the client went away.
    std::optional<std::size_t> ask(const Dialog& dialog);
    // A line the client reads from its user (`secret`: typed without echo); none at the end of its input.
    std::optional<std::string> readLine(const std::string& prompt, bool secret);
    // Whether the client is still there to be told.
    bool connected() const;
    // The signal whose stop the client forwarded (its user's interrupt or termination), the
    // termination's when the client went away, the watch's own stop's when the watch stops; 0 while
    // none: the command then goes on.
    int stopSignal() const;

private:
    std::shared_ptr<clients::CommandChannel> channel_;
    std::vector<std::string> words_;
    std::filesystem::path folder_;
};

struct ClientServiceOptions {
    // The port's name, as the clients' "MachServer" gives it.
    std::string portName;
    // Lines for the user: the outcomes of the work clients asked for, history in the form of `status`.
    std::function<void(const std::string&)> say;
    // Runs a command a client asked for, on a thread of the command's own, and gives its exit status.
    // None: commands are refused. The client is told the status once it ran.
    std::function<int(ClientCommand&)> command;
    // Whether the program is stopping: a command's question then waits no longer for its client.
    std::function<bool()> stopping;
};

class ClientService {
public:
    // Serves the port for the host; throws `HostError` when the port cannot be served.
    static std::shared_ptr<ClientService> start(std::shared_ptr<Host> host, ClientServiceOptions options);
    ~ClientService();
    ClientService(const ClientService&) = delete;
    ClientService& operator=(const ClientService&) = delete;

    // Closes every connection and removes the port, once the clients' commands have ended (each told
    // to stop as a termination stops it); idempotent.
    void stop();
    // Tells every client's command that runs now to stop, as a termination would; `runsCommands` says
    // when they have all ended.
    void stopCommands();
    bool runsCommands() const;

    std::vector<ClientRecord> clients() const;
    // Runs the queued work of the clients on the calling thread, one piece at a time, until none is
    // left; whether any ran. Call it from the thread that waits on the host.
    bool runPendingWork();
    bool hasPendingWork() const;
    // Waits until every change dispatched so far has been pushed to the clients.
    void flush();

    struct Impl;

private:
    explicit ClientService(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace tesselhost
