/*
 * Checks the selection state of changed paths: a model is built from named arguments, read through
 * its handle and altered through mutate(), and a path without an entry in state falls back to the
 * model's defaults. The JSON tests hold the coded form to the same fields, with stricter rules
 * than the in-memory construction has.
 */
#include <gtest/gtest.h>

#include <fundix/Coding.h>

#include "tesselmodel/SelectionModel.h"

namespace selection_model_tests {

using namespace tessel;
using fundix::Json;

// This has to be a template: inside one, an initializer that does not compile makes the concept
// false, while outside it would stop the build.
template <class A>
concept WithChanges = requires { A{.changes = {"a"}}; };
template <class A>
concept WithChangesAndConflicts = requires { A{.changes = {"a"}, .conflicts = ConflictMap()}; };

TEST(SelectionModel, DefaultsAndSelection) {
    // The changes and the conflicts have no default; the three defaults and the state have.
    static_assert(WithChangesAndConflicts<SelectionModelArguments> && !WithChanges<SelectionModelArguments>);

    auto model = makeSelectionModel({.changes = {"a"}, .conflicts = {{"c", CheckmarkState::conflict}}});
    EXPECT_TRUE(model->defaultSelectableState);
    EXPECT_FALSE(model->defaultHiddenState);
    // Emptiness looks at state, not at the changes and conflicts, which are both filled here. The
    // path "anything" is unknown to the model and counts as selected by default.
    EXPECT_TRUE(model->isEmpty());
    EXPECT_TRUE(model->isDiffSelected("anything"));

    model.mutate().state["x"] = CheckmarkState::revert;
    EXPECT_FALSE(model->isEmpty());
    EXPECT_FALSE(model->isDiffSelected("x"));
    // An entry marked conflict still counts as selected, while the revert entry above did not.
    model.mutate().state["x"] = CheckmarkState::conflict;
    EXPECT_TRUE(model->isDiffSelected("x"));
    model.mutate().defaultSelectedState = false;
    EXPECT_FALSE(model->isDiffSelected("y"));
}

TEST(SelectionModel, NumberOfConflicts) {
    auto model = makeSelectionModel({.changes = std::vector<std::string>(),
                                     .conflicts = {{"a", CheckmarkState::conflict},
                                                   {"b", CheckmarkState::conflict},
                                                   {"c", CheckmarkState::local}},
                                     .state = {{"a", CheckmarkState::local},
                                               {"b", CheckmarkState::conflict},
                                               {"x", CheckmarkState::remote}}});
    EXPECT_EQ(model->numberOfConflicts(), 2);
    // A change alone adds nothing to the count.
    EXPECT_EQ(makeSelectionModel({.changes = {"a"}, .conflicts = ConflictMap()})->numberOfConflicts(), 0);
}

TEST(SelectionModel, JsonAndEquality) {
    auto model = makeSelectionModel({.changes = {"b", "a"}, .conflicts = {{"c", CheckmarkState::conflict}},
                                     .state = {{"a", CheckmarkState::auto_}}});
    auto json = fundix::toJson(model);
    EXPECT_EQ(json, Json::parse(R"({"defaultSelectableState":true,"defaultSelectedState":true,
        "defaultHiddenState":false,"changes":["b","a"],"conflicts":{"c":"conflict"},"state":{"a":"auto"}})"));
    EXPECT_EQ(fundix::fromJson<SelectionModel>(json), model);

    auto reordered = makeSelectionModel({.changes = {"a", "b"}, .conflicts = {{"c", CheckmarkState::conflict}},
                                         .state = {{"a", CheckmarkState::auto_}}});
    // The order of the changes is part of equality, and the JSON above keeps it too. Both handles
    // are dereferenced so that the models themselves are compared.
    EXPECT_NE(*reordered, *model);

    // Construction may leave state out, but decoding may not; a null in place of a flag is refused
    // as well.
    auto noState = json;
    noState.erase("state");
    EXPECT_THROW(fundix::fromJson<SelectionModel>(noState), fundix::DecodingError);
    auto nullHidden = json;
    nullHidden["defaultHiddenState"] = nullptr;
    EXPECT_THROW(fundix::fromJson<SelectionModel>(nullHidden), fundix::DecodingError);
}

}  // namespace selection_model_tests
