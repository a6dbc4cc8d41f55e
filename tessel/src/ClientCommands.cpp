// The program's commands run for a client: `tessel status`, `tessel sync` and the others, typed while
// `tessel watch` serves the same home, come here over the port and run on the watching host. The
// client prints what they write, shows their progress and answers their dialogs and questions.
//
// The client's messages: {"cmd": "command", "home": <its state folder>, "folder": <its current
// folder>, "words": [<command>, <arguments>...]}, then {"cmd": "reply", ...} for each question.
// The host's: "out" and "err" (text), "progress" (text, empty to clear), "ask" (a dialog: title,
// message, buttons; replied with "button", an index or null), "readLine" (prompt, secret; replied
// with "line", a text or null), "exit" (status) at the end, or "refused" (reason) instead of running.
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
    while (!gone && !reply && !(stopping && stopping())) changed.wait_for(lock, std::chrono::milliseconds(250));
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

void ClientService::Impl::commandMessage(Connection& c, const std::string& kind, const Json& message) {
    if (kind == "reply") {
        if (c.command) return c.command->answered(message);
        return fault(c, "an answer to no question", "");
    }
    if (!c.introduced) {
        c.introduced = true;
        c.record.kind = ClientKind::program;
        std::lock_guard lock(connectionsMutex);
        c.kind = ClientKind::program;
    }
    auto refuse = [&](const std::string& reason) { c.outbox->post(dump(Json{{"cmd", "refused"}, {"reason", reason}})); };
    if (c.command) return fault(c, "a second command while one runs", "");
    if (!options.command) return refuse("this host runs no commands");
    // The client's home must be this host's: another home's program that found this port (the same
    // port name in its settings) must not act on this one.
    std::error_code failed;
    const auto home = message.find("home");
    if (home == message.end() || !home->is_string() || !fs::equivalent(home->get<std::string>(), host->folders().state, failed))
        return refuse("the watch on this port serves another home");
    const auto words = message.find("words");
    const auto folder = message.find("folder");
    if (words == message.end() || !words->is_array() || words->empty() || folder == message.end() || !folder->is_string() ||
        !fs::path(folder->get<std::string>()).is_absolute())
        return refuse("the request names no command");
    std::vector<std::string> arguments;
    for (const auto& word : *words) {
        if (!word.is_string()) return refuse("the request names no command");
        arguments.push_back(word.get<std::string>());
    }
    auto channel = std::make_shared<clients::CommandChannel>();
    channel->server = server;
    channel->connection = c.id;
    channel->stopping = options.stopping;
    c.command = channel;
    const std::string what = "The command \"tessel " + arguments.front() + "\"";
    fundix::log(fundix::LogLevel::info, what + " of a client (pid " + std::to_string(c.record.pid) + ") runs here");
    std::weak_ptr<Impl> weak = weak_from_this();
    queue(what, [weak, channel, arguments = std::move(arguments), folder = fs::path(folder->get<std::string>())](Host&) mutable {
        auto self = weak.lock();
        if (!self) return;
        int status = 1;
        try {
            ClientCommand command(channel, std::move(arguments), std::move(folder));
            status = self->options.command(command);
        } catch (...) {
            const auto error = fundix::Error::current();
            fundix::log(error, "A client's command");
            channel->send(Json{{"cmd", "err"}, {"text", "tessel: " + error.description() + "\n"}});
        }
        channel->send(Json{{"cmd", "exit"}, {"status", status}});
    });
}

}  // namespace tesselhost
