/*
 * Pins the JSON forms and the equality rules of the active branch, of branch switch errors and of
 * the references that describe changed files. Reading an active branch turns bad input into a
 * stored decoding error, whereas the other types throw and are checked by the kind of failure.
 * Equality of switch errors looks at the case and not at the payload, so tests that care about
 * paths or texts compare those separately. The exact key and case texts matter, since stored or
 * exchanged data is read by them.
 */
#include <gtest/gtest.h>

#include <fundix/PlatformError.h>
#include <tesselmodel/ActiveBranch.h>
#include <tesselmodel/ModificationRef.h>

#include "ModelTestSupport.h"

namespace branch_switch_tests {

using namespace tessel;
using fundix::FilePath;
using fundix::SHA;
using modeltest::decodingFailure;
using modeltest::json;
using Kind = fundix::DecodingError::Kind;

namespace {
ActiveBranch read(const char* text) { return fundix::fromJson<ActiveBranch>(json(text)); }
// What an unreadable active branch turns into; the rows below expect this value in place of an
// exception.
const auto decodingError = ActiveBranch::none(BranchSwitchError::decodingError());
}  // namespace

// A string is a branch id, even an empty one. An object with from, to and options is a switch in
// progress, and one with a name is an error. The switch is preferred when both fit, as in the row
// that also has "name":"notSet". The key "from" may be null but not missing: without it the object
// reads as the decoding error.
TEST(ActiveBranch, ReadsThreeFormsAndNeverFails) {
    struct Case {
        const char* json;
        ActiveBranch expected;
    } cases[] = {
        {R"("")", ActiveBranch::branch(BranchId(""))},
        {R"("B1")", ActiveBranch::branch(BranchId("B1"))},
        {R"({"from":null,"to":"B2","options":"none"})", ActiveBranch::switching(std::nullopt, BranchId("B2"), BranchSwitchOptions::none)},
        {R"({"from":"B1","to":"B2","options":"stashChanges","name":"notSet"})",
         ActiveBranch::switching(BranchId("B1"), BranchId("B2"), BranchSwitchOptions::stashChanges)},
        {R"({"name":"notSet"})", ActiveBranch::none(BranchSwitchError::notSet())},
        {"null", decodingError},
        {"3", decodingError},
        {"[]", decodingError},
        {R"({"to":"B2","options":"none"})", decodingError},
        {R"({"from":"B1","to":"B2","options":"StashChanges"})", decodingError},
        {R"({"name":"other"})", decodingError},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

TEST(ActiveBranch, WritesAndEquality) {
    auto switching = ActiveBranch::switching(std::nullopt, BranchId("B"), BranchSwitchOptions::transferChanges);
    // The missing origin is written as an explicit null, because reading needs the key; leaving it
    // out would turn this switch into a decoding error on the way back.
    EXPECT_EQ(fundix::toJson(switching), json(R"({"from":null,"to":"B","options":"transferChanges"})"));
    EXPECT_EQ(fundix::fromJson<ActiveBranch>(fundix::toJson(switching)), switching);
    EXPECT_EQ(fundix::toJson(ActiveBranch::branch(BranchId("B"))), json(R"("B")"));
    EXPECT_EQ(fundix::toJson(ActiveBranch::none(BranchSwitchError::removedRemotely())), json(R"({"name":"removedRemotely"})"));

    // Different paths, even a different number of them, still compare equal. Code that watches for
    // changes by == will not notice new paths in the same case.
    EXPECT_EQ(ActiveBranch::none(BranchSwitchError::processing({FilePath("a")})),
              ActiveBranch::none(BranchSwitchError::processing({FilePath("b"), FilePath("c")})));
    EXPECT_NE(ActiveBranch::none(BranchSwitchError::processing({FilePath("a")})),
              ActiveBranch::none(BranchSwitchError::stashConflicts({FilePath("a")})));
    EXPECT_NE(switching, ActiveBranch::switching(std::nullopt, BranchId("B"), BranchSwitchOptions::none));
    // Switching to B is not the same as being on B, even when the origin is B as well.
    EXPECT_NE(ActiveBranch::branch(BranchId("B")), ActiveBranch::switching(BranchId("B"), BranchId("B"), BranchSwitchOptions::none));
    // During a switch there is no current id, although the target is known, so callers must check
    // the pointer before using it.
    EXPECT_EQ(switching.id(), nullptr);
    EXPECT_EQ(decodingError.id(), nullptr);
}

TEST(BranchSwitchError, EveryCaseRoundTrips) {
    auto underlying = fundix::Error(fundix::GenericError("bookmark gone"));
    // The entry with an underlying error has to stay last: errors.back() is used further down for
    // its contents and its code. A new case belongs above it.
    std::vector<BranchSwitchError> errors{
        BranchSwitchError::notSet(),
        BranchSwitchError::processing({FilePath("a"), FilePath("b")}),
        BranchSwitchError::stashConflicts({FilePath("c")}),
        BranchSwitchError::alreadySwitching(),
        BranchSwitchError::uncommitedChanges({FilePath("d")}),
        BranchSwitchError::removedRemotely(),
        BranchSwitchError::modifiedDocuments({}),
        BranchSwitchError::other("why"),
        BranchSwitchError::decodingError(),
        BranchSwitchError::couldntCreateTempDir(),
        BranchSwitchError::stashBookmarkResolveFailed(FilePath("s"), underlying),
    };
    for (const auto& e : errors) {
        auto back = fundix::fromJson<BranchSwitchError>(fundix::toJson(e));
        // The parts are compared one by one, since == on the errors would pass with lost paths or
        // texts.
        EXPECT_EQ(back.name(), e.name()) << fundix::rawValue(e.name());
        EXPECT_EQ(back.paths(), e.paths());
        EXPECT_EQ(back.text(), e.text());
        EXPECT_EQ(back.path(), e.path());
    }
    auto resolved = fundix::fromJson<BranchSwitchError>(fundix::toJson(errors.back()));
    ASSERT_TRUE(resolved.underlying());
    // The concrete type of the underlying error does not survive JSON: a GenericError goes in and
    // a PlatformError comes out, with the message kept in its user info. Code that reads a stored
    // error cannot test for the original type.
    EXPECT_TRUE(resolved.underlying()->is<fundix::PlatformError>());
    EXPECT_EQ(resolved.underlying()->userInfo()["NSLocalizedDescription"], "bookmark gone");

    // The codes don't follow the order of the list above. The four checked here fit a numbering
    // that puts the six cases with a payload first, 0 to 5, and the five without one after them, 6
    // to 10.
    EXPECT_EQ(fundix::Error(BranchSwitchError::notSet()).code(), 6);
    EXPECT_EQ(fundix::Error(BranchSwitchError::processing({})).code(), 0);
    EXPECT_EQ(fundix::Error(errors.back()).code(), 5);
    EXPECT_EQ(fundix::Error(BranchSwitchError::couldntCreateTempDir()).code(), 10);
    // A case with a payload needs it in the JSON: "processing" without its paths fails and is not
    // read as an empty list.
    EXPECT_EQ(decodingFailure<BranchSwitchError>(R"({"name":"processing"})"), Kind::keyNotFound);
    EXPECT_EQ(decodingFailure<BranchSwitchError>(R"({"name":"unknown"})"), Kind::dataCorrupted);
}

// Without an equality of its own, a carried switch error compares as the platform's error object:
// by case, its payload aside, and never equal to an error of another type.
TEST(BranchSwitchError, CarriedErrorsCompareByCase) {
    const fundix::Error processing = BranchSwitchError::processing({FilePath("a")});
    EXPECT_EQ(processing, fundix::Error(BranchSwitchError::processing({FilePath("b"), FilePath("c")})));
    EXPECT_NE(processing, fundix::Error(BranchSwitchError::stashConflicts({FilePath("a")})));
    EXPECT_EQ(fundix::Error(BranchSwitchError::other("x")), fundix::Error(BranchSwitchError::other("y")));
    // The platform error has the type's name as its domain and the same code 0 as processing, so a
    // comparison by domain and code alone would wrongly match.
    EXPECT_NE(processing, fundix::Error(fundix::PlatformError("BranchSwitchError", 0, fundix::Json::object())));
    try {
        // Raising must throw the concrete type with its payload intact, so that a handler for
        // BranchSwitchError can still reach the paths that == ignores.
        processing.raise();
    } catch (const BranchSwitchError& e) {
        EXPECT_EQ(e.paths(), std::vector{FilePath("a")});
    }
}

// Both cases share the key "arg", and "name" decides whether it is read as a commit or as a branch
// name. Hence an unknown name fails as corrupted data even though an arg is present.
TEST(BranchOptions, Coding) {
    EXPECT_EQ(fromRawValue<BranchSwitchOptions>("StashChanges"), std::nullopt);
    AddBranchOptions fromCommit{AddBranchOptions::FromCommit{SHA("abc")}};
    EXPECT_EQ(fundix::toJson(fromCommit), json(R"({"name":"fromCommit","arg":"abc"})"));
    EXPECT_EQ(fundix::fromJson<AddBranchOptions>(json(R"({"name":"fromBranch","arg":"main"})")),
              (AddBranchOptions{AddBranchOptions::FromBranch{"main"}}));
    EXPECT_EQ(decodingFailure<AddBranchOptions>(R"({"name":"fromBranch"})"), Kind::keyNotFound);
    EXPECT_EQ(decodingFailure<AddBranchOptions>(R"({"name":"fromTag","arg":"x"})"), Kind::dataCorrupted);
}

// No key tells the cases apart: an object is an update and is exactly the JSON of its file
// pointer, and a string names one of the other cases. The text for addLocal is "add", so its own
// name is refused, and "update" is refused as a string because the pointer would be missing. An
// object without a revision fits neither form and gives typeMismatch, not keyNotFound.
TEST(ModificationRef, UntaggedForm) {
    RepoFilePtr ptr{FilePath("a.sketch"), SHA("1"), std::nullopt, std::nullopt};
    EXPECT_EQ(fundix::toJson(ModificationRef::update(ptr)), fundix::toJson(ptr));
    EXPECT_EQ(fundix::fromJson<ModificationRef>(fundix::toJson(ptr)), ModificationRef::update(ptr));
    EXPECT_EQ(fundix::toJson(ModificationRef::remove()), json(R"("remove")"));
    EXPECT_EQ(fundix::fromJson<ModificationRef>(json(R"("add")")), ModificationRef::addLocal());
    struct Case {
        const char* json;
        Kind kind;
    } failures[] = {
        {R"("addLocal")", Kind::dataCorrupted}, {R"("update")", Kind::dataCorrupted}, {R"("Remove")", Kind::dataCorrupted},
        {"1", Kind::typeMismatch},              {R"({"path":"a"})", Kind::typeMismatch},
    };
    for (const auto& c : failures) EXPECT_EQ(decodingFailure<ModificationRef>(c.json), c.kind) << c.json;
}

// The names of the cases without a pointer, and the keys of a merge change, by their exact texts.
TEST(ModificationRef, NamesAndKeysAreTheirBareTexts) {
    using Name = ModificationRef::Name;
    EXPECT_EQ(fundix::toJson(Name::remove), json(R"("remove")"));
    EXPECT_EQ(fundix::fromJson<Name>(json(R"("add")")), Name::add);
    for (auto text : {"addLocal", "Add", "update", ""}) EXPECT_EQ(fundix::caseOfText<Name>(text), std::nullopt) << text;
    EXPECT_EQ(decodingFailure<Name>(R"("addLocal")"), Kind::dataCorrupted);
    // The hash is that of the text, not of the enumerator's number, so reordering the enumerators
    // must not change it.
    EXPECT_EQ(std::hash<Name>{}(Name::add), std::hash<std::string_view>{}("add"));
    EXPECT_EQ(std::hash<MergeModificationRef::Name>{}(MergeModificationRef::Name::renamed), std::hash<std::string_view>{}("r"));
    EXPECT_EQ(fundix::toJson(MergeModificationRef::Name::deleted), json(R"("d")"));
}

// The key "n" selects the case and with it the other key that is read: "path" for d, "ptr" for the
// rest. Surplus keys are ignored, so m with an extra path still reads, but d with just a ptr fails
// for want of its path.
TEST(MergeModificationRef, DiscriminatedByN) {
    RepoFilePtr ptr{FilePath("a.sketch"), SHA("1"), std::nullopt, std::nullopt};
    EXPECT_EQ(modeltest::roundTrip(MergeModificationRef::deleted(FilePath("gone"))), json(R"({"n":"d","path":"gone"})"));
    EXPECT_EQ(modeltest::roundTrip(MergeModificationRef::modified(ptr)), json(R"({"n":"m","ptr":{"path":"a.sketch","revision":"1"}})"));
    EXPECT_EQ(fundix::toJson(MergeModificationRef::added(ptr))["n"], "a");
    EXPECT_EQ(fundix::toJson(MergeModificationRef::renamed(ptr))["n"], "r");
    // Both hold the same pointer, so the case itself must take part in equality.
    EXPECT_NE(MergeModificationRef::added(ptr), MergeModificationRef::modified(ptr));
    EXPECT_EQ(fundix::fromJson<MergeModificationRef>(json(R"({"n":"m","ptr":{"path":"p","revision":"r"},"path":"x"})")).name(),
              MergeModificationRef::Name::modified);
    EXPECT_EQ(decodingFailure<MergeModificationRef>(R"({"n":"d","ptr":{"path":"p","revision":"r"}})"), Kind::keyNotFound);
    EXPECT_EQ(decodingFailure<MergeModificationRef>(R"({"n":"x"})"), Kind::dataCorrupted);
    EXPECT_EQ(decodingFailure<MergeModificationRef>(R"({"ptr":{}})"), Kind::keyNotFound);
    EXPECT_EQ(decodingFailure<MergeModificationRef>(R"({"n":1})"), Kind::typeMismatch);
}

}  // namespace branch_switch_tests
