#include "tesselsketchplugin/TesselPlugin.h"

#include <algorithm>
#include <mutex>

#include <tesseloverlay/Log.h>

#include "tesselsketchplugin/PluginBundle.h"
#include "tesselsketchplugin/Views.h"

namespace tesselsketchplugin {

using tesseloverlay::Json;
using tesseloverlay::URL;

namespace {

std::mutex instanceMutex;
// Never released, not even when the process exits: the controller's client, queue and editor stay
// whole while other libraries' static objects go away.
std::shared_ptr<TesselPlugin>* instance = nullptr;
std::once_flag hooksOnce;

// Documents registered as file presenters. The hooks run on any thread.
std::mutex presenterMutex;
std::vector<std::weak_ptr<Document>> presenters;

std::shared_ptr<Document> documentPointer(Document& document) {
    return std::static_pointer_cast<Document>(document.weak_from_this().lock());
}

// Idempotent: the editor sets a document's file URL many times, the coordinator wants it once.
void registerFilePresenter(Document& document) {
    auto editor = editorHost();
    auto pointer = documentPointer(document);
    if (!editor || !pointer) return;
    {
        std::lock_guard lock(presenterMutex);
        std::erase_if(presenters, [](const std::weak_ptr<Document>& p) { return p.expired(); });
        for (const auto& registered : presenters) {
            if (registered.lock() == pointer) return;
        }
        presenters.push_back(pointer);
    }
    editor->addFilePresenter(pointer);
}

void unregisterFilePresenter(const std::shared_ptr<Document>& document) {
    auto editor = editorHost();
    if (!editor || !document) return;
    {
        std::lock_guard lock(presenterMutex);
        auto found = std::find_if(presenters.begin(), presenters.end(),
                                  [&](const std::weak_ptr<Document>& p) { return p.lock() == document; });
        if (found == presenters.end()) return;
        presenters.erase(found);
    }
    editor->removeFilePresenter(document);
}

// A hook saw a change the host should hear of.
void postSendOpenDocuments() {
    auto editor = editorHost();
    if (!editor) return;
    editor->mainQueue().post([] {
        if (auto plugin = TesselPlugin::existingInstance()) plugin->sendOpenDocuments();
    });
}

std::optional<std::string> stringValue(const std::optional<Json>& info, std::string_view key) {
    if (!info) return std::nullopt;
    auto it = info->find(std::string(key));
    if (it == info->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Lifecycle

std::shared_ptr<TesselPlugin> TesselPlugin::sharedInstance() {
    std::lock_guard lock(instanceMutex);
    if (instance) return *instance;
    auto editor = editorHost();
    if (!editor) return nullptr;
    installDocumentHooks();
    auto made = std::make_shared<TesselPlugin>(editor);
    made->start();
    instance = new std::shared_ptr<TesselPlugin>(made);
    return made;
}

std::shared_ptr<TesselPlugin> TesselPlugin::existingInstance() {
    std::lock_guard lock(instanceMutex);
    return instance ? *instance : nullptr;
}

void TesselPlugin::enable() {
    if (auto plugin = sharedInstance()) plugin->onMain([](TesselPlugin& self) { self.setEnabled(true); });
}

void TesselPlugin::shutdown() {
    if (auto plugin = sharedInstance()) plugin->onMain([](TesselPlugin& self) { self.setEnabled(false); });
}

void TesselPlugin::setEnabled(bool enabled) {
    isEnabled_ = enabled;
    if (enabled) sendOpenDocuments();
    else clearStates();
}

void TesselPlugin::installDocumentHooks() {
    std::call_once(hooksOnce, [] {
        auto editor = editorHost();
        if (!editor) return;
        auto& registry = editor->methodRegistry();
        // Only a change of the edited flag is news to the host, not every change of the count.
        registry.wrapUpdateChangeCount(kDocumentClassName, [](Document& document, DocumentChangeType change,
                                                              const UpdateChangeCountImplementation& original) {
            bool before = document.isDocumentEdited();
            original(document, change);
            if (document.isDocumentEdited() != before) postSendOpenDocuments();
        });
        registry.wrapSetFileURL(kDocumentClassName, [](Document& document, const std::optional<URL>& url,
                                                       const SetFileURLImplementation& original) {
            original(document, url);
            registerFilePresenter(document);
            postSendOpenDocuments();
        });
    });
}

TesselPlugin::TesselPlugin(std::shared_ptr<EditorHost> editor)
    : editor_(std::move(editor)), sendQueue_(std::string(kSendQueueLabel)) {}

TesselPlugin::~TesselPlugin() {
    if (client_) client_->stop();
    for (auto id : observers_) editor_->notificationCenter().removeObserver(id);
    clearStates();
}

void TesselPlugin::start() {
    std::weak_ptr<EditorHost> weakEditor = editor_;
    tesseloverlay::setLogSink([weakEditor](std::string_view line) {
        if (auto editor = weakEditor.lock()) editor->log(line);
    });
    auto& center = editor_->notificationCenter();
    observers_.push_back(center.addObserver(std::string(kDocumentWillCloseNotification), [](const Notification& note) {
        if (auto document = std::dynamic_pointer_cast<Document>(note.object)) unregisterFilePresenter(document);
    }));
    auto weak = weakSelf();
    observers_.push_back(center.addObserver(std::string(kWindowDidBecomeMainNotification), [weak](const Notification&) {
        auto plugin = weak.lock();
        if (!plugin) return;
        // The menu and the strips are the main thread's, whichever thread posted.
        plugin->onMain([](TesselPlugin& self) {
            self.refreshMenu();
            self.sendOpenDocuments();
            self.checkVersion();
        });
    }));
    setPanelController(weak);
    loadedVersion_ = stringValue(PluginBundle::infoDictionary(), tesseloverlay::kCFBundleShortVersionStringKey);
    std::shared_ptr<TesselPlugin> self = weak.lock();
    client_ = makeClient(std::static_pointer_cast<tesseloverlay::MachClientDelegate>(self));
    editor_->log("Tessel Plugin version is " + version());
}

std::shared_ptr<PluginClient> TesselPlugin::makeClient(const std::weak_ptr<tesseloverlay::MachClientDelegate>& delegate) {
    auto info = PluginBundle::infoDictionary();
    auto port = stringValue(info, tesseloverlay::kMachServerKey);
    auto identifier = stringValue(info, kCFBundleIdentifierKey);
    auto version = stringValue(info, tesseloverlay::kCFBundleShortVersionStringKey);
    if (!port || !identifier || !version) {
        editor_->log("Tessel Plugin cannot reach the application: its Info.json lacks MachServer, "
                     "CFBundleIdentifier or CFBundleShortVersionString");
        return nullptr;
    }
    tesseloverlay::MachClient::Options options;
    options.delegate = delegate;
    options.portName = *port;
    options.bundleId = *identifier;
    options.version = *version;
    options.hostPid = editor_->processIdentifier();
    options.hostBundleId = editor_->bundleIdentifier();
    options.timeout = 5.0;
    options.heartbeatsToDie = 5;
    options.mainLoop = std::shared_ptr<tesseloverlay::MainLoop>(editor_, &editor_->mainQueue());
    options.timerSource = editor_->timerSource();
    try {
        return tesseloverlay::MachClient::make<PluginClient>(std::move(options));
    } catch (const std::exception& error) {
        editor_->log(std::string("Tessel Plugin cannot reach the application: ") + error.what());
        return nullptr;
    }
}

std::string TesselPlugin::version() const { return client_ ? client_->version() : loadedVersion_.value_or(""); }

std::weak_ptr<TesselPlugin> TesselPlugin::weakSelf() {
    return std::static_pointer_cast<TesselPlugin>(shared_from_this());
}

void TesselPlugin::onMain(std::function<void(TesselPlugin&)> block) {
    editor_->mainQueue().post([weak = weakSelf(), block = std::move(block)] {
        if (auto self = weak.lock()) block(*self);
    });
}

// ---------------------------------------------------------------------------------------------------
// Documents and the host

std::shared_ptr<Document> TesselPlugin::document(const URL& url) const {
    for (const auto& document : editor_->documents()) {
        if (document->fileURL() == url) return document;
    }
    return nullptr;
}

void TesselPlugin::sendOpenDocuments() {
    RequestCommands::updateDocuments update;
    for (const auto& document : editor_->documents()) {
        if (auto url = document->fileURL()) update.documents.push_back({*url, document->isDocumentEdited()});
    }
    send(std::move(update));
}

void TesselPlugin::sendUpdate(const std::shared_ptr<Document>&) {
    onMain([](TesselPlugin& self) { self.sendOpenDocuments(); });
}

void TesselPlugin::send(const RequestCommands& request) {
    sendQueue_.async([weak = weakSelf(), request] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<tesseloverlay::Error> error;
        bool sent = false;
        if (self->client_) sent = self->client_->sendObject(tesseloverlay::toDict(request), &error);
        else error = tesseloverlay::Error{"TesselSketchPlugin", 1, "The plug-in has no connection to the application.", Json::object()};
        if (!sent) self->editor_->log("communication error: " + (error ? error->localizedDescription : std::string("unknown error")));
    });
}

bool TesselPlugin::handleMessage(const Json& message, std::optional<tesseloverlay::Error>&) {
    handle(message);
    return true;
}

void TesselPlugin::handle(const Json& message) {
    onMain([](TesselPlugin& self) { self.appIsNotResponding_ = false; });
    auto command = tesseloverlay::makeFromDict<RequestCommands>(message);
    if (!command) return;
    onMain([command = std::move(*command)](TesselPlugin& self) { self.handleCommand(command); });
}

void TesselPlugin::handleCommand(const RequestCommands& command) {
    if (!isEnabled_) return;
    if (auto response = command.as<RequestCommands::badgeResponse>()) {
        userIsLoggedIn_ = true;
        for (const auto& item : response->badges) {
            auto document = this->document(item.url);
            if (!document) continue;
            if (item.badge) states_[item.url] = *item.badge;
            else states_.erase(item.url);
            if (std::dynamic_pointer_cast<UnsupportedView>(attachedView(*document))) continue;
            if (!item.badge) {
                removeAttachedView(*document);
                continue;
            }
            auto panel = attachView<PanelView>(document, [] { return loadFromNib<PanelView>(); });
            if (panel) panel->update(item);
        }
        refreshMenu();
    } else if (auto login = command.as<RequestCommands::userLogin>()) {
        userIsLoggedIn_ = login->loggedIn;
        if (!login->loggedIn) clearStates();
        refreshMenu();
    } else if (auto close = command.as<RequestCommands::closeDocument>()) {
        closeDocument(close->url);
    } else if (auto reload = command.as<RequestCommands::reloadDocument>()) {
        reloadDocument(reload->url);
    } else if (command.as<RequestCommands::requestOpenDocuments>()) {
        sendOpenDocuments();
    }
    // Every other request is the host's own business.
}

void TesselPlugin::clientDidTimeout() {
    onMain([](TesselPlugin& self) {
        self.clearStates();
        if (self.appIsNotResponding_) return;
        self.appIsNotResponding_ = true;
        self.refreshMenu();
    });
}

void TesselPlugin::clearStates() {
    states_.clear();
    for (const auto& document : editor_->documents()) removeAttachedView(*document);
}

void TesselPlugin::checkVersion() {
    auto installed = stringValue(PluginBundle::infoDictionary(), tesseloverlay::kCFBundleShortVersionStringKey);
    if (!installed || !loadedVersion_ || *installed == *loadedVersion_) return;
    for (const auto& document : editor_->documents()) {
        removeAttachedView(*document);
        attachView<UnsupportedView>(document, [] { return UnsupportedView::make(); });
    }
}

}  // namespace tesselsketchplugin
