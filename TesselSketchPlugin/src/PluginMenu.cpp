// The plug-in's submenu and its document commands, and closing a document on the host's request.
#include <filesystem>

#include "tesselsketchplugin/Alerts.h"
#include "tesselsketchplugin/PluginBundle.h"
#include "tesselsketchplugin/TesselPlugin.h"
#include "tesselsketchplugin/Views.h"

namespace tesselsketchplugin {

using tesseloverlay::MenuElement;
using tesseloverlay::URL;

namespace {

constexpr std::string_view kPluginsMenuTitle = "Plugins";
constexpr std::string_view kTesselMenuTitle = "Tessel";
constexpr std::string_view kSyncPrefix = "Sync";
constexpr std::string_view kRevertPrefix = "Revert Changes";
constexpr std::string_view kFileHistoryTitle = "Show File History";

std::shared_ptr<Menu> submenuTitled(const std::shared_ptr<Menu>& menu, std::string_view title) {
    if (!menu) return nullptr;
    for (const auto& item : menu->items()) {
        if (item->title() == title) return item->submenu();
    }
    return nullptr;
}

std::shared_ptr<MenuItem> itemTitled(const std::shared_ptr<Menu>& menu, std::string_view title) {
    if (!menu) return nullptr;
    for (const auto& item : menu->items()) {
        if (item->title() == title) return item;
    }
    return nullptr;
}

std::shared_ptr<MenuItem> itemTagged(const std::shared_ptr<Menu>& menu, std::int64_t tag) {
    if (!menu) return nullptr;
    for (const auto& item : menu->items()) {
        if (item->tag() == tag) return item;
    }
    return nullptr;
}

std::optional<std::size_t> indexOf(const std::shared_ptr<Menu>& menu, const std::shared_ptr<MenuItem>& item) {
    auto items = menu->items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == item) return i;
    }
    return std::nullopt;
}

void enableItem(const std::shared_ptr<MenuItem>& item, bool enabled) {
    if (item) item->setEnabled(enabled);
}

std::string fileName(const URL& url) {
    if (auto path = url.path()) return std::filesystem::path(*path).filename().string();
    const auto& text = url.absoluteString();
    return text.substr(text.rfind('/') + 1);
}

void setPlaceholderIcon(PluginAlert& alert) { alert.alert()->setIcon(ImageResource::tessel64.image()); }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The submenu

std::shared_ptr<Menu> TesselPlugin::pluginSubmenu() const {
    return submenuTitled(submenuTitled(editor_->mainMenu(), kPluginsMenuTitle), kTesselMenuTitle);
}

std::shared_ptr<MenuItem> TesselPlugin::menuItem(std::string_view titlePrefix) const {
    auto menu = pluginSubmenu();
    if (!menu) return nullptr;
    for (const auto& item : menu->items()) {
        if (item->title().starts_with(titlePrefix)) return item;
    }
    return nullptr;
}

void TesselPlugin::refreshMenu() {
    auto menu = pluginSubmenu();
    if (!menu) {
        editor_->log("Unable to find \"Plugins > Tessel\" submenu. Are we disabled?");
        return;
    }
    menu->setAutoenablesItems(false);
    auto revert = menuItem(kRevertPrefix);
    if (!itemTagged(menu, kSeparatorTag) && revert) {
        auto separator = editor_->makeSeparatorItem();
        separator->setTag(kSeparatorTag);
        menu->insertItem(separator, indexOf(menu, revert).value_or(0));
    }
    auto sync = menuItem(kSyncPrefix);
    if (sync) sync->setTitle("Sync Changes");
    auto history = itemTitled(menu, kFileHistoryTitle);

    auto current = editor_->currentDocument();
    if (!current) {
        // One retry waits at a time, however often the menu is refreshed meanwhile.
        if (!menuRetryPending_) {
            menuRetryPending_ = true;
            editor_->mainQueue().postAfter(kMenuRetryDelay, [weak = weakSelf()] {
                auto self = weak.lock();
                if (!self) return;
                self->menuRetryPending_ = false;
                self->refreshMenu();
            });
        }
        showPlaceholder(false);
        enableItem(sync, false);
        enableItem(revert, false);
        enableItem(history, false);
        return;
    }
    auto url = current->fileURL();
    auto state = url ? states_.find(*url) : states_.end();
    if (state == states_.end()) {
        showPlaceholder(true);
        return;
    }
    if (revert) revert->setTitle(std::string(kRevertPrefix) + " in \"" + fileName(*url) + "\"");
    showPlaceholder(false);

    switch (state->second) {
        case Badge::ok:
        case Badge::processing:
            enableItem(sync, false);
            enableItem(revert, false);
            break;
        case Badge::notTracked:
            // The host adds an untracked document to a project when it is synced.
            enableItem(sync, true);
            enableItem(revert, false);
            break;
        default:
            enableItem(sync, true);
            enableItem(revert, true);
            break;
    }
    enableItem(history, state->second != Badge::notTracked && state->second != Badge::processing);
}

void TesselPlugin::showPlaceholder(bool show) {
    auto menu = pluginSubmenu();
    if (!menu) return;
    auto placeholder = itemTitled(menu, kPlaceholderTitle);
    auto sync = menuItem(kSyncPrefix);
    if (!show && placeholder) {
        menu->removeItem(placeholder);
        if (sync) {
            sync->setKeyEquivalent(placeholder->keyEquivalent());
            sync->setKeyEquivalentModifierMask(placeholder->keyEquivalentModifierMask());
        }
    }
    if (show) {
        if (placeholder) showPlaceholder(false);
        auto item = editor_->makeMenuItem(std::string(kPlaceholderTitle));
        auto weak = weakSelf();
        item->setAction("placeholderAction:", std::weak_ptr<Object>(weak), [weak](MenuItem& sender) {
            if (auto self = weak.lock()) self->placeholderAction(sender);
        });
        item->setKeyEquivalent("");
        item->setEnabled(true);
        std::shared_ptr<PlaceholderView> view;
        if (appIsNotResponding_) view = PlaceholderView::appNotRunning();
        else if (userIsLoggedIn_) view = PlaceholderView::noProject();
        else view = PlaceholderView::notSignedIn();
        if (view) item->setView(view->nodePointer());
        if (sync) {
            item->setKeyEquivalent(sync->keyEquivalent());
            item->setKeyEquivalentModifierMask(sync->keyEquivalentModifierMask());
            sync->setKeyEquivalent("");
        }
        menu->insertItem(item, 0);
    }
    for (const auto& item : {sync, menuItem(kRevertPrefix), itemTitled(menu, kFileHistoryTitle), itemTagged(menu, kSeparatorTag)}) {
        if (item) item->setHidden(show);
    }
}

void TesselPlugin::placeholderAction(MenuItem&) {
    if (appIsNotResponding_) return;
    AlertRequest request;
    if (!userIsLoggedIn_) {
        request.message = "You are not signed in";
        request.information = "Please sign in to Tessel account to start tracking changes you and your teammates make to this file.";
    } else {
        request.message = "No project found";
        request.information = "This file is not yet added to any project in Tessel. Please add it to a project to track "
                              "history of file modifications.";
    }
    request.configure = setPlaceholderIcon;
    request.window = editor_->mainWindow();
    presentAlert(std::move(request));
}

// ---------------------------------------------------------------------------------------------------
// Document commands

void TesselPlugin::syncDocument(const std::shared_ptr<Document>& document) {
    if (!document) return;
    auto url = document->fileURL();
    if (!url) return;
    auto state = states_.find(*url);
    if (state == states_.end()) return;
    if (state->second == Badge::ok) {
        AlertRequest request;
        request.message = "Document is up to date. There are no changes to sync.";
        request.window = document->firstWindowControllerWindow();
        presentAlert(std::move(request));
        return;
    }
    send(RequestCommands::syncDocument{*url});
}

void TesselPlugin::revertDocument(const std::shared_ptr<Document>& document) {
    if (!document) return;
    auto url = document->fileURL();
    if (!url) return;
    AlertRequest request;
    request.message = "Are you sure you want to revert this document to the latest remote revision?";
    request.information = "This file will be reverted to a remote version. You can\u2019t undo this action.";
    request.addsCancel = true;
    request.buttons = {AlertButton{"Revet", [weak = weakSelf(), url = *url] {
                                       if (auto self = weak.lock()) {
                                           self->send(RequestCommands::menuAction{MenuElement::discardChanges{{url}, false}});
                                       }
                                   }}};
    request.window = document->firstWindowControllerWindow();
    presentAlert(std::move(request));
}

void TesselPlugin::showHistoryForDocument(const std::shared_ptr<Document>& document) {
    if (!document) return;
    if (auto url = document->fileURL()) send(RequestCommands::menuAction{MenuElement::showFileHistory{*url}});
}

// ---------------------------------------------------------------------------------------------------
// Closing and reloading

void TesselPlugin::closeDocument(const URL& url) {
    if (auto document = this->document(url)) closeAsking(document, nullptr);
}

void TesselPlugin::reloadDocument(const URL& url) {
    auto document = this->document(url);
    if (!document) return;
    // The document's own file and nothing else, once the document is closed.
    auto reopen = [editor = editor_, url] { editor->openDocument(url, true, [](std::shared_ptr<Document>, std::optional<std::string>) {}); };
    closeAsking(document, reopen);
}

void TesselPlugin::closeAsking(const std::shared_ptr<Document>& document, std::function<void()> afterClose) {
    if (!document->hasUnautosavedChanges()) {
        document->close();
        if (afterClose) afterClose();
        return;
    }
    auto url = document->fileURL();
    AlertRequest request;
    request.message = "Do you want to save the changes made to the document \u201C" + (url ? fileName(*url) : std::string()) +
                      "\u201D?";
    request.information = "Your changes will be lost if you don\u2019t save them.";
    request.addsCancel = true;
    std::weak_ptr<Document> weakDocument = document;
    request.buttons = {
        AlertButton{"Save",
                    [weak = weakSelf(), weakDocument, afterClose] {
                        auto self = weak.lock();
                        auto document = weakDocument.lock();
                        if (!self || !document) return;
                        document->saveDocument([weak, weakDocument, afterClose](bool succeeded) {
                            auto self = weak.lock();
                            if (self) self->didSaveWithDocument(weakDocument.lock(), succeeded, afterClose);
                        });
                    }},
        AlertButton{"Don't Save",
                    [weakDocument, afterClose] {
                        auto document = weakDocument.lock();
                        if (!document) return;
                        document->close();
                        if (afterClose) afterClose();
                    }},
    };
    request.window = document->firstWindowControllerWindow();
    presentAlert(std::move(request));
    editor_->activateIgnoringOtherApps();
}

void TesselPlugin::didSaveWithDocument(const std::shared_ptr<Document>& document, bool successfully,
                                       std::function<void()> afterClose) {
    // Closing after a failed save would lose the changes the user just asked to keep.
    if (!document || !successfully) return;
    editor_->mainQueue().postAfter(kCloseAfterSaveDelay, [weakDocument = std::weak_ptr<Document>(document), afterClose] {
        auto document = weakDocument.lock();
        if (!document) return;
        document->close();
        if (afterClose) afterClose();
    });
}

}  // namespace tesselsketchplugin
