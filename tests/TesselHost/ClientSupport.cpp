/*
 * Connects to a named port, sends messages over it and waits for the one a test is after. await()
 * both reads the connection and searches: what arrives is appended to answers in order, and a
 * predicate is run over that list, so messages stay there for later calls. The functions after the
 * class build such predicates by turning paths into file URLs and comparing those with the URLs in
 * a message.
 */
#include "ClientSupport.h"

#include <poll.h>

#include <chrono>
#include <stdexcept>

#include <tesseloverlay/MachPort.h>
#include <tesseloverlay/RequestCommands.h>

namespace client_support {

using tesseloverlay::URL;

RawClient::RawClient(const std::string& port) {
    std::string why;
    // Connecting is tried at most twice; if both tries fail, the text left in why goes into the
    // exception.
    for (int attempt = 0; !port_ && attempt < 2; ++attempt) port_ = tesseloverlay::MachPort::connect(port, &why);
    if (!port_) throw std::runtime_error("no port " + port + ": " + why);
}

bool RawClient::send(const std::string& packet) {
    int error = 0;
    return port_->send(packet, 5.0, &error) == tesseloverlay::MachPort::Status::sent;
}

bool RawClient::send(const Json& message) { return send(message.dump()); }

std::optional<Json> RawClient::await(const std::function<bool(const Json&)>& wanted, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::size_t seen = from;;) {
        // Stored messages are searched before the connection is read, so one that came in during
        // an earlier wait is still found. With from = 2 and five stored messages, indexes 2, 3 and
        // 4 are tried; if 3 matches, next becomes 4.
        for (; seen < answers.size(); ++seen)
            if (wanted(answers[seen])) {
                next = seen + 1;
                return answers[seen];
            }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        pollfd ready{port_->fd(), POLLIN, 0};
        ::poll(&ready, 1, 200);
        std::string_view packet;
        int error = 0;
        for (;;) {
            const auto got = port_->receive(packet, &error);
            if (got == tesseloverlay::MachPort::Received::packet) answers.push_back(Json::parse(packet));
            else if (got == tesseloverlay::MachPort::Received::nothing) break;
            else return std::nullopt;
        }
    }
}

std::optional<Json> badgeItem(const Json& message, const std::string& path) {
    const auto url = URL::fileURL(path)->absoluteString();
    auto it = message.find("badgeResponse");
    if (it == message.end() || !it->is_object() || !it->contains("badges") || !(*it)["badges"].is_array()) return std::nullopt;
    for (const auto& item : (*it)["badges"])
        if (item.is_object() && item.value("url", "") == url) return item;
    return std::nullopt;
}

std::function<bool(const Json&)> badgeFor(const std::string& path) {
    return [path](const Json& m) { return badgeItem(m, path).has_value(); };
}

std::function<bool(const Json&)> naming(const std::string& key, const std::set<std::string>& paths) {
    std::set<std::string> urls;
    for (const auto& path : paths) urls.insert(URL::fileURL(path)->absoluteString());
    return [key, urls](const Json& m) {
        auto it = m.find(key);
        if (it == m.end() || !it->is_object()) return false;
        std::set<std::string> named;
        if (auto url = it->find("url"); url != it->end() && url->is_string()) named.insert(url->get<std::string>());
        if (auto list = it->find("urls"); list != it->end() && list->is_array())
            for (const auto& url : *list)
                if (url.is_string()) named.insert(url.get<std::string>());
        // The sets must be equal, and a repeated URL counts once: paths a and b match urls [b, a,
        // a] but not [a].
        return named == urls;
    };
}

}  // namespace client_support
