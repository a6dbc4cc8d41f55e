#include <gtest/gtest.h>

#include <functional>

#include <fundix/Coding.h>

#include "tesselmodel/DialogButton.h"

namespace dialog_button_tests {

using namespace tessel;
using fundix::Json;

TEST(DialogButton, SwitchToCutsLongNamesByCharacters) {
    struct Case {
        std::string name;
        std::string title;
    };
    const std::string nineteen = "abcdefghijklmnopqrs";
    const std::string twenty = nineteen + "t";
    const std::string accents = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";  // 19 two-byte letters
    for (const auto& c : {Case{nineteen, "Switch to \u201c" + nineteen + "\u201d"},
                          Case{twenty, "Switch to \u201c" + twenty + "\u2026\u201d"},
                          Case{twenty + "uvwxy", "Switch to \u201c" + twenty + "\u2026\u201d"},
                          Case{"", "Switch to \u201c\u201d"},
                          Case{accents, "Switch to \u201c" + accents + "\u201d"}}) {
        SCOPED_TRACE(c.name);
        auto b = DialogButton::switchTo(c.name);
        EXPECT_EQ(b.title, c.title);
        EXPECT_EQ(b.keyEquivalent, "\r");
        EXPECT_EQ(b.response, DialogResponse::continue_);
        EXPECT_EQ(b.type(), DialogButtonType::button);
        EXPECT_FALSE(b.checked);
    }
}

TEST(DialogButton, EqualityAndHashLeaveOutWhatTheyShould) {
    std::hash<DialogButton> hash;
    auto unchecked = DialogButton::dontAskAgain(DialogResponse::ok);
    auto checked = unchecked;
    checked.checked = true;
    EXPECT_EQ(checked, unchecked);
    EXPECT_EQ(hash(checked), hash(unchecked));
    EXPECT_EQ(unchecked.type(), DialogButtonType::checkbox);
    EXPECT_EQ(unchecked.title, "Don't ask me again");

    DialogButton a("T", "a", DialogResponse::ok), b("T", "b", DialogResponse::ok);
    EXPECT_NE(a, b);
    EXPECT_EQ(hash(a), hash(b));
}

TEST(DialogButton, Constants) {
    struct Case {
        DialogButton button;
        const char* title;
        const char* key;
        DialogResponse response;
    };
    for (const auto& c : {Case{DialogButton::dismiss(), "Dismiss", "\x1b", DialogResponse::ok},
                          Case{DialogButton::kill(), "Kill process", "\r", DialogResponse::abort},
                          Case{DialogButton::waitMore(), "Wait more", "\x1b", DialogResponse::continue_},
                          Case{DialogButton::revert(), "Revert", "r", DialogResponse::continue_},
                          Case{DialogButton::removeAndSwitch(), "Remove and switch to \u201cmaster\u201d", "",
                               DialogResponse::remove},
                          Case{DialogButton::saveReport(), "Report problem...", "", DialogResponse::saveReport}}) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.button.title, c.title);
        EXPECT_EQ(c.button.keyEquivalent, c.key);
        EXPECT_EQ(c.button.response, c.response);
        EXPECT_EQ(c.button.type(), DialogButtonType::button);
    }
    EXPECT_EQ(DialogButton::sneakyCancel().type(), DialogButtonType::touchBarButton);
    EXPECT_EQ(DialogResponse::saveReport.rawValue, 2005);

    // A changed copy leaves the constant alone.
    auto copy = DialogButton::ok();
    copy.title = "changed";
    EXPECT_EQ(DialogButton::ok().title, "OK");
}

TEST(DialogButton, Json) {
    auto box = DialogButton::checkbox("Keep", "", DialogResponse{1001}, true);
    auto json = fundix::toJson(box);
    EXPECT_EQ(json, Json::parse(R"({"title":"Keep","keyEquivalent":"","response":1001,"type":"checkbox","checked":true})"));
    auto back = fundix::fromJson<DialogButton>(json);
    EXPECT_EQ(back, box);
    EXPECT_TRUE(back.checked);
    EXPECT_EQ(back.response, DialogResponse::install);

    json["type"] = "toggle";
    EXPECT_THROW(fundix::fromJson<DialogButton>(json), fundix::DecodingError);
    for (const char* key : {"title", "keyEquivalent", "response", "type", "checked"}) {
        auto missing = fundix::toJson(box);
        missing.erase(key);
        EXPECT_THROW(fundix::fromJson<DialogButton>(missing), fundix::DecodingError) << key;
    }
}

}  // namespace dialog_button_tests
