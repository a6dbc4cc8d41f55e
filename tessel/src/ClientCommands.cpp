// The program's commands run for a client: `tessel status`, `tessel sync` and the others, typed while
// `tessel watch` serves the same home, come here over the port and run on the watching host, each on
// a thread of its own. The client prints what they write, shows their progress and answers their
// dialogs and questions, and forwards its user's interrupt.
//
// The client's messages: {"cmd": "command", "home": <its state folder>, "folder": <its current
// folder>, "words": [<command>, <arguments>...], "parts": <count, when the words come in parts>},
// then {"cmd": "words", "words": [...]} for each further part, {"cmd": "reply", ...} for each
// question and {"cmd": "stop", "signal": <2 or 15>} when its user stops it.
// The host's: "out" and "err" (text), "progress" (text, empty to clear), "ask" (a dialog: title,
// message, buttons; replied with "button", an index or null), "readLine" (prompt, secret; replied
// with "line", a text or null), "exit" (status) at the end, or "refused" (reason) instead of running.
// A connection runs one command at a time; once it ended, the connection may ask for another.
#include <csignal>
#include <system_error>

#include <fundix/Log.h>

#include "ClientServiceImpl.h"

namespace tesselhost {

namespace fs = std::filesystem;
using tesseloverlay::Json;

namespace {

// How long a packet of a command may wait for a client that does not read: the command runs on the
// thread that serves the host, so a client that stops reading is let go.
constexpr double commandSendTimeout = 120.0;
// Output goes out in pieces of at most this many bytes, well below the packet limit once escaped.
constexpr std::size_t outputPiece = 16 * 1024;
// The parts a command's words may come in.
constexpr std::size_t maxCommandParts = 64;

std::string dump(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

namespace clients {

bool CommandChannel::send(const Json& message) {
    {
        std::lock_guard lock(mutex);
        if (gone) return false;
    }
    auto port = server.lock();
    if (port && port->sendPacket(connection, dump(message), commandSendTimeout)) return true;
    fundix::log(fundix::LogLevel::warning, "A command's client stopped reading; its command goes on without it");
    if (port) port->close(connection);
    close();
    return false;
}

std::optional<Json> CommandChannel::ask(const Json& question) {
    {
        std::lock_guard lock(mutex);
        reply.reset();
    }
    if (!send(question)) return std::nullopt;
    std::unique_lock lock(mutex);
    while (!gone && !reply && stopped == 0 && !(stopping && stopping())) changed.wait_for(lock, std::chrono::milliseconds(250));
    if (!reply) return std::nullopt;
    return std::exchange(reply, std::nullopt);
}

void CommandChannel::answered(Json message) {
    {
        std::lock_guard lock(mutex);
        reply = std::move(message);
    }
    changed.notify_all();
}

void CommandChannel::stop(int signal) {
    {
        std::lock_guard lock(mutex);
        int none = 0;
        stopped.compare_exchange_strong(none, signal == SIGINT ? SIGINT : SIGTERM);
    }
    changed.notify_all();
}

void CommandChannel::close() {
    {
        std::lock_guard lock(mutex);
        gone = true;
    }
    changed.notify_all();
}

}  // namespace clients

ClientCommand::ClientCommand(std::shared_ptr<clients::CommandChannel> channel, std::vector<std::string> words, fs::path folder)
    : channel_(std::move(channel)), words_(std::move(words)), folder_(std::move(folder)) {}

void ClientCommand::write(bool error, std::string_view text) {
    while (!text.empty()) {
        std::size_t size = std::min(text.size(), outputPiece);
        // A piece ends between two characters, never inside one.
        while (size < text.size() && size > 1 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
        channel_->send(Json{{"cmd", error ? "err" : "out"}, {"text", std::string(text.substr(0, size))}});
        text.remove_prefix(size);
    }
}

void ClientCommand::progress(const std::string& text) { channel_->send(Json{{"cmd", "progress"}, {"text", text}}); }

std::optional<std::size_t> ClientCommand::ask(const Dialog& dialog) {
    auto reply = channel_->ask(Json{{"cmd", "ask"}, {"title", dialog.title}, {"message", dialog.message}, {"buttons", dialog.buttons}});
    if (!reply) return std::nullopt;
    auto button = reply->find("button");
    if (button == reply->end() || !button->is_number_unsigned()) return std::nullopt;
    const auto index = button->get<std::size_t>();
    if (index >= dialog.buttons.size()) return std::nullopt;
    return index;
}

std::optional<std::string> ClientCommand::readLine(const std::string& prompt, bool secret) {
    auto reply = channel_->ask(Json{{"cmd", "readLine"}, {"prompt", prompt}, {"secret", secret}});
    if (!reply) return std::nullopt;
    auto line = reply->find("line");
    if (line == reply->end() || !line->is_string()) return std::nullopt;
    return line->get<std::string>();
}

bool ClientCommand::connected() const {
    std::lock_guard lock(channel_->mutex);
    return !channel_->gone;
}

int ClientCommand::stopSignal() const {
    if (const int signal = channel_->stopped; signal != 0) return signal;
    // Nobody is left to tell: the command stops as a termination would stop it alone.
    if (!connected() || (channel_->stopping && channel_->stopping())) return SIGTERM;
    return 0;
}

void ClientService::Impl::commandMessage(Connection& c, const std::string& kind, const Json& message) {
    if (kind == "reply") {
        if (c.command) return c.command->answered(message);
        return fault(c, "an answer to no question", "");
    }
    if (kind == "stop") {
        if (!c.command) return fault(c, "a stop of no command", "");
        const auto signal = message.find("signal");
        const bool interrupt = signal != message.end() && signal->is_number_integer() && signal->get<int>() == SIGINT;
        fundix::log(fundix::LogLevel::info, "A client (pid " + std::to_string(c.record.pid) + ") asks its command to stop");
        return c.command->stop(interrupt ? SIGINT : SIGTERM);
    }
    if (!c.introduced) {
        c.introduced = true;
        c.record.kind = ClientKind::program;
        std::lock_guard lock(connectionsMutex);
        c.kind = ClientKind::program;
    }
    auto refuse = [&](const std::string& reason) {
        c.partialCommand.reset();
        c.outbox->post(dump(Json{{"cmd", "refused"}, {"reason", reason}}));
    };
    auto wordsOf = [](const Json& message) -> std::optional<std::vector<std::string>> {
        const auto words = message.find("words");
        if (words == message.end() || !words->is_array()) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& word : *words) {
            if (!word.is_string()) return std::nullopt;
            out.push_back(word.get<std::string>());
        }
        return out;
    };
    if (kind == "words") {
        if (!c.partialCommand) return refuse("the request's words follow no command");
        auto more = wordsOf(message);
        if (!more) return refuse("the request names no command");
        auto& partial = *c.partialCommand;
        partial.words.insert(partial.words.end(), more->begin(), more->end());
        if (--partial.partsLeft > 0) return;
        auto whole = std::move(partial);
        c.partialCommand.reset();
        return startCommand(c, std::move(whole.home), whole.folder, std::move(whole.words));
    }
    if (c.command) return refuse("a command runs on this connection already; ask for the next once it has ended");
    const auto home = message.find("home");
    const auto folder = message.find("folder");
    auto words = wordsOf(message);
    if (!words || home == message.end() || !home->is_string() || folder == message.end() || !folder->is_string())
        return refuse("the request names no command");
    std::size_t parts = 1;
    if (const auto count = message.find("parts"); count != message.end()) {
        if (!count->is_number_unsigned() || count->get<std::size_t>() < 1 || count->get<std::size_t>() > maxCommandParts)
            return refuse("the command's words come in more parts than the watch takes (" + std::to_string(maxCommandParts) + ")");
        parts = count->get<std::size_t>();
    }
    if (parts > 1) {
        c.partialCommand = clients::PartialCommand{home->get<std::string>(), folder->get<std::string>(), std::move(*words), parts - 1};
        return;
    }
    startCommand(c, home->get<std::string>(), folder->get<std::string>(), std::move(*words));
}

void ClientService::Impl::startCommand(Connection& c, std::string home, const std::string& folder, std::vector<std::string> words) {
    auto refuse = [&](const std::string& reason) { c.outbox->post(dump(Json{{"cmd", "refused"}, {"reason", reason}})); };
    if (!options.command) return refuse("this host runs no commands");
    // The client's home must be this host's: another home's program that found this port (the same
    // port name in its settings) must not act on this one.
    std::error_code failed;
    if (!fs::equivalent(home, host->folders().state, failed))
        return refuse("the watch on this port serves another home (give each home a port of its own: \"tessel settings machServer NAME\", "
                      "or leave the setting empty)");
    if (words.empty() || !fs::path(folder).is_absolute()) return refuse("the request names no command");
    if (stopped) return refuse("the watch is stopping");
    joinEndedCommands();
    auto channel = std::make_shared<clients::CommandChannel>();
    channel->server = server;
    channel->connection = c.id;
    channel->stopping = options.stopping;
    c.command = channel;
    const std::string what = "The command \"tessel " + words.front() + "\"";
    fundix::log(fundix::LogLevel::info, what + " of a client (pid " + std::to_string(c.record.pid) + ") runs here");
    std::weak_ptr<Impl> weak = weak_from_this();
    std::weak_ptr<Connection> connection;
    {
        std::lock_guard lock(connectionsMutex);
        if (auto found = connections.find(c.id); found != connections.end()) connection = found->second;
    }
    std::lock_guard lock(runsMutex);
    auto& run = runs.emplace_back();
    run.channel = channel;
    run.thread = std::thread([weak, connection, channel, what, ended = run.ended, words = std::move(words), folder = fs::path(folder)]() mutable {
        int status = 1;
        if (auto self = weak.lock()) {
            try {
                ClientCommand command(channel, std::move(words), std::move(folder));
                status = self->options.command(command);
            } catch (...) {
                const auto error = fundix::Error::current();
                fundix::log(error, "A client's command");
                channel->send(Json{{"cmd", "err"}, {"text", "tessel: " + error.description() + "\n"}});
            }
        }
        // The connection may ask for its next command once it is told this one's end.
        if (auto open = connection.lock()) {
            std::lock_guard lock(open->mutex);
            if (open->command == channel) open->command.reset();
        }
        fundix::log(fundix::LogLevel::info, what + " of a client ended with status " + std::to_string(status));
        channel->send(Json{{"cmd", "exit"}, {"status", status}});
        *ended = true;
    });
}

// The threads of the commands that have ended are joined.
void ClientService::Impl::joinEndedCommands() {
    std::list<clients::CommandRun> ended;
    {
        std::lock_guard lock(runsMutex);
        for (auto it = runs.begin(); it != runs.end();) {
            if (*it->ended) ended.splice(ended.end(), runs, it++);
            else ++it;
        }
    }
    for (auto& run : ended) run.thread.join();
}

}  // namespace tesselhost
