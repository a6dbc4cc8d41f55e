/*
 * Checks the JSON coding of a dialog model and of the effect sent when one of its buttons is
 * clicked, in both directions. Models are encoded, compared key by key and read back, then decoded
 * from handwritten texts that either succeed or fail with a given kind of `DecodingError`. The
 * effect is coded as a name with an argument, where the argument is a whole application action, so
 * a failure to decode that inner action has to come out of the outer decoding as an ordinary
 * error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <fundix/Coding.h>
#include <marbrel/DialogViewEffect.h>
#include <marbrel/DialogViewModel.h>
#include <store/Action.h>

namespace dialog_view_model_tests {

using fundix::DecodingError;
using marbrel::DialogViewModel;
using tessel::DialogButton;
using tesselcore::TesselAction;

// Everything but the icon is fixed, so two models built with equal icons must compare equal, which
// the round trip below relies on.
DialogViewModel model(std::optional<std::string> icon) {
    return DialogViewModel("Title", "Message", std::move(icon), DialogViewModel::Buttons{{DialogButton::ok(), TesselAction::started{}}});
}

// No icon and an empty icon are different values: the first leaves the key out, the second writes
// "icon" with an empty string.
TEST(DialogViewModel, EncodesTheIconOnlyWhenThereIsOneAndReadsBackEqual) {
    struct Case {
        std::optional<std::string> icon;
        const char* keys;
    };
    for (const auto& c : {Case{std::nullopt, "title,message,buttons,"}, Case{"", "title,message,icon,buttons,"},
                          Case{"caution", "title,message,icon,buttons,"}}) {
        SCOPED_TRACE(c.keys);
        auto json = fundix::toJson(model(c.icon));
        std::string keys;
        // Joins the keys in iteration order, so the comparison covers their order as well as their
        // presence. The expected order is not alphabetical, so the JSON object has to keep the
        // order of insertion.
        for (auto it = json.begin(); it != json.end(); ++it) keys += it.key() + ",";
        EXPECT_EQ(keys, c.keys);
        if (c.icon) {
            EXPECT_EQ(json["icon"], *c.icon);
        }
        // Buttons as [[button, action], …], the action in the action coding.
        ASSERT_EQ(json["buttons"].size(), 1u);
        // The first half of the pair is the button as an object; the second is the action, which
        // shrinks to its bare name because `started` is given no values here.
        EXPECT_EQ(json["buttons"][0][0]["title"], "OK");
        EXPECT_EQ(json["buttons"][0][1], "started");
        EXPECT_EQ(fundix::fromJson<DialogViewModel>(json), model(c.icon));
    }
}

TEST(DialogViewModel, DecodingTakesWhatItNeedsAndFailsWithTheDecodersError) {
    // Spells out the button that `DialogButton::ok()` must equal after decoding. In the raw
    // string, \r stays two characters and is an escape for the JSON parser to resolve.
    const std::string buttons = R"("buttons":[[{"title":"OK","keyEquivalent":"\r","response":1,"type":"button","checked":false},"started"]])";
    struct Case {
        const char* what;
        std::string text;
        std::optional<DecodingError::Kind> failure;
        // Checked only when decoding succeeds. The default of none serves both the missing key and
        // an explicit null, while an empty string has to be kept as one.
        std::optional<std::string> icon = std::nullopt;
    };
    // An optional icon may be absent or null, but a value of the wrong type is still an error: 3
    // gives `typeMismatch` and is not read as none. An unknown action name and a button entry
    // without its second half both count as corrupted data.
    const Case cases[] = {
        {"no icon", R"({"title":"T","message":"M",)" + buttons + "}", std::nullopt},
        {"null icon", R"({"title":"T","message":"M","icon":null,)" + buttons + "}", std::nullopt},
        {"empty icon", R"({"title":"T","message":"M","icon":"",)" + buttons + "}", std::nullopt, ""},
        {"extra keys", R"({"extra":[1],"title":"T","message":"M","icon":"i","more":{},)" + buttons + "}", std::nullopt, "i"},
        {"no title", R"({"message":"M",)" + buttons + "}", DecodingError::Kind::keyNotFound},
        {"no message", R"({"title":"T",)" + buttons + "}", DecodingError::Kind::keyNotFound},
        {"no buttons", R"({"title":"T","message":"M"})", DecodingError::Kind::keyNotFound},
        {"number as title", R"({"title":1,"message":"M",)" + buttons + "}", DecodingError::Kind::typeMismatch},
        {"number as icon", R"({"title":"T","message":"M","icon":3,)" + buttons + "}", DecodingError::Kind::typeMismatch},
        {"an action no case has", R"({"title":"T","message":"M","buttons":[[{"title":"OK","keyEquivalent":"","response":1,"type":"button","checked":false},"noSuchCase"]]})",
         DecodingError::Kind::dataCorrupted},
        {"a pair of one", R"({"title":"T","message":"M","buttons":[["started"]]})", DecodingError::Kind::dataCorrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.failure) {
            auto m = fundix::decodeFromString<DialogViewModel>(c.text);
            EXPECT_EQ(m.title(), "T");
            EXPECT_EQ(m.message(), "M");
            EXPECT_EQ(m.icon(), c.icon);
            // Must hold before element 0 is looked at below.
            ASSERT_EQ(m.buttons().size(), 1u);
            EXPECT_EQ(m.buttons()[0].first, DialogButton::ok());
            EXPECT_TRUE(m.buttons()[0].second.is<TesselAction::started>());
            // The rest of the loop body is for texts that must fail.
            continue;
        }
        try {
            fundix::decodeFromString<DialogViewModel>(c.text);
            // Reached only if nothing was thrown; without it a text that wrongly decodes would
            // pass unnoticed.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), *c.failure) << e.description();
        }
    }
}

}  // namespace dialog_view_model_tests

namespace dialog_view_effect_tests {

using fundix::DecodingError;
using marbrel::AppAction;
using marbrel::DialogViewEffect;
using marbrel::DialogViewModel;

TEST(DialogViewEffect, NameIsExactlyTheCaseName) {
    EXPECT_EQ(store::caseName<DialogViewEffect>(DialogViewEffect::Name::buttonClicked), "buttonClicked");
    EXPECT_EQ(store::nameFromString<DialogViewEffect>("buttonClicked"), DialogViewEffect::Name::buttonClicked);
    // Matching is exact: a change of case, a trailing space or an empty text gives none, with no
    // exception at this level.
    for (const char* other : {"ButtonClicked", "buttonclicked", "buttonClicked ", ""})
        EXPECT_EQ(store::nameFromString<DialogViewEffect>(other), std::nullopt) << other;

    EXPECT_EQ(fundix::toJson(DialogViewEffect::Name::buttonClicked), "buttonClicked");
    EXPECT_EQ(fundix::decodeFromString<DialogViewEffect::Name>(R"("buttonClicked")"), DialogViewEffect::Name::buttonClicked);
    struct Case {
        const char* text;
        DecodingError::Kind kind;
    };
    // Through the coding the same mismatch becomes an error. A string that names no case is
    // corrupted data, while a number is already the wrong type.
    for (const auto& c : {Case{R"("ButtonClicked")", DecodingError::Kind::dataCorrupted}, Case{"1", DecodingError::Kind::typeMismatch}}) {
        try {
            fundix::decodeFromString<DialogViewEffect::Name>(c.text);
            ADD_FAILURE() << c.text;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.text;
        }
    }
}

TEST(DialogViewEffect, IsAnActionOnADialogModelCodedByNameAndNeverStopsOnDecoding) {
    static_assert(std::is_same_v<DialogViewEffect::StateType, DialogViewModel>);
    DialogViewEffect effect = DialogViewEffect::buttonClicked{AppAction(AppAction::started{true})};
    // The state type must survive the wrapping in `AnyAction`, where the static type of the effect
    // is no longer visible.
    EXPECT_EQ(store::AnyAction(effect).stateType(), store::typeId<DialogViewModel>());

    auto json = fundix::toJson(effect);
    EXPECT_EQ(json["name"], "buttonClicked");
    // Asserted, since the effect read back next depends on this argument being there.
    ASSERT_TRUE(json.contains("arg"));
    EXPECT_EQ(fundix::fromJson<DialogViewEffect>(json), effect);

    // An application action whose payload has no decoding: a decoding error, through the coding and
    // through the action's initialiser from a name and its values.
    DialogViewEffect unreadable =
        DialogViewEffect::buttonClicked{AppAction(AppAction::routing{marbrel::RoutingAction(marbrel::RoutingAction::navigateToScreen{marbrel::Screen::projects{}})})};
    // Encoding this action works and yields well-formed text; only reading it back fails.
    auto text = fundix::encodeToString(unreadable);
    EXPECT_THROW(fundix::decodeFromString<DialogViewEffect>(text), DecodingError);
    auto parsed = fundix::parseJson(text);
    fundix::Decoder root(parsed);
    // Takes the argument out by hand and calls `make` directly, to show that the initialiser
    // itself throws the decoding error, without the surrounding coding.
    fundix::Decoder arg = root.nested("arg");
    store::ActionArguments values(arg, true);
    EXPECT_THROW(DialogViewEffect::make(DialogViewEffect::Name::buttonClicked, values), DecodingError);
    // `buttonClicked` needs its action, so an empty argument list must fail in the same way and
    // not produce an effect without one.
    store::ActionArguments none;
    EXPECT_THROW(DialogViewEffect::make(DialogViewEffect::Name::buttonClicked, none), DecodingError);
}

}  // namespace dialog_view_effect_tests
