#include <tesselsketchplugin/Alerts.h>
#include <tesselsketchplugin/PluginHost.h>

namespace tesselsketchplugin {

void PluginAlert::controlTextDidChange(const Notification& notification) {
    auto field = std::dynamic_pointer_cast<TextField>(notification.object);
    if (!field || field != alert_->accessoryView() || !textFieldBlock) return;
    // A copy: the block may replace itself.
    auto block = textFieldBlock;
    block(*this, *field);
}

namespace {

void runChosen(const std::vector<AlertButton>& buttons, long response) {
    long index = response - kAlertFirstButtonReturn;
    if (index < 0 || index >= static_cast<long>(buttons.size())) return;
    if (const auto& action = buttons[static_cast<std::size_t>(index)].action) action();
}

}  // namespace

void presentAlert(AlertRequest request) {
    auto host = editorHost();
    if (!host) return;
    auto alert = host->makeAlert();
    auto wrapper = std::make_shared<PluginAlert>(alert);
    alert->setAlertStyle(request.style);
    alert->setMessageText(request.message);
    alert->setInformativeText(request.information.value_or(""));

    auto buttons = std::move(request.buttons);
    if (request.addsCancel) buttons.push_back(AlertButton{std::string(kCancelButtonTitle), nullptr});
    for (const auto& button : buttons) {
        auto added = alert->addButton(button.title);
        // Exact: the same word in another case is an ordinary button.
        if (button.title == kDestructiveButtonTitle) added->setHasDestructiveAction(true);
    }
    if (request.configure) request.configure(*wrapper);

    if (request.window && request.window->isVisible()) {
        // The sheet keeps the alert's side and the buttons until it ends.
        alert->beginSheetModal(request.window, [wrapper, buttons = std::move(buttons)](long response) {
            runChosen(buttons, response);
        });
        return;
    }
    runChosen(buttons, alert->runModal());
}

void presentTextFieldAlert(TextFieldAlertRequest request) {
    auto host = editorHost();
    if (!host) return;
    auto field = host->makeTextField(Rect{0, 0, 200, 24});

    std::vector<AlertButton> buttons;
    for (auto& button : request.buttons) {
        std::function<void()> action;
        if (button.action) action = [action = std::move(button.action), field] { action(field); };
        buttons.push_back(AlertButton{std::move(button.title), std::move(action)});
    }
    auto configure = [field, block = std::move(request.textFieldBlock)](PluginAlert& alert) {
        // The alert is the field's delegate while its side lives, which is while it is shown.
        std::weak_ptr<PluginAlert> delegate = alert.weak_from_this();
        field->setTextDidChange([delegate](TextField& edited) {
            if (auto target = delegate.lock()) {
                target->controlTextDidChange(
                    Notification{std::string(kControlTextDidChangeNotification), edited.shared_from_this()});
            }
        });
        alert.alert()->setAccessoryView(field);
        if (block) {
            alert.textFieldBlock = block;
            block(alert, *field);
        }
    };
    presentAlert(AlertRequest{
        .message = std::move(request.message),
        .information = std::move(request.information),
        .style = request.style,
        .addsCancel = true,
        .configure = std::move(configure),
        .buttons = std::move(buttons),
        .window = std::move(request.window),
    });
}

void presentErrorAlert(const std::exception& error, std::string title) {
    presentAlert(AlertRequest{
        .message = std::move(title),
        .information = std::string(error.what()),
        .style = AlertStyle::critical,
        .window = nullptr,
    });
}

}  // namespace tesselsketchplugin
