#include "ThroughWatch.h"

#include <ostream>

#include <tesseloverlay/Coding.h>
#include <tesseloverlay/MachPort.h>

namespace tesselprogram {

using tesseloverlay::Json;
using tesseloverlay::MachPort;

namespace {

enum Exit { failed = 1 };

std::string text(const Json& message, const char* key) {
    auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool send(MachPort& port, const Json& message) {
    int error = 0;
    return port.send(message.dump(-1, ' ', false, Json::error_handler_t::replace), 30.0, &error) == MachPort::Status::sent;
}

}  // namespace

std::optional<int> runThroughWatch(const std::string& portName, const std::filesystem::path& home, const std::filesystem::path& folder,
                                   const std::vector<std::string>& words, Console& console) {
    std::string why;
    // The port checks that the watch runs as this user, as the watch checks this program.
    auto port = MachPort::connect(portName, &why);
    if (!port) return std::nullopt;
    if (!send(*port, Json{{"cmd", "command"}, {"home", home.string()}, {"folder", folder.string()}, {"words", words}})) return std::nullopt;
    bool heard = false;  // the watch took the command
    for (;;) {
        std::string_view packet;
        int error = 0;
        const auto received = port->receiveWithin(packet, 1.0, &error);
        if (received == MachPort::Received::nothing || received == MachPort::Received::truncated) continue;
        if (received != MachPort::Received::packet) {
            if (!heard) return std::nullopt;
            console.progress("");
            console.err() << "tessel: the watch ended before the command did; what it did so far stays done" << std::endl;
            return failed;
        }
        Json message;
        try {
            message = tesseloverlay::parseJson(packet);
        } catch (const std::exception&) {
            continue;
        }
        const auto kind = text(message, "cmd");
        if (kind == "refused") return std::nullopt;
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
            const auto pressed = console.ask(dialog);
            if (!send(*port, Json{{"cmd", "reply"}, {"button", pressed ? Json(*pressed) : Json(nullptr)}})) continue;
        } else if (kind == "readLine") {
            auto secret = message.find("secret");
            const auto line = console.readLine(text(message, "prompt"), secret != message.end() && secret->is_boolean() && secret->get<bool>());
            send(*port, Json{{"cmd", "reply"}, {"line", line ? Json(*line) : Json(nullptr)}});
        } else if (kind == "exit") {
            console.progress("");
            auto status = message.find("status");
            return status != message.end() && status->is_number_integer() ? status->get<int>() : failed;
        }
    }
}

}  // namespace tesselprogram
