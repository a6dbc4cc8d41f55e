#include <tesselsketchplugin/PluginBundle.h>
#include <tesselsketchplugin/PluginHost.h>
#include <tesselsketchplugin/Views.h>

namespace tesselsketchplugin {

using tesseloverlay::Badge;

namespace {
constexpr std::string_view kOpenProjectHistorySelector = "openProjectHistory:";
constexpr std::string_view kSyncActionSelector = "syncAction:";
}  // namespace

BadgeAction badgeAction(Badge badge) {
    switch (badge) {
        case Badge::conflict: return {"Resolve Conflict", true};
        case Badge::bothChanged: return {"Sync Changes", true};
        case Badge::deleted: return {"Unknown file state", false};
        case Badge::modified: return {"Sync Changes", true};
        case Badge::outdated: return {"Get Remote Changes", true};
        case Badge::notTracked: return {"Add File to Project", true};
        case Badge::ghost: return {"Unknown file state", false};
        case Badge::ok: return {"File is up to date", false};
        case Badge::processing: return {"File is being processed", false};
        case Badge::broken: return {"File Versioning is Broken", true};
    }
    return {"Unknown file state", false};
}

void PanelView::update(const tesseloverlay::BadgeItem& item) {
    state = item.badge;
    if (projectName) {
        // Names from the host are shown as text only.
        if (item.projectName) {
            projectName->setToolTip("Open history for project \"" + *item.projectName + "\"");
            projectName->setTitle(*item.projectName + ": " + item.branchName.value_or(""));
        }
        projectName->setHidden(!item.projectName);
    }
    if (!actionButton) return;
    if (!item.badge) {
        actionButton->setHidden(true);
        return;
    }
    actionButton->setHidden(false);
    auto action = badgeAction(*item.badge);
    actionButton->setEnabled(action.active);
    actionButton->setBordered(action.active);
    actionButton->setImage(action.active ? PluginBundle::image(tesseloverlay::rawValue(*item.badge)) : std::nullopt);
    actionButton->setTitle(std::string(action.title));
}

void PanelView::openProjectHistory() {
    auto owner = document.lock();
    if (!owner) return;
    auto url = owner->fileURL();
    if (!url) return;
    if (auto controller = panelController()) {
        controller->send(tesseloverlay::RequestCommands::menuAction{tesseloverlay::MenuElement::showProjectHistory{*url}});
    }
}

void PanelView::sync(Button*) {
    auto owner = document.lock();
    if (!owner) return;
    auto url = owner->fileURL();
    if (!url) return;
    // Decided when the user asks: the button showed this state.
    bool report = state == Badge::broken;
    auto go = [report, url = *url](const std::shared_ptr<Document>& document) {
        auto controller = panelController();
        if (!controller) return;
        if (report) {
            controller->send(tesseloverlay::RequestCommands::menuAction{tesseloverlay::MenuElement::report{{url}}});
        } else {
            controller->syncDocument(document);
        }
    };
    if (!owner->hasUnautosavedChanges()) {
        go(owner);
        return;
    }
    // The host reads the file, so it hears of the document only once the save has written it; a
    // failed or cancelled save asks for nothing.
    std::weak_ptr<Document> weakDocument = owner;
    owner->saveDocument([weakDocument, go](bool succeeded) {
        auto document = weakDocument.lock();
        if (succeeded && document) go(document);
    });
}

bool PanelView::setOutlet(std::string_view name, const std::shared_ptr<View>& view) {
    auto button = std::dynamic_pointer_cast<Button>(view);
    if (name == "projectName") {
        projectName = button;
        return button != nullptr;
    }
    if (name == "actionButton") {
        actionButton = button;
        return button != nullptr;
    }
    return false;
}

bool PanelView::hasAction(std::string_view selector) const {
    return selector == kOpenProjectHistorySelector || selector == kSyncActionSelector;
}

void PanelView::performAction(std::string_view selector, Button& sender) {
    if (selector == kOpenProjectHistorySelector) openProjectHistory();
    if (selector == kSyncActionSelector) sync(&sender);
}

// ---------------------------------------------------------------------------------------------------

std::shared_ptr<UnsupportedView> UnsupportedView::make(Rect frame) {
    auto host = editorHost();
    auto node = makeNode(simpleName, frame);
    if (!host || !node) return nullptr;
    auto view = PluginView::create<UnsupportedView>(node);

    node->setBoxType(BoxType::custom);
    node->setCornerRadius(0);
    node->setBorderWidth(0);
    node->setContentViewMargins(0, 0);
    node->setFillColor("textBackgroundColor");

    auto label = host->makeLabel(std::string(message));
    label->setTextColor("secondaryLabelColor");
    label->setFont(Font{"system", host->smallSystemFontSize()});
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    node->addSubview(label);

    auto constraint = [](const std::shared_ptr<View>& first, LayoutAttribute a, const std::shared_ptr<View>& second,
                         LayoutAttribute b, double constant) {
        auto c = std::make_shared<LayoutConstraint>();
        c->firstItem = first;
        c->firstAttribute = a;
        c->secondItem = second;
        c->secondAttribute = b;
        c->constant = constant;
        return c;
    };
    node->addConstraint(constraint(label, LayoutAttribute::left, node, LayoutAttribute::left, 15));
    node->addConstraint(constraint(label, LayoutAttribute::right, node, LayoutAttribute::right, -15));
    node->addConstraint(constraint(label, LayoutAttribute::centerY, node, LayoutAttribute::centerY, 0));
    node->addConstraint(constraint(node, LayoutAttribute::height, nullptr, LayoutAttribute::notAnAttribute, 30));

    // A rule along the notice's top edge.
    auto separator = host->makeBox("NSBox", Rect{});
    separator->setBoxType(BoxType::separator);
    separator->setTranslatesAutoresizingMaskIntoConstraints(false);
    node->addSubview(separator);
    node->addConstraint(constraint(node, LayoutAttribute::left, separator, LayoutAttribute::left, 0));
    node->addConstraint(constraint(node, LayoutAttribute::right, separator, LayoutAttribute::right, 0));
    node->addConstraint(constraint(node, LayoutAttribute::top, separator, LayoutAttribute::top, 0));
    return view;
}

// ---------------------------------------------------------------------------------------------------

bool PlaceholderView::setOutlet(std::string_view name, const std::shared_ptr<View>& view) {
    auto field = std::dynamic_pointer_cast<TextField>(view);
    if (name == "title") {
        title = field;
        return field != nullptr;
    }
    if (name == "details") {
        details = field;
        return field != nullptr;
    }
    return false;
}

std::shared_ptr<PlaceholderView> PlaceholderView::make(const std::string& titleText, const std::string& detailsText) {
    auto view = loadFromNib<PlaceholderView>();
    // Both outlets are the file's to connect; a file that does not is no placeholder.
    if (!view || !view->title || !view->details) return nullptr;
    view->title->setStringValue(titleText);
    view->details->setStringValue(detailsText);
    return view;
}

std::shared_ptr<PlaceholderView> PlaceholderView::noProject() {
    return make("No Project Found",
                "This file is not yet added to any project in Tessel. Please add it to a project to track history of "
                "file modifications");
}

std::shared_ptr<PlaceholderView> PlaceholderView::notSignedIn() {
    return make("You are not signed in",
                "Please sign in to Tessel account to start tracking changes you and your teammates make to this file");
}

std::shared_ptr<PlaceholderView> PlaceholderView::appNotRunning() {
    return make("Tessel is not running",
                "Please launch Tessel.app to start tracking changes you and your teammates make to this file");
}

}  // namespace tesselsketchplugin
