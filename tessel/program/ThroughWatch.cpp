/*
 * Sends a command to the watch over its port, then plays the terminal for it until the watch
 * reports its exit status. One loop does both directions: each round first forwards a pending
 * stop, then waits briefly for a packet and prints, shows or asks what it carries. Questions are
 * answered from within the loop, so nothing else is received while the user thinks. The result
 * tells three endings apart: a status, a refusal with its reason, or neither when no watch took
 * the command.
 */
#include "ThroughWatch.h"

#include <ostream>

#include <tesseloverlay/Coding.h>
#include <tesseloverlay/MachPort.h>

namespace tesselprogram {

using tesseloverlay::Json;
using tesseloverlay::MachPort;

namespace {

// Has the value of `failed` in Program.h; including that header here would make both names
// ambiguous.
enum Exit { failed = 1 };

// A field that is missing or not a string reads as empty, so an unexpected message does not throw
// here.
std::string text(const Json& message, const char* key) {
    auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Paths and words may hold bytes that are not valid UTF-8; these are replaced, where the default
// handler would throw.
std::string dump(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool send(MachPort& port, const Json& message) {
    int error = 0;
    return port.send(dump(message), 30.0, &error) == MachPort::Status::sent;
}

// The request for the command: one packet, or the words in parts when they do not fit one (a long
// list of documents), each part well within the packet limit.
std::vector<Json> commandPackets(const std::filesystem::path& home, const std::filesystem::path& folder, const std::vector<std::string>& words) {
    const Json whole{{"cmd", "command"}, {"home", home.string()}, {"folder", folder.string()}, {"words", words}};
    constexpr std::size_t room = tesseloverlay::maxPacketSize / 2;
    if (dump(whole).size() <= room) return {whole};
    std::vector<std::vector<std::string>> parts(1);
    std::size_t size = home.string().size() + folder.string().size();
    for (const auto& word : words) {
        // Measured as written in JSON, with quotes and escapes, plus one for the comma.
        const std::size_t cost = dump(Json(word)).size() + 1;
        // If the room were 100, the folders took 30 and three words cost 40 each, the first word
        // would bring the size to 70, the second would start a new part at 40, and the third would
        // join it at 80. A word is never split: one larger than the room gets a part to itself.
        if (size + cost > room && !parts.back().empty()) {
            parts.emplace_back();
            size = 0;
        }
        parts.back().push_back(word);
        size += cost;
    }
    // Only the first packet names the folders and the number of parts; the rest follow in order
    // with words alone.
    std::vector<Json> out{Json{{"cmd", "command"}, {"home", home.string()}, {"folder", folder.string()}, {"words", parts.front()}, {"parts", parts.size()}}};
    for (std::size_t i = 1; i < parts.size(); ++i) out.push_back(Json{{"cmd", "words"}, {"words", parts[i]}});
    return out;
}

}  // namespace

WatchAnswer runThroughWatch(const std::string& portName, const std::filesystem::path& home, const std::filesystem::path& folder,
                            const std::vector<std::string>& words, Console& console, const std::function<int()>& stopped) {
    std::string why;
    // The port checks that the watch runs as this user, as the watch checks this program.
    auto port = MachPort::connect(portName, &why);
    if (!port) return {};
    for (const auto& packet : commandPackets(home, folder, words))
        if (!send(*port, packet)) return {};
    bool heard = false;      // the watch took the command
    bool stopSent = false;   // the stop was forwarded
    auto forwardStop = [&] {
        if (stopSent) return;
        // Marked as sent only when the send succeeded, so a failed one is tried again in the next
        // round.
        if (const int signal = stopped(); signal != 0) stopSent = send(*port, Json{{"cmd", "stop"}, {"signal", signal}});
    };
    for (;;) {
        forwardStop();
        std::string_view packet;
        int error = 0;
        const auto received = port->receiveWithin(packet, 0.1, &error);
        if (received == MachPort::Received::nothing || received == MachPort::Received::truncated) continue;
        if (received != MachPort::Received::packet) {
            // The connection ended before any answer, so this counts as no watch at all. Once
            // something was heard the command may have done part of its work, and the ending is
            // reported as a failure instead.
            if (!heard) return {};
            console.progress("");
            console.err() << "tessel: the watch ended before the command did; what it did so far stays done" << std::endl;
            return {failed, {}};
        }
        Json message;
        try {
            message = tesseloverlay::parseJson(packet);
        } catch (const std::exception&) {
            continue;
        }
        const auto kind = text(message, "cmd");
        if (kind == "refused") {
            const auto reason = text(message, "reason");
            // The reason must not stay empty: an empty one means that no watch answered.
            return {std::nullopt, reason.empty() ? "it gave no reason" : reason};
        }
        heard = true;
        if (kind == "out") {
            console.out() << text(message, "text") << std::flush;
        } else if (kind == "err") {
            console.err() << text(message, "text") << std::flush;
        } else if (kind == "progress") {
            console.progress(text(message, "text"));
        } else if (kind == "ask") {
            tesselhost::Dialog dialog;
            dialog.title = text(message, "title");
            dialog.message = text(message, "message");
            if (auto buttons = message.find("buttons"); buttons != message.end() && buttons->is_array())
                for (const auto& button : *buttons)
                    if (button.is_string()) dialog.buttons.push_back(button.get<std::string>());
            // A stop while the user is asked leaves the dialog unanswered; the watch hears of the stop
            // first, so that it takes the missing answer for what the stop cut short.
            const auto pressed = stopped() != 0 ? std::nullopt : console.ask(dialog);
            forwardStop();
            // The button goes back as its index from 0, and null stands for a dialog left
            // unanswered. The reply is sent in either case.
            send(*port, Json{{"cmd", "reply"}, {"button", pressed ? Json(*pressed) : Json(nullptr)}});
        } else if (kind == "readLine") {
            auto secret = message.find("secret");
            const auto line = stopped() != 0 ? std::nullopt
                                             : console.readLine(text(message, "prompt"), secret != message.end() && secret->is_boolean() && secret->get<bool>());
            forwardStop();
            send(*port, Json{{"cmd", "reply"}, {"line", line ? Json(*line) : Json(nullptr)}});
        } else if (kind == "exit") {
            console.progress("");
            auto status = message.find("status");
            // An exit without a whole number as its status counts as failed, so the caller still
            // learns that the watch ran the command.
            return {status != message.end() && status->is_number_integer() ? std::optional(status->get<int>()) : std::optional(int(failed)), {}};
        }
    }
}

}  // namespace tesselprogram
