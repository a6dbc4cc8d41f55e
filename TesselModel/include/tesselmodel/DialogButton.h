#pragma once
// The buttons of a dialog: title, key equivalent, the response it gives, its kind and, for a checkbox,
// its state; the ready-made buttons and response codes of the system's dialogs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fundix/Coding.h>

namespace tessel {

enum class DialogButtonType { button, touchBarButton, checkbox };

std::string_view rawValue(DialogButtonType type);
std::optional<DialogButtonType> dialogButtonTypeFromRawValue(std::string_view text);
void encodeJson(fundix::Encoder& e, DialogButtonType type);
DialogButtonType decodeJson(const fundix::Decoder& d, fundix::Tag<DialogButtonType>);

// Any integer is a response; the named ones are the codes the system's dialogs answer with.
struct DialogResponse {
    std::int64_t rawValue = 0;

    static const DialogResponse ok;        // 1
    static const DialogResponse cancel;    // 0
    static const DialogResponse abort;     // -1001
    static const DialogResponse continue_; // -1002 ("continue")
    static const DialogResponse install;   // 1001
    static const DialogResponse restart;   // 1002
    static const DialogResponse recreate;  // 1003
    static const DialogResponse remove;    // 1004
    static const DialogResponse logout;    // 1005
    static const DialogResponse saveReport;// 2005

    friend bool operator==(const DialogResponse&, const DialogResponse&) = default;
};

inline const DialogResponse DialogResponse::ok{1};
inline const DialogResponse DialogResponse::cancel{0};
inline const DialogResponse DialogResponse::abort{-1001};
inline const DialogResponse DialogResponse::continue_{-1002};
inline const DialogResponse DialogResponse::install{1001};
inline const DialogResponse DialogResponse::restart{1002};
inline const DialogResponse DialogResponse::recreate{1003};
inline const DialogResponse DialogResponse::remove{1004};
inline const DialogResponse DialogResponse::logout{1005};
inline const DialogResponse DialogResponse::saveReport{2005};

void encodeJson(fundix::Encoder& e, const DialogResponse& response);
DialogResponse decodeJson(const fundix::Decoder& d, fundix::Tag<DialogResponse>);

// The one-character key equivalents.
inline constexpr std::string_view keyReturn = "\r";
inline constexpr std::string_view keyEscape = "\x1b";

class DialogButton {
public:
    // A push button (or a touch-bar button), unchecked.
    DialogButton(std::string title, std::string keyEquivalent, DialogResponse response, bool touchBarButton = false);
    // A checkbox.
    static DialogButton checkbox(std::string title, std::string keyEquivalent, DialogResponse response, bool checked);

    std::string title;
    std::string keyEquivalent;
    DialogResponse response;
    DialogButtonType type() const { return type_; }
    bool checked = false;

    // "Switch to “name”", the name cut to 20 characters and "…" when it has 20 or more.
    static DialogButton switchTo(std::string_view branchName);
    // The checkbox "Don't ask me again", unchecked, answering `response`.
    static DialogButton dontAskAgain(DialogResponse response);

    static DialogButton ok();
    static DialogButton dismiss();
    static DialogButton download();
    static DialogButton restore();
    static DialogButton revert();
    static DialogButton cancel();
    static DialogButton sneakyCancel();
    static DialogButton continue_();
    static DialogButton abort();
    static DialogButton kill();
    static DialogButton waitMore();
    static DialogButton delete_();
    static DialogButton install();
    static DialogButton restart();
    static DialogButton recreateBranch();
    static DialogButton recreateAndSwitch();
    static DialogButton removeBranch();
    static DialogButton removeAndSwitch();
    static DialogButton saveReport();

    // The checked state takes no part.
    friend bool operator==(const DialogButton& a, const DialogButton& b) {
        return a.title == b.title && a.keyEquivalent == b.keyEquivalent && a.response == b.response &&
               a.type_ == b.type_;
    }

private:
    DialogButton(std::string title, std::string keyEquivalent, DialogResponse response, DialogButtonType type,
                 bool checked);
    friend DialogButton decodeJson(const fundix::Decoder& d, fundix::Tag<DialogButton>);
    DialogButtonType type_;
};

// {"title","keyEquivalent","response","type","checked"}, all required when reading.
void encodeJson(fundix::Encoder& e, const DialogButton& button);
DialogButton decodeJson(const fundix::Decoder& d, fundix::Tag<DialogButton>);

}  // namespace tessel

template <>
struct std::hash<tessel::DialogResponse> {
    std::size_t operator()(const tessel::DialogResponse& r) const { return std::hash<std::int64_t>{}(r.rawValue); }
};
// Title, type and response; the key equivalent and the checked state take no part.
template <>
struct std::hash<tessel::DialogButton> {
    std::size_t operator()(const tessel::DialogButton& b) const;
};
