#pragma once
// The plug-in's questions and notices: an alert of the editor, shown as a sheet on a visible window
// or as a modal dialog, whose buttons run their actions; a form with a text field whose every edit
// is reported; and an error form.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tesselsketchplugin/EditorHost.h"

namespace tesselsketchplugin {

inline constexpr std::string_view kCancelButtonTitle = "Cancel";
inline constexpr std::string_view kDestructiveButtonTitle = "Delete";

struct AlertButton {
    std::string title;
    std::function<void()> action;
};

// A button of the text-field form: its action gets the alert's text field.
struct TextFieldAlertButton {
    std::string title;
    std::function<void(const std::shared_ptr<TextField>&)> action;
};

// The plug-in's side of one editor alert, alive while the alert is shown.
class PluginAlert : public std::enable_shared_from_this<PluginAlert> {
public:
    using TextFieldBlock = std::function<void(PluginAlert& alert, TextField& field)>;

    explicit PluginAlert(std::shared_ptr<Alert> alert) : alert_(std::move(alert)) {}
    const std::shared_ptr<Alert>& alert() const { return alert_; }

    // The caller's function of the text-field form.
    TextFieldBlock textFieldBlock;

    // The text-field delegate callback: calls `textFieldBlock` when the notification's object is
    // the alert's accessory text field; ignores anything else.
    void controlTextDidChange(const Notification& notification);

private:
    std::shared_ptr<Alert> alert_;
};

struct AlertRequest {
    std::string message;
    std::optional<std::string> information;
    AlertStyle style = AlertStyle::informational;
    bool addsCancel = false;
    // Called with the alert after its buttons are added, before it is shown.
    std::function<void(PluginAlert&)> configure;
    std::vector<AlertButton> buttons{AlertButton{"OK", nullptr}};
    // A sheet on it when it is visible, else a modal dialog.
    std::shared_ptr<Window> window;
};

// A modal alert has run the chosen action when this returns; a sheet runs it when it ends. Nothing
// happens without an editor.
void presentAlert(AlertRequest request);

struct TextFieldAlertRequest {
    std::string message;
    std::optional<std::string> information;
    AlertStyle style = AlertStyle::informational;
    // Called once before the alert is shown and again after each edit of its field.
    PluginAlert::TextFieldBlock textFieldBlock;
    std::vector<TextFieldAlertButton> buttons{TextFieldAlertButton{"OK", nullptr}};
    std::shared_ptr<Window> window;
};

// Always with "Cancel" after the buttons.
void presentTextFieldAlert(TextFieldAlertRequest request);

// A modal critical alert: the title, the error's description, "OK".
void presentErrorAlert(const std::exception& error, std::string title);

}  // namespace tesselsketchplugin
