/*
 * Checks that plain structs work as store actions alongside enumeration actions, from JSON coding
 * up to dispatch. The types come first, then ActionCoding.h and the define lines, then the
 * reducers that the dispatch tests use. An editor state sits inside a workspace state: a
 * MoveCursor reaches the root wrapped in the editor case, runs through editorReducer by way of a
 * pullback, and the effect for a negative line comes back wrapped the same way. Batch, Odd and
 * Swapped serve the edge cases of nesting, members without coding and member order.
 */
#include <gtest/gtest.h>

#include "AssertCapture.h"
#include "TestStore.h"

#include <store/Lifter.h>
#include <store/Mapping.h>
#include <store/RootStore.h>

// Plain structs as actions: their coding, their names, and every place the store takes an action of
// any type (a root store with effects, lifting from a child store, middleware, the test store).
namespace struct_action_tests {

struct EditorState {
    static constexpr std::string_view typeName = "EditorState";
    std::string document;
    int line = 0;
    std::optional<std::string> selection;
    friend bool operator==(const EditorState&, const EditorState&) = default;
};

// A cursor move; a negative line is clamped by an effect that moves to the first line.
struct MoveCursor {
    std::string document;
    int line = 0;
    std::optional<std::string> selection;
    // The names listed here become the JSON keys in this order, and they have to follow the order
    // of declaration, as Swapped shows.
    STORE_STRUCT_ACTION(MoveCursor, EditorState, document, line, selection);
};

struct Refresh {
    STORE_STRUCT_ACTION(Refresh, EditorState);
};

struct WorkspaceState {
    static constexpr std::string_view typeName = "WorkspaceState";
    EditorState editor;
    int resets = 0;
    friend bool operator==(const WorkspaceState&, const WorkspaceState&) = default;
};

struct WorkspaceAction {
    // The wrapped action is itself the payload: the encoding puts the members of MoveCursor
    // directly under arg, with no key for the member called action.
    struct editor {
        MoveCursor action;
    };
    struct reset {};
    STORE_ACTION(WorkspaceAction, WorkspaceState, editor, reset);
};

// A struct action that carries an enumeration action and a list.
struct Batch {
    std::vector<int> ids;
    WorkspaceAction then;
    // Batch acts on WorkspaceState but is not a case of WorkspaceAction; the last dispatch test
    // relies on that to get an action no lifter takes.
    STORE_STRUCT_ACTION(Batch, WorkspaceState, ids, then);
};

struct Opaque {};  // no coding
// The lack of coding for second does not stop the macro from compiling; it surfaces as an
// exception when an Odd is encoded or decoded.
struct Odd {
    int first = 0;
    Opaque second;
    STORE_STRUCT_ACTION(Odd, EditorState, first, second);
};

// Two strings named in swapped places beside a member without a default: the macro's type check
// cannot see the swap.
struct Swapped {
    std::string from;
    std::string to;
    WorkspaceAction then;
    // Each value stays under its own name when written, so from "a" and to "b" give to with "b"
    // first, then from with "a". Only reading refuses the order.
    STORE_STRUCT_ACTION(Swapped, WorkspaceState, to, from, then);
};

}  // namespace struct_action_tests

#include <store/ActionCoding.h>

namespace struct_action_tests {

STORE_STRUCT_ACTION_DEFINE(MoveCursor)
STORE_STRUCT_ACTION_DEFINE(Refresh)
STORE_STRUCT_ACTION_DEFINE(Batch)
STORE_STRUCT_ACTION_DEFINE(Odd)
STORE_STRUCT_ACTION_DEFINE(Swapped)
STORE_ACTION_DEFINE(WorkspaceAction)

using namespace store;
using fundix::DecodingError;

static_assert(Action<MoveCursor> && StructAction<MoveCursor> && !EnumAction<MoveCursor>);
static_assert(Action<WorkspaceAction> && EnumAction<WorkspaceAction> && !StructAction<WorkspaceAction>);

void editorReducer(const MoveCursor& move, DispatchingMutatingStore<EditorState, MoveCursor> state) {
    if (move.line < 0) {
        state.dispatch(EffectDispatchMethod::syncAfter(), MoveCursor{move.document, 0, std::nullopt});
        return;
    }
    // All three members are overwritten, so a move without a selection clears the one that was
    // there.
    state[&EditorState::document] <<= move.document;
    state[&EditorState::line] <<= move.line;
    state[&EditorState::selection] <<= move.selection;
}

// The editor case is passed over here because the pulled-back editorReducer deals with it.
void workspaceOwnReducer(const WorkspaceAction& action, DispatchingMutatingStore<WorkspaceState, WorkspaceAction> state) {
    if (action.is<WorkspaceAction::reset>()) state[&WorkspaceState::resets].modify([](int& r) { ++r; });
}

Reducer<WorkspaceAction> workspaceReducer() {
    static const Reducer<WorkspaceAction> reducer = [] {
        // The pullback pairs the place of the child state with the case that carries the child
        // action. Through it editorReducer sees only editor cases and the state under
        // WorkspaceState::editor, and the moves it dispatches are wrapped as editor again.
        auto editor = Pullback<WorkspaceAction, MoveCursor>(&WorkspaceState::editor, casePath<WorkspaceAction, WorkspaceAction::editor>());
        return Reducer<WorkspaceAction>(workspaceOwnReducer) | (Reducer<MoveCursor>(editorReducer) ^ editor);
    }();
    return reducer;
}

TEST(StructActionCoding, EncodesAsAnObjectOfItsMembers) {
    struct Case {
        const char* name;
        AnyAction action;
        // Compared as text, so the order of the keys counts as well as their values.
        const char* json;
    };
    const Case cases[] = {
        {"members in order, by name", MoveCursor{"a.sketch", 3, "Artboard"}, R"({"document":"a.sketch","line":3,"selection":"Artboard"})"},
        {"an empty optional is null", MoveCursor{"b", 0, std::nullopt}, R"({"document":"b","line":0,"selection":null})"},
        {"no members is an empty object", Refresh{}, R"({})"},
        {"inside an enumeration it is the payload", WorkspaceAction(WorkspaceAction::editor{MoveCursor{"c", 1, std::nullopt}}),
         R"({"name":"editor","arg":{"document":"c","line":1,"selection":null}})"},
        {"an enumeration inside it is its own encoding", Batch{{1, 2}, WorkspaceAction::reset{}}, R"({"ids":[1,2],"then":"reset"})"},
        {"the store's own action of a publisher's value", detail::PublisherAction<int>{5}, R"({"value":5})"},
    };
    for (const auto& c : cases) EXPECT_EQ(fundix::toJson(c.action).dump(), c.json) << c.name;
    EXPECT_EQ(memberKeys<MoveCursor>(), (std::vector<ActionKey>{ActionKey("document"), ActionKey("line"), ActionKey("selection")}));
}

TEST(StructActionCoding, DecodesByMemberNameAndRoundTrips) {
    const MoveCursor moves[] = {{"a.sketch", 3, "Artboard"}, {"", -1, std::nullopt}};
    // The second move has an empty document and a negative line: coding keeps both as they are,
    // since clamping belongs to the reducer.
    for (const auto& m : moves) EXPECT_EQ(decodeAction<MoveCursor>(fundix::Decoder(fundix::toJson(m))), m);

    // Key order does not matter; an optional member may be left out.
    auto reordered = fundix::parseJson(R"({"line":7,"document":"d"})");
    EXPECT_EQ(decodeAction<MoveCursor>(fundix::Decoder(reordered)), (MoveCursor{"d", 7, std::nullopt}));

    // Struct and enumeration actions nest inside each other both ways.
    const WorkspaceAction lifted = WorkspaceAction::editor{MoveCursor{"e", 2, "Page"}};
    EXPECT_EQ(decodeAction<WorkspaceAction>(fundix::Decoder(fundix::toJson(lifted))), lifted);
    const Batch batch{{4}, WorkspaceAction::editor{MoveCursor{"f", 5, std::nullopt}}};
    EXPECT_EQ(fundix::fromJson<Batch>(fundix::toJson(batch)), batch);
    EXPECT_EQ(decodeAction<Refresh>(fundix::Decoder(fundix::parseJson("{}"))), Refresh{});
}

TEST(StructActionCoding, DecodingErrorsNameTheMember) {
    using Kind = DecodingError::Kind;
    struct Case {
        const char* name;
        const char* json;
        Kind kind;
        // For a missing key the path stops at the object that lacks it, here the root and so
        // empty; for a bad value it leads to the member itself.
        std::string path;
    };
    const Case cases[] = {
        {"a missing member", R"({"document":"a"})", Kind::keyNotFound, ""},
        {"a mistyped member", R"({"document":"a","line":"3"})", Kind::typeMismatch, "line"},
        {"a mistyped optional member", R"({"document":"a","line":3,"selection":5})", Kind::typeMismatch, "selection"},
        {"null for a required member", R"({"document":null,"line":3})", Kind::valueNotFound, "document"},
        {"not an object", R"(["a",3])", Kind::typeMismatch, ""},
    };
    for (const auto& c : cases) {
        auto json = fundix::parseJson(c.json);
        try {
            decodeAction<MoveCursor>(fundix::Decoder(json));
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_EQ(fundix::describe(e.codingPath()), c.path) << c.name;
            // The path is empty in this case, so the subject has to tell which member was missing.
            if (c.kind == Kind::keyNotFound) {
                EXPECT_EQ(e.subject(), "line") << c.name;
            }
        }
    }

    // Inside an enumeration the path leads through the payload.
    auto nested = fundix::parseJson(R"({"name":"editor","arg":{"document":"a","line":true}})");
    try {
        decodeAction<WorkspaceAction>(fundix::Decoder(nested));
        ADD_FAILURE() << "decoded";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), Kind::typeMismatch);
        // Neither the case name editor nor its member action appears in the path, because it
        // follows the JSON keys.
        EXPECT_EQ(fundix::describe(e.codingPath()), "arg.line");
    }
}

TEST(StructActionCoding, MembersWithoutCodingFailWithoutAborting) {
    // Reading: a decoding error, not a half-built action.
    auto json = fundix::parseJson(R"({"first":1,"second":{}})");
    EXPECT_THROW(decodeAction<Odd>(fundix::Decoder(json)), DecodingError);
    // Writing: the encoding error reaches the caller (a struct has no slot for a replacement).
    try {
        fundix::toJson(Odd{1, {}});
        ADD_FAILURE() << "encoded";
    } catch (const fundix::EncodingError& e) {
        EXPECT_NE(e.debugDescription().find("second"), std::string::npos) << e.debugDescription();
    }
    // Equality still compares the members it can.
    EXPECT_NE((Odd{1, {}}), (Odd{2, {}}));

    // Members named out of order are refused rather than read into each other's places.
    auto swapped = fundix::toJson(Swapped{"a", "b", WorkspaceAction::reset{}});
    EXPECT_EQ(swapped.dump(), R"({"to":"b","from":"a","then":"reset"})");
    EXPECT_THROW(decodeAction<Swapped>(fundix::Decoder(swapped)), DecodingError);
}

TEST(StructActionNames, StructsGoByTheirTypeNameAndCasesByTheirCaseName) {
    EXPECT_EQ(actionName(MoveCursor{}), "MoveCursor");
    EXPECT_EQ(AnyAction(MoveCursor{}).name(), "MoveCursor");
    EXPECT_EQ(AnyAction(WorkspaceAction(WorkspaceAction::reset{})).name(), "reset");
    EXPECT_EQ(typeName(AnyAction(MoveCursor{}).type()), "MoveCursor");
    EXPECT_EQ(AnyAction(MoveCursor{}).stateType(), typeId<EditorState>());
    EXPECT_NE((MoveCursor{"a", 1, std::nullopt}), (MoveCursor{"a", 1, "x"}));
}

TEST(StructActionDispatch, ReducerAndEffectsTakeStructActions) {
    testsupport::TestStore<MoveCursor> store(EditorState{}, editorReducer);
    store.send(MoveCursor{"a.sketch", 4, "Page 1"}, [](EditorState& s) {
        s.document = "a.sketch";
        s.line = 4;
        s.selection = "Page 1";
    });
    // No state closure is passed because the reducer changes nothing for a negative line and only
    // dispatches the effect.
    store.send(MoveCursor{"b.sketch", -3, std::nullopt});
    // The clamped move exists only once the effect has run, so this has to come before receive.
    store.runEffect(EffectDispatchMethod::syncAfter());
    store.receive(MoveCursor{"b.sketch", 0, std::nullopt}, [](EditorState& s) {
        s.document = "b.sketch";
        s.line = 0;
        s.selection.reset();
    });
}

TEST(StructActionDispatch, ChildStoreActionsAreLiftedAndLogged) {
    testsupport::AssertCapture capture;
    std::vector<std::string> log;
    using Root = RootStore<WorkspaceAction>;
    // The outer function gets the store's dispatcher and state reader, the next one gets the
    // following dispatcher, and the innermost sees each action. next is captured by copy because
    // the parameter is gone when the returned dispatcher runs; log is held by reference and
    // declared before the store so that it outlives it.
    Root::Middleware logger = [&](Dispatcher<WorkspaceAction>, std::function<std::optional<WorkspaceState>()>) {
        return [&](Dispatcher<WorkspaceAction> next) {
            return Dispatcher<WorkspaceAction>([&, next](WorkspaceAction a) {
                AnyAction any(a);
                // Logged before passing on, so an action stands in the log ahead of the moves its
                // effects dispatch.
                log.push_back(any.name() + " " + fundix::toJson(any).dump());
                next(std::move(a));
            });
        };
    };
    auto workspace = Store<WorkspaceState>::make<WorkspaceAction>(WorkspaceState{}, workspaceReducer(), {logger});

    // Dispatched on the editor's lens, the struct action reaches the root as the `editor` case.
    auto editor = workspace[&WorkspaceState::editor];
    editor.dispatch(MoveCursor{"a.sketch", 2, std::nullopt});
    EXPECT_EQ(workspace[&WorkspaceState::editor][&EditorState::line].value(), 2);
    // The child reducer's effect is lifted too and dispatched again as `editor`.
    editor.dispatch(MoveCursor{"b.sketch", -1, "x"});
    EXPECT_EQ(workspace[&WorkspaceState::editor][&EditorState::document].value(), "b.sketch");
    EXPECT_EQ(workspace[&WorkspaceState::editor][&EditorState::line].value(), 0);
    EXPECT_TRUE(editor.tryDispatch(MoveCursor{"c.sketch", 1, std::nullopt}));

    EXPECT_EQ(log, (std::vector<std::string>{
                       R"(editor {"name":"editor","arg":{"document":"a.sketch","line":2,"selection":null}})",
                       R"(editor {"name":"editor","arg":{"document":"b.sketch","line":-1,"selection":"x"}})",
                       R"(editor {"name":"editor","arg":{"document":"b.sketch","line":0,"selection":null}})",
                       R"(editor {"name":"editor","arg":{"document":"c.sketch","line":1,"selection":null}})",
                   }));

    // A struct action no lifter takes is reported by its type name and dropped.
    workspace.dispatch(Batch{{1}, WorkspaceAction::reset{}});
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Lifter for Batch is not registered"}));
    // The reset carried in the batch's then member is not unpacked, so the counter stays at 0.
    EXPECT_EQ(workspace[&WorkspaceState::resets].value(), 0);
}

}  // namespace struct_action_tests
