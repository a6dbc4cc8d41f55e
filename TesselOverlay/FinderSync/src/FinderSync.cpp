#include "tesseloverlay/FinderSync.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "tesseloverlay/Log.h"

#ifndef TESSEL_FILE_MANAGER_BUNDLE_ID
#error "TESSEL_FILE_MANAGER_BUNDLE_ID is set by the build"
#endif

namespace tesseloverlay {

namespace {

std::string commandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json args = Json::array();
    std::size_t start = 0;
    while (start < raw.size()) {
        auto end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return args.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string executablePath() {
    char buffer[4096];
    auto n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::int64_t freshTag() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    return static_cast<std::int64_t>(generator() >> 1);
}

bool isDesignDocument(const URL& url) {
    auto extension = url.pathExtension();
    return extension == "sketch" || extension == "ghostsketch";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

FinderMachClient::FinderMachClient(Options options)
    : MachClient([&] {
          options.hostBundleId = std::string(TESSEL_FILE_MANAGER_BUNDLE_ID);
          options.userInfo.reset();
          return std::move(options);
      }()) {}

bool FinderMachClient::sendObject(const Json& object, double timeout, std::optional<Error>* error) {
    Json message = object.is_object() ? object : Json::object();
    message[std::string(kHostKey)] = clientId();
    return MachClient::sendObject(message, timeout, error);
}

void FinderMachClient::timeout() {
    if (didTimeout) didTimeout();
    MachClient::timeout();
}

// ---------------------------------------------------------------------------------------------------

struct FinderSync::MenuSend {
    enum State { pending, sent, failed };
    std::atomic<int> state{pending};
    std::atomic<std::size_t> partsLeft{1};  // sent once every part is
};

std::vector<Json> menuRequestMessages(const std::optional<URL>& target, const std::vector<URL>& selected, FIMenuKind kind,
                                      std::int64_t requestId) {
    const auto message = [&](std::vector<URL> slice) {
        Json m = toDict(RequestCommands(RequestCommands::menuForKind{target, std::move(slice), kind}));
        m[std::string(kMenuRequestIdKey)] = requestId;
        return m;
    };
    // Room for the envelope keys the client adds, as the host leaves it in its badge answers.
    constexpr std::size_t envelopeRoom = 4096;
    constexpr std::size_t limit = maxPacketSize - envelopeRoom;
    Json whole = message(selected);
    if (writeJson(whole).size() <= limit) return {std::move(whole)};

    Json frame = message({});
    frame[std::string(kSelectionPartKey)] = Json{{"index", kMaxSelectionParts}, {"count", kMaxSelectionParts}};
    const std::size_t frameSize = writeJson(frame).size();
    const std::size_t room = limit > frameSize ? limit - frameSize : 0;
    std::vector<std::vector<URL>> slices(1);
    std::size_t used = 0;
    for (const auto& url : selected) {
        const std::size_t size = writeJson(Json(url.absoluteString())).size() + 1;
        if (size > room) return {};
        if (used + size > room) {
            if (slices.size() == kMaxSelectionParts) return {};
            slices.emplace_back();
            used = 0;
        }
        slices.back().push_back(url);
        used += size;
    }
    std::vector<Json> parts;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        Json part = message(std::move(slices[i]));
        part[std::string(kSelectionPartKey)] = Json{{"index", i}, {"count", slices.size()}};
        parts.push_back(std::move(part));
    }
    return parts;
}

FinderSync::FinderSync(Options options)
    : options_(std::move(options)),
      bundle_(options_.bundle),
      defaults_(bundle_.identifier(), options_.settingsFolder),
      controller_(options_.controller) {}

std::shared_ptr<FinderSync> FinderSync::make(Options options) {
    auto extension = std::make_shared<FinderSync>(std::move(options));
    extension->start();
    return extension;
}

FinderSync::~FinderSync() { stop(); }

void FinderSync::start() {
    logLine("FinderSync.init()");
    std::int32_t pid = options_.hostPid ? options_.hostPid : static_cast<std::int32_t>(::getpid());
    shortVersion_ = bundle_.string("CFBundleShortVersionString");
    build_ = bundle_.string("CFBundleVersion");
    displayName_ = bundle_.string("CFBundleDisplayName");
    logLine("[" + std::to_string(pid) + "] FinderSync() v." + shortVersion_ + "(" + build_ + ") launched from " +
            executablePath() + " with arguments " + commandLine());
    updateDirectories();

    MachClient::Options client;
    client.delegate = std::weak_ptr<MachClientDelegate>(std::static_pointer_cast<MachClientDelegate>(shared_from_this()));
    client.portName = bundle_.string("MachServer");
    client.bundleId = bundle_.identifier();
    client.version = build_;
    client.hostPid = pid;
    client.timeout = options_.clientTimeout;
    client.heartbeatsToDie = options_.heartbeatsToDie;
    client.mainLoop = options_.mainLoop;
    client.timerSource = options_.timerSource;
    client_ = std::make_shared<FinderMachClient>(std::move(client));
    std::weak_ptr<FinderSync> weak = weak_from_this();
    client_->didTimeout = [weak] {
        if (auto self = weak.lock()) {
            self->setDirectoryUrls(std::nullopt);
            self->controller_->hostSilent();
        }
    };
    // The hello may wait for a host that is slow to accept: it goes out on the sender thread.
    sender_ = std::thread([this] {
        client_->start();
        runSender();
    });
}

void FinderSync::stop() {
    {
        std::lock_guard lock(sendMutex_);
        if (stopping_ && !sender_.joinable()) return;
        stopping_ = true;
        for (auto& o : outgoing_)
            if (o.menu) o.menu->state = MenuSend::failed;
        outgoing_.clear();
        queuedBadges_.clear();
    }
    sendChanged_.notify_all();
    // Stopping the client first ends a send that waits on the host.
    if (client_) client_->stop();
    if (sender_.joinable() && sender_.get_id() != std::this_thread::get_id()) sender_.join();
}

void FinderSync::log(const std::string& text) const {
    if (client_) logLine("[" + std::to_string(client_->clientId()) + ": " + client_->clientName() + "] " + text);
    else logLine(text);
}

std::size_t FinderSync::queuedSends() const {
    std::lock_guard lock(sendMutex_);
    return outgoing_.size();
}

// --- sending ---------------------------------------------------------------------------------------

void FinderSync::send(const RequestCommands& request) {
    // A badge request waits as its URL alone: a large folder queues thousands of them.
    if (auto* badge = request.as<RequestCommands::badge>()) enqueue(Outgoing{Json(), badge->url, nullptr}, false);
    else enqueue(Outgoing{toDict(request), std::nullopt, nullptr}, false);
}

void FinderSync::enqueue(Outgoing outgoing, bool front) {
    std::optional<URL> dropped;
    bool wake;
    {
        std::lock_guard lock(sendMutex_);
        // The sender drains the queue before it waits again: only an empty queue needs a wake-up.
        wake = outgoing_.empty();
        if (stopping_) {
            if (outgoing.menu) outgoing.menu->state = MenuSend::failed;
            return;
        }
        // One request per item is enough: its answer serves every ask that waits for it.
        if (outgoing.badgeURL && !queuedBadges_.insert(outgoing.badgeURL->absoluteString()).second) return;
        bool keep = true;
        if (outgoing_.size() >= std::max<std::size_t>(options_.sendQueueLimit, 1)) {
            // A badge is asked again whenever the folder is shown; a picked entry is not.
            auto oldestBadge = std::find_if(outgoing_.begin(), outgoing_.end(), [](const Outgoing& o) { return o.badgeURL.has_value(); });
            if (oldestBadge != outgoing_.end()) {
                dropped = oldestBadge->badgeURL;
                queuedBadges_.erase(dropped->absoluteString());
                outgoing_.erase(oldestBadge);
            } else if (outgoing.badgeURL) {
                dropped = outgoing.badgeURL;
                queuedBadges_.erase(dropped->absoluteString());
                keep = false;
            } else {
                auto oldest = std::find_if(outgoing_.begin(), outgoing_.end(), [](const Outgoing& o) { return !o.menu; });
                if (oldest != outgoing_.end()) outgoing_.erase(oldest);
            }
        }
        if (keep) {
            if (front) outgoing_.push_front(std::move(outgoing));
            else outgoing_.push_back(std::move(outgoing));
        }
    }
    if (wake) sendChanged_.notify_one();
    if (dropped) {
        std::weak_ptr<FinderSync> weak = weak_from_this();
        options_.mainLoop->post([weak, url = *dropped] {
            if (auto self = weak.lock()) self->controller_->badgeRequestDropped(url);
        });
    }
}

void FinderSync::enqueueMenu(std::vector<Outgoing> parts) {
    {
        std::lock_guard lock(sendMutex_);
        if (stopping_) {
            for (auto& part : parts) part.menu->state = MenuSend::failed;
            return;
        }
        // Menu requests are never dropped for room (see `enqueue`), so the parts stay together.
        outgoing_.insert(outgoing_.begin(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
    }
    sendChanged_.notify_one();
}

void FinderSync::runSender() {
    // Requests are taken a few at a time, so the caller's thread seldom meets the sender at the
    // lock, and a menu request put at the front still goes out after a short batch.
    constexpr std::size_t batch = 32;
    std::vector<Outgoing> taken;
    for (;;) {
        taken.clear();
        {
            std::unique_lock lock(sendMutex_);
            sendChanged_.wait(lock, [&] { return stopping_ || !outgoing_.empty(); });
            if (stopping_) return;
            while (!outgoing_.empty() && taken.size() < batch) {
                taken.push_back(std::move(outgoing_.front()));
                outgoing_.pop_front();
                if (taken.back().badgeURL) queuedBadges_.erase(taken.back().badgeURL->absoluteString());
            }
        }
        for (auto& next : taken) {
            if (next.badgeURL) next.message = toDict(RequestCommands(RequestCommands::badge{*next.badgeURL}));
            std::optional<Error> error;
            bool sent = client_->sendObject(next.message, &error);
            if (next.menu) {
                int pending = MenuSend::pending;
                if (!sent) next.menu->state = MenuSend::failed;
                else if (--next.menu->partsLeft == 0) next.menu->state.compare_exchange_strong(pending, MenuSend::sent);
            }
            if (!sent && next.badgeURL) {
                std::weak_ptr<FinderSync> weak = weak_from_this();
                options_.mainLoop->post([weak, url = *next.badgeURL] {
                    if (auto self = weak.lock()) self->controller_->badgeRequestDropped(url);
                });
            }
        }
    }
}

// --- monitored folders -----------------------------------------------------------------------------

std::optional<URL> FinderSync::projectsUrl() const {
    auto stored = defaults_.value(kProjectsUrlKey);
    if (!stored || !stored->is_string()) return std::nullopt;
    auto url = URL::make(stored->get<std::string>());
    return url ? normalizedFolderURL(*url) : std::nullopt;
}

void FinderSync::setProjectsUrl(const URL& url) {
    auto folder = normalizedFolderURL(url);
    if (!folder) return;
    auto previous = projectsUrl();
    defaults_.set(kProjectsUrlKey, folder->absoluteString());
    // Emptying the set first makes the file manager drop what it showed of the old folder; an
    // unchanged folder must not make it ask about every item again.
    if (previous != folder) setDirectoryURLs({});
    updateDirectories();
}

void FinderSync::setDirectoryUrls(std::optional<std::set<URL>> urls) {
    directoryUrls_ = std::move(urls);
    updateDirectories();
}

void FinderSync::updateDirectories() {
    std::set<URL> folders = directoryUrls_.value_or(std::set<URL>{});
    if (auto projects = projectsUrl()) folders.insert(*projects);
    setDirectoryURLs(folders);
}

void FinderSync::setDirectoryURLs(const std::set<URL>& urls) {
    // The controller shows a set at once; handing it the same set again would only make the file
    // manager ask about every item again (the time-out repeats every few seconds).
    if (controller_->directoryURLs() == urls) return;
    controller_->setDirectoryURLs(urls);
}

// --- messages --------------------------------------------------------------------------------------

bool FinderSync::handleMessage(const Json& message, std::optional<Error>&) {
    handle(message);
    return true;
}

void FinderSync::handle(const Json& message) {
    auto request = makeFromDict<RequestCommands>(message);
    if (!request) return;
    std::weak_ptr<FinderSync> weak = weak_from_this();
    if (auto* answer = request->as<RequestCommands::badgeResponse>()) {
        applyBadges(answer->badges);
    } else if (auto* sync = request->as<RequestCommands::syncFolder>()) {
        Json listed = Json::array();
        for (const auto& url : sync->urls) listed.push_back(url.absoluteString());
        log("Setting sync folders to " + listed.dump(-1, ' ', false, Json::error_handler_t::replace));
        options_.mainLoop->post([weak, urls = sync->urls] {
            auto self = weak.lock();
            if (!self) return;
            std::set<URL> folders;
            for (const auto& url : urls)
                if (auto folder = normalizedFolderURL(url)) folders.insert(*folder);
            self->setDirectoryUrls(std::move(folders));
        });
    } else if (auto* elements = request->as<RequestCommands::menuElements>()) {
        log("Handling menuItems");
        std::optional<std::int64_t> requestId;
        auto it = message.find(kMenuRequestIdKey);
        if (it != message.end() && it->is_number_integer()) requestId = it->get<std::int64_t>();
        storeMenuElements(elements->elements, requestId);
    } else if (auto* projects = request->as<RequestCommands::projectsFolder>()) {
        options_.mainLoop->post([weak, url = projects->url] {
            if (auto self = weak.lock()) self->setProjectsUrl(url);
        });
    }
}

// --- badges ----------------------------------------------------------------------------------------

bool FinderSync::requestBadgeIdentifier(const URL& url) {
    if (!options_.itemLogging || options_.itemLogging()) log("requestBadgeIdentifier for " + url.absoluteString());
    if (isDesignDocument(url)) {
        send(RequestCommands::badge{url});
        return true;
    }
    controller_->setBadgeIdentifier("", url);
    return false;
}

void FinderSync::applyBadges(const std::vector<BadgeItem>& badges) {
    for (const auto& item : badges) {
        if (item.badge) registerBadge(*item.badge);
        controller_->setBadgeIdentifier(item.badge ? std::string(rawValue(*item.badge)) : std::string(), item.url);
    }
}

void FinderSync::registerBadge(Badge badge) {
    std::string identifier(rawValue(badge));
    if (registeredBadgeIdentifiers_.count(identifier)) return;
    controller_->setBadgeImage(bundle_.image(identifier).value_or(std::string()), std::string(label(badge)), identifier);
    registeredBadgeIdentifiers_.insert(identifier);
}

// --- menus -----------------------------------------------------------------------------------------

std::string FinderSync::toolbarItemName() const { return displayName_ + " v." + shortVersion_; }

void FinderSync::storeMenuElements(std::vector<MenuElement> elements, std::optional<std::int64_t> requestId) {
    std::lock_guard lock(menuMutex_);
    pendingMenuElements_ = PendingMenu{std::move(elements), requestId};
}

std::optional<std::vector<MenuElement>> FinderSync::takeMenuElements(std::int64_t requestId) {
    std::lock_guard lock(menuMutex_);
    if (!pendingMenuElements_) return std::nullopt;
    auto pending = std::move(*pendingMenuElements_);
    pendingMenuElements_.reset();
    // A late answer to an earlier request must not be shown for this one.
    if (pending.requestId && *pending.requestId != requestId) return std::nullopt;
    return std::move(pending.elements);
}

void FinderSync::beginRefresh() {
    if (refreshOpen_) return;
    // The file manager asks for all the menus of one refresh in one turn of its main loop and
    // replaces what it showed before: the entries of earlier refreshes can no longer be picked.
    refreshOpen_ = true;
    tags_.clear();
    std::weak_ptr<FinderSync> weak = weak_from_this();
    options_.mainLoop->post([weak] {
        if (auto self = weak.lock()) self->refreshOpen_ = false;
    });
}

bool FinderSync::hostStalled() {
    if (!stalledAt_) return false;
    // What the host sent meanwhile counts, even when the main loop has not turned since. A closed
    // connection ends the wait as well: a host that is gone is offered to be launched.
    client_->receiveWaiting();
    if (client_->connected() && client_->messagesReceived() == *stalledAt_) return true;
    stalledAt_.reset();
    log("The host answers again: menus wait for its answer again");
    return false;
}

MenuAnswer FinderSync::menuForMenuKind(FIMenuKind kind) {
    beginRefresh();
    // Before the pending answer is cleared: a late answer read now must not be taken for this request.
    const bool stalled = hostStalled();
    std::int64_t requestId;
    {
        std::lock_guard lock(menuMutex_);
        pendingMenuElements_.reset();
        requestId = ++menuRequestId_;
    }
    auto messages = menuRequestMessages(controller_->targetedURL(), controller_->selectedItemURLs(), kind, requestId);
    if (messages.empty()) {
        log("The selection is too large for a menu request");
        return {failureMenu(kind, MenuFailure::selectionTooLarge), MenuFailure::selectionTooLarge};
    }
    // A host that runs but does not answer would hold up every refresh of the file manager for the
    // whole wait: it costs one wait, then nothing until it is heard from again.
    if (stalled) return {failureMenu(kind, MenuFailure::timeout), MenuFailure::timeout};
    auto sending = std::make_shared<MenuSend>();
    sending->partsLeft = messages.size();
    std::vector<Outgoing> parts;
    for (auto& message : messages) parts.push_back(Outgoing{std::move(message), std::nullopt, sending});
    // The user waits for this one: it goes out before queued badge requests.
    enqueueMenu(std::move(parts));

    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.menuWait));
    auto answered = [&] {
        std::lock_guard lock(menuMutex_);
        return pendingMenuElements_.has_value() || sending->state == MenuSend::failed;
    };
    for (;;) {
        if (auto elements = takeMenuElements(requestId)) return {makeMenu(*elements), std::nullopt};
        if (sending->state == MenuSend::failed) return {failureMenu(kind, MenuFailure::notSent), MenuFailure::notSent};
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        // A request still waiting to go out by now counts as unanswered.
        if (left <= 0) {
            stalledAt_ = client_->messagesReceived();
            log("The host did not answer a menu request in time: menus do not wait for it until it answers again");
            return {failureMenu(kind, MenuFailure::timeout), MenuFailure::timeout};
        }
        // Only the host's connection is served meanwhile, never the file manager's whole loop.
        client_->pump(std::min(left, 0.1), answered);
    }
}

Menu FinderSync::failureMenu(FIMenuKind kind, MenuFailure failure) {
    // Nothing was sent, whether the host runs or not: the menu says why instead of offering a launch.
    if (failure == MenuFailure::selectionTooLarge) return {makeMenuItem(std::string(kSelectionTooLargeItemTitle), nullptr)};
    if (kind != FIMenuKind::toolbarItemMenu) return {};
    if (failure == MenuFailure::timeout) return {makeMenuItem(std::string(kTimeoutItemTitle), nullptr)};
    if (auto launch = launchFileURL()) {
        std::weak_ptr<FinderSync> weak = weak_from_this();
        return {makeMenuItem(std::string(kLaunchItemTitle), [weak, url = *launch] {
            auto self = weak.lock();
            if (self && self->options_.openURL) self->options_.openURL(url);
        })};
    }
    return {makeMenuItem(std::string(kLaunchPleaseItemTitle), nullptr)};
}

std::optional<URL> FinderSync::launchFileURL() const {
    if (auto path = bundle_.resource("tesselfile.ghostsketch"))
        if (auto url = URL::fileURL(*path)) return url;
    log("tesselfile.ghostsketch not found at " + bundle_.path());
    return std::nullopt;
}

MenuItem FinderSync::makeMenuItem(std::string title, std::function<void()> action) {
    MenuItem item;
    item.title = std::move(title);
    if (action) {
        std::int64_t tag = freshTag();
        tags_[tag] = std::move(action);
        item.tag = tag;
        item.enabled = true;
    }
    return item;
}

Menu FinderSync::makeMenu(const std::vector<MenuElement>& elements, std::size_t depth) {
    Menu menu;
    std::weak_ptr<FinderSync> weak = weak_from_this();
    for (const auto& element : elements) {
        if (auto* simple = element.as<MenuElement::simple>()) {
            auto item = makeMenuItem(element.displayTitle(), nullptr);
            // The decoder bounds the nesting; the guard keeps this safe for any caller.
            if (!simple->subItems.empty() && depth < maxMenuNesting) {
                item.enabled = true;
                item.submenu = makeMenu(simple->subItems, depth + 1);
            }
            menu.push_back(std::move(item));
        } else {
            menu.push_back(makeMenuItem(element.displayTitle(), [weak, element] {
                if (auto self = weak.lock()) self->send(RequestCommands::menuAction{element});
            }));
        }
    }
    return menu;
}

void FinderSync::itemSelectAction(std::int64_t tag) {
    auto it = tags_.find(tag);
    if (it == tags_.end()) return;
    auto action = it->second;
    action();
}

}  // namespace tesseloverlay
