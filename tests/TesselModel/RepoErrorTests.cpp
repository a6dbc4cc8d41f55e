/*
 * Checks the JSON form, equality and numeric codes of the repo error type, with a short test of
 * the put-file error at the end. The main test walks a list of sample values and a data file in
 * parallel, using the index as the enum value, so list, file and enum must keep the same order.
 * The other tests cover what such a table can't show: which malformed input fails and how, which
 * older or looser forms still decode, and where coding gives back a different value than went in.
 */
#include <tesselmodel/RepoError.h>

#include <filesystem>
#include <fstream>

#include <fundix/AnyCodable.h>
#include <fundix/PlatformError.h>
#include <gtest/gtest.h>

#include "AssertCapture.h"
#include "TestData.h"

namespace repo_error_tests {

using namespace tessel;
using fundix::DecodingError;
using fundix::Json;
using Name = RepoError::Names;

namespace {

// These hashes also occur in the expected lines of the data file, so a change here needs the same
// change there.
const fundix::SHA sha1("9fceb02d0ae598e95dc970b74767f19372d61af8");
const fundix::SHA sha2("0123456789abcdef0123456789abcdef01234567");
const fundix::SHA sha3("fedcba9876543210fedcba9876543210fedcba98");

// One value per case, in the order of the coded names, matching data/repo_errors.jsonl line by line.
std::vector<RepoError> everyCase() {
    using R = RepoError;
    // The position counts: entry i must be the case whose enum value is i. Cases without values
    // are built from the name alone, the others through their factory functions. A new case goes
    // in at its enum position, with a line at the same place in the data file.
    return {
        R(Name::invalidState),
        R::repoNotFound("/home/ann/Designs/.git"),
        R::branchNotFound("feature/ü"),
        R::commonParentNotFound("main", "topic"),
        R(Name::noRemotes),
        R::notCommit("tree 4b825dc"),
        R::noTree(sha1.rawValue),
        R::fileNotFound(fundix::FilePath("Screens/Home.sketch"), sha1),
        R::fileAlreadyExists("Icons.sketch"),
        R::refNotFound("refs/heads/gone", {"refs/heads/main", "refs/tags/v1"}),
        R::signatureFailed("Ann", "ann@example.org", fundix::Date(700000000.5)),
        R::timeout(DisplayId::command(Command::findRecentCommonRevision)),
        R(Name::invalidCredentials),
        R(Name::insufficientRights),
        R(Name::unableToAccess),
        R::error(fundix::PlatformError("NSPOSIXErrorDomain", 2, {{"NSLocalizedDescription", "No such file or directory"}})),
        R::errors({fundix::PlatformError("NSPOSIXErrorDomain", 13), R(Name::repoLocked)}),
        R(Name::notFound),
        R(Name::exists),
        R::branchExists("release"),
        R(Name::ambiguous),
        R(Name::bufferTooShort),
        R::destinationUnreachable(sha2),
        R(Name::bareRepo),
        R(Name::branchUnborn),
        R(Name::mergeInProgress),
        R::referenceNotFastForwardable(sha2, std::nullopt),
        R(Name::invalidRefSpec),
        R(Name::checkoutConflict),
        R(Name::repoLocked),
        R(Name::referenceModified),
        R(Name::authError),
        R(Name::invalidServerCertificate),
        R(Name::alreadyApplied),
        R(Name::peelNotPossible),
        R(Name::unexpectedEOF),
        R(Name::invalidOperation),
        R(Name::uncommitedChanges),
        R(Name::operationNotValidForDirectory),
        R(Name::mergeConflict),
        R(Name::repoCorrupted),
        R::sidebandError(SidebandError::cannotLockRef("'refs/heads/main': is at 1111 but expected 2222")),
        R::trailerError("Tessel-Removed: \"a\\\"b\""),
        R::unresolvedFileId(fundix::FilePath("Pages/Cover.sketch"), sha3),
        R::connectionHung("git.example.org", 443),
        R(Name::unexpectedPushRefspec),
        R(Name::invalidObjectRef),
        R::remoteRejected(sha3, "refs/heads/main", std::nullopt),
    };
}

// Blank lines are skipped and so don't shift the index. A file that can't be opened yields an
// empty list, which the size check in the table test reports.
std::vector<std::string> tableLines() {
    std::ifstream in(testsupport::dataFolder() / "repo_errors.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

RepoError decode(const Json& j) { return fundix::fromJson<RepoError>(j); }

// Returns how decoding failed. If it succeeds, the failure is recorded first, so the value
// returned at the end can't let a test pass, even one that expects dataCorrupted. Exceptions of
// other types are not caught here.
DecodingError::Kind failureKind(const Json& j) {
    try {
        decode(j);
    } catch (const DecodingError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "decoded " << j.dump();
    return DecodingError::Kind::dataCorrupted;
}

}  // namespace

TEST(RepoError, EveryCaseCodesAsItsTableLineAndBack) {
    auto values = everyCase();
    auto lines = tableLines();
    // Both sizes are asserted, not just expected, because the loop indexes the two lists with the
    // same i.
    ASSERT_EQ(values.size(), RepoError::nameCount);
    ASSERT_EQ(lines.size(), RepoError::nameCount);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        Json expected = Json::parse(lines[i]);
        EXPECT_EQ(values[i].name(), static_cast<Name>(i));
        // Ties the enum's text to the file as well, so a renamed or reordered case is caught even
        // if its sample value still matches.
        EXPECT_EQ(expected["name"], std::string(fundix::stringValue(static_cast<Name>(i))));
        EXPECT_EQ(fundix::toJson(values[i]), expected);
        EXPECT_EQ(decode(expected), values[i]);
        // Untyped decoding finds the type by its marker.
        auto untyped = fundix::fromJson<fundix::Error>(expected);
        ASSERT_TRUE(untyped.is<RepoError>());
        // as<RepoError>() gives a pointer, which is why the type is asserted before it is
        // dereferenced.
        EXPECT_EQ(*untyped.as<RepoError>(), values[i]);
    }
}

TEST(RepoError, NamesAreMatchedExactly) {
    // The coded name has a single "t" in "uncommited". That spelling is part of the stored format,
    // and the one with two is refused as unknown.
    EXPECT_EQ(fundix::caseOfText<Name>("uncommitedChanges"), Name::uncommitedChanges);
    EXPECT_EQ(fundix::caseOfText<Name>("uncommittedChanges"), std::nullopt);
    EXPECT_EQ(fundix::caseOfText<Name>("unexpectedEof"), std::nullopt);
    // An unknown name is corrupted data, a name that is no string is a type mismatch, and an
    // absent one is a missing key.
    EXPECT_EQ(failureKind({{"name", "uncommittedChanges"}}), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(failureKind({{"name", "RepoLocked"}}), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(failureKind({{"name", 3}}), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(failureKind(Json::object()), DecodingError::Kind::keyNotFound);
}

TEST(RepoError, DecodingFailuresPassOn) {
    struct Case {
        const char* json;
        DecodingError::Kind kind;
    };
    // An absent value, an explicit null and a wrong type are three different failures. Nothing is
    // converted, so the port "443" as a string is refused, and the last row shows a failure inside
    // a nested error reaching the caller unchanged.
    const Case cases[] = {
        {R"({"name":"repoNotFound"})", DecodingError::Kind::keyNotFound},
        {R"({"name":"repoNotFound","arg1":null})", DecodingError::Kind::valueNotFound},
        {R"({"name":"repoNotFound","arg1":7})", DecodingError::Kind::typeMismatch},
        {R"({"name":"commonParentNotFound","arg1":"a"})", DecodingError::Kind::keyNotFound},
        {R"({"name":"refNotFound","arg1":"r","arg2":"not a list"})", DecodingError::Kind::typeMismatch},
        {R"({"name":"signatureFailed","arg1":"a","arg2":"b","arg3":"yesterday"})", DecodingError::Kind::typeMismatch},
        {R"({"name":"connectionHung","arg1":"h","arg2":"443"})", DecodingError::Kind::typeMismatch},
        {R"({"name":"remoteRejected","arg2":"refs/heads/main"})", DecodingError::Kind::keyNotFound},
        {R"({"name":"remoteRejected","arg1":"abc"})", DecodingError::Kind::keyNotFound},
        {R"({"name":"errors"})", DecodingError::Kind::keyNotFound},
        {R"({"name":"errors","arg1":{}})", DecodingError::Kind::typeMismatch},
        {R"({"name":"error","arg1":{"domain":"D"}})", DecodingError::Kind::keyNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(failureKind(Json::parse(c.json)), c.kind);
    }
}

TEST(RepoError, LenientForms) {
    // Extra keys are ignored, the marker included; optional values may be missing.
    EXPECT_EQ(decode(Json::parse(R"({"$type":"whatever","name":"invalidState","arg1":1,"x":[]})")), RepoError(Name::invalidState));
    EXPECT_EQ(decode(Json::parse(R"({"name":"referenceNotFastForwardable"})")),
              RepoError::referenceNotFastForwardable(std::nullopt, std::nullopt));
    // Writing is stricter than reading: both keys appear as null here, although the decoder
    // accepts their absence.
    EXPECT_EQ(fundix::toJson(RepoError::referenceNotFastForwardable(std::nullopt, std::nullopt)),
              Json::parse(R"({"$type":"_RepoErrorDecoder","name":"referenceNotFastForwardable","arg1":null,"arg2":null})"));
    // Only the third value may be left out; the failure table has the rows for the first two.
    EXPECT_EQ(decode(Json::parse(R"({"name":"remoteRejected","arg1":"abc","arg2":"refs/heads/x"})")),
              RepoError::remoteRejected(fundix::SHA("abc"), "refs/heads/x", std::nullopt));
    auto rejected = RepoError::remoteRejected(sha1, "refs/heads/x", "pre-receive hook declined");
    EXPECT_EQ(decode(fundix::toJson(rejected)), rejected);
}

// A refusal or failure at a host may name it; stored values from before it could decode as they
// did, and a case that names no host does not take one.
TEST(RepoError, AFailureAtAHostNamesItAndOldValuesStillDecode) {
    // These five cases can be built with or without a host. Their host is an optional first value,
    // so they need no values to be valid.
    for (const auto name : {Name::authError, Name::invalidCredentials, Name::insufficientRights, Name::unableToAccess, Name::invalidServerCertificate}) {
        SCOPED_TRACE(fundix::stringValue(name));
        const auto named = RepoError::atHost(name, "git.example.com:8443");
        EXPECT_EQ(named.host(), "git.example.com:8443");
        // Naming a host leaves the numeric code alone, so code that compares numbers sees the same
        // error.
        EXPECT_EQ(named.code(), RepoError(name).code());
        const Json coded{{"$type", "_RepoErrorDecoder"}, {"name", fundix::stringValue(name)}, {"arg1", "git.example.com:8443"}};
        EXPECT_EQ(fundix::toJson(named), coded);
        EXPECT_EQ(decode(coded), named);
        // A stored value without arg1 decodes to the plain case with no host, whereas an arg1 of
        // the wrong type still fails instead of being dropped.
        EXPECT_EQ(decode(Json{{"name", fundix::stringValue(name)}}), RepoError(name));
        EXPECT_EQ(decode(Json{{"name", fundix::stringValue(name)}}).host(), std::nullopt);
        EXPECT_EQ(failureKind(Json{{"name", fundix::stringValue(name)}, {"arg1", 7}}), DecodingError::Kind::typeMismatch);
    }
    // For a case that takes no host, atHost() drops the host and gives the plain case.
    EXPECT_EQ(RepoError::atHost(Name::repoLocked, "git.example.com"), RepoError(Name::repoLocked));
    EXPECT_EQ(RepoError::connectionHung("git.example.com", 443).host(), "git.example.com");
    // host() goes by the case, not by the text: a branch that looks like a host name is not
    // reported as one.
    EXPECT_EQ(RepoError::branchNotFound("git.example.com").host(), std::nullopt);
}

TEST(RepoError, WrappedRepoErrorCodesAsItself) {
    auto inner = RepoError::repoNotFound("/tmp/r");
    // Two layers of wrapping are used to show that coding unwraps all the way down. The wrapping
    // is therefore lost in a round trip, and decoding gives the inner error.
    auto wrapped = RepoError::error(RepoError::error(inner));
    EXPECT_EQ(fundix::toJson(wrapped), fundix::toJson(inner));
    EXPECT_EQ(decode(fundix::toJson(wrapped)), inner);
}

TEST(RepoError, UnderlyingErrors) {
    auto none = RepoError::error(std::nullopt);
    // With no underlying error arg1 is omitted altogether, unlike the optional values of
    // referenceNotFastForwardable, which are written as null.
    EXPECT_EQ(fundix::toJson(none), Json::parse(R"({"$type":"_RepoErrorDecoder","name":"error"})"));
    EXPECT_EQ(decode(fundix::toJson(none)), none);

    // An error of another type comes back as a platform error object that compares equal.
    auto foreign = RepoError::error(fundix::RunError::message("disk full"));
    auto back = decode(fundix::toJson(foreign));
    ASSERT_TRUE(back.payloadAs<RepoError::Underlying>()->error.has_value());
    EXPECT_TRUE(back.payloadAs<RepoError::Underlying>()->error->is<fundix::PlatformError>());
    // The concrete type has changed, so equality of underlying errors can't rest on both sides
    // having the same type.
    EXPECT_EQ(back, foreign);

    // An absent error must stay distinct from one that merely has "nil" as its text.
    EXPECT_NE(none, RepoError::error(fundix::GenericError("nil")));
    EXPECT_NE(RepoError::error(fundix::GenericError("a")), RepoError::error(fundix::GenericError("b")));
}

TEST(RepoError, ErrorListsWithValuesThatAreNoErrors) {
    EXPECT_EQ(decode(Json::parse(R"({"name":"errors","arg1":[]})")), RepoError::errors({}));

    // One element that is no error, here 42, changes the whole list: the valid "exists" entry is
    // not kept as an element of its own. A single synthesised platform error takes the place of
    // both and carries the raw array in its userInfo.
    auto mixed = decode(Json::parse(R"({"name":"errors","arg1":[{"$type":"_RepoErrorDecoder","name":"exists"},42]})"));
    const auto& errors = mixed.payloadAs<RepoError::Errors>()->errors;
    ASSERT_EQ(errors.size(), 1u);
    // as<>() gives a null pointer for another type, so the check below has to come before the
    // first use.
    auto* synthesised = errors[0].as<fundix::PlatformError>();
    ASSERT_NE(synthesised, nullptr);
    EXPECT_EQ(synthesised->domain(), "DecodingError");
    EXPECT_EQ(synthesised->code(), -1);
    EXPECT_EQ(synthesised->userInfo()["array"], Json::parse(R"([{"$type":"_RepoErrorDecoder","name":"exists"},42])"));
}

TEST(RepoError, Equality) {
    const fundix::Date t(100);
    EXPECT_NE(RepoError::signatureFailed("a", "b", t), RepoError::signatureFailed("a", "b", t.addingTimeInterval(1)));
    EXPECT_NE(RepoError::repoNotFound("x"), RepoError::branchNotFound("x"));
    // The order of the two branches counts.
    EXPECT_NE(RepoError::commonParentNotFound("a", "b"), RepoError::commonParentNotFound("b", "a"));
    EXPECT_NE(RepoError::refNotFound("r", {"a"}), RepoError::refNotFound("r", {"a", "b"}));
    // The display id settles this: an operation whose text names a command is equal to that
    // command.
    EXPECT_EQ(RepoError::timeout(DisplayId::operation("fetch")), RepoError::timeout(DisplayId::command(Command::fetch)));
    // For this sideband error the file name takes no part in equality, so a value with a name
    // equals one without.
    EXPECT_EQ(RepoError::sidebandError(SidebandError::fileTooLarge("a")), RepoError::sidebandError(SidebandError::fileTooLarge(std::nullopt)));
    // Unequal in memory, although both are coded as the same JSON.
    EXPECT_NE(RepoError::error(RepoError(Name::exists)), RepoError(Name::exists));
}

TEST(RepoError, SidebandPayloadIsClassifiedAgain) {
    // Only the text survives coding, and decoding sorts it afresh: "E42: disk full" is split at
    // the colon into the code "E42" and the message "disk full", so an unknown error comes back as
    // a coded one.
    auto coded = fundix::toJson(RepoError::sidebandError(SidebandError::unknown("E42: disk full")));
    EXPECT_EQ(decode(coded), RepoError::sidebandError(SidebandError::error("E42", "disk full")));
}

TEST(RepoError, CaseWithValuesBuiltWithoutThemAsserts) {
    // The capture must exist before the error is built, since the constructor itself asserts. The
    // error then falls back to invalidState, so it never carries a name whose values are missing.
    testsupport::AssertCapture capture;
    RepoError e(Name::repoNotFound);
    EXPECT_EQ(e.name(), Name::invalidState);
    EXPECT_EQ(capture.messages().size(), 1u);
}

TEST(RepoError, BridgedCodesCountCasesWithValuesFirst) {
    // Codes don't follow the enum order. The 20 cases with values take 0 to 19 and the 28 others
    // 20 to 47, so invalidState, first in the enum, has 20. Giving a plain case required values
    // would therefore renumber others.
    EXPECT_EQ(RepoError::repoNotFound("x").code(), 0);
    EXPECT_EQ(RepoError::remoteRejected(sha1, "r", std::nullopt).code(), 19);
    EXPECT_EQ(RepoError(Name::invalidState).code(), 20);
    EXPECT_EQ(RepoError(Name::invalidObjectRef).code(), 47);
}

TEST(PutFileError, EqualityAndHash) {
    PutFileError noItems(PutFileError::Kind::noItems);
    EXPECT_EQ(noItems, PutFileError(PutFileError::Kind::noItems));
    EXPECT_NE(noItems, PutFileError(PutFileError::Kind::oldSketchFormat));
    // Pins the hash to that of the number 2, so moving this kind to another number would show up
    // here.
    EXPECT_EQ(std::hash<PutFileError>{}(noItems), std::hash<long>{}(2));
}

}  // namespace repo_error_tests
