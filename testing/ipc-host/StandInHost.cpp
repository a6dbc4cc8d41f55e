#include "ipchost/StandInHost.h"

#include <stdexcept>

namespace ipchost {

using namespace tesseloverlay;

std::string messageKind(const Json& message) {
    if (!message.is_object()) return "";
    for (auto name : fundix::caseTextTable<RequestCommands::CodingKeys>.texts)
        if (message.contains(name)) return std::string(name);
    auto cmd = message.find("cmd");
    if (cmd != message.end() && cmd->is_string()) return cmd->get<std::string>();
    if (message.contains("error")) return "error";
    return "";
}

StandInHost::StandInHost(std::string name, int backlog) : name_(std::move(name)) {
    MachServer::Handlers handlers;
    handlers.message = [this](ConnectionId c, const PeerCredentials& p, const Json& m) { received(c, p, m); };
    std::string why;
    server_ = MachServer::start(name_, std::move(handlers), &why, backlog);
    if (!server_) throw std::runtime_error("stand-in host: " + why);
    delayThread_ = std::thread([this] { runDelayed(); });
}

StandInHost::~StandInHost() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    delayThread_.join();
    server_->stop();
}

void StandInHost::setAnswerControl(bool answer) {
    std::lock_guard lock(mutex_);
    answerControl_ = answer;
}

void StandInHost::on(const std::string& caseName, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[caseName] = std::move(handler);
}

void StandInHost::received(ConnectionId connection, const PeerCredentials& peer, const Json& message) {
    std::string kind = messageKind(message);
    Handler handler;
    bool answerControl;
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(Received{connection, peer, message});
        latest_ = connection;
        answerControl = answerControl_;
        auto it = handlers_.find(kind);
        if (it != handlers_.end()) handler = it->second;
    }
    changed_.notify_all();
    std::vector<Reply> replies;
    if (handler) replies = handler(message);
    else if (answerControl && (kind == "hello" || kind == "heartbeat")) replies.push_back(Reply{Json{{"cmd", "pong"}}, 0});
    for (auto& reply : replies) {
        if (message.contains("menuRequestId") && reply.message.is_object()) reply.message["menuRequestId"] = message["menuRequestId"];
        if (reply.delay <= 0) {
            server_->send(connection, reply.message);
        } else {
            auto when = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(reply.delay));
            {
                std::lock_guard lock(mutex_);
                delayed_.emplace(when, Delayed{connection, std::move(reply.message)});
            }
            changed_.notify_all();
        }
    }
}

void StandInHost::runDelayed() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (delayed_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto first = delayed_.begin();
        if (first->first > std::chrono::steady_clock::now()) {
            changed_.wait_until(lock, first->first);
            continue;
        }
        Delayed d = std::move(first->second);
        delayed_.erase(first);
        lock.unlock();
        server_->send(d.connection, d.message);
        lock.lock();
    }
}

std::vector<Received> StandInHost::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<Received> StandInHost::messagesOf(const std::string& kind) const {
    std::vector<Received> out;
    for (auto& r : messages())
        if (messageKind(r.message) == kind) out.push_back(r);
    return out;
}

std::optional<Received> StandInHost::waitFor(const std::function<bool(const Received&)>& match, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<Received> found;
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& r : messages_)
            if (match(r)) {
                found = r;
                return true;
            }
        return false;
    });
    return found;
}

std::optional<Received> StandInHost::waitForKind(const std::string& kind, std::chrono::milliseconds timeout) {
    return waitFor([&](const Received& r) { return messageKind(r.message) == kind; }, timeout);
}

std::size_t StandInHost::waitForCount(const std::string& kind, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::size_t n = 0;
    changed_.wait_for(lock, timeout, [&] {
        n = 0;
        for (const auto& r : messages_)
            if (messageKind(r.message) == kind) ++n;
        return n >= count;
    });
    return n;
}

void StandInHost::clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

std::optional<ConnectionId> StandInHost::latestConnection() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

bool StandInHost::send(const Json& message) {
    auto c = latestConnection();
    return c && server_->send(*c, message);
}

bool StandInHost::sendRaw(std::string_view bytes) {
    auto c = latestConnection();
    return c && server_->sendPacket(*c, bytes);
}

bool StandInHost::sendBadges(const std::vector<BadgeItem>& badges) {
    auto c = latestConnection();
    return c && server_->sendBadges(*c, badges);
}

void StandInHost::dropConnections() {
    for (auto id : server_->connections()) server_->close(id);
}

}  // namespace ipchost
