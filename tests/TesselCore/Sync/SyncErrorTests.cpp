/*
 * Pins down how SyncError behaves as a value: its JSON form in both directions, the case chosen
 * when another error is wrapped, its equality, and the errors raised for bad JSON. One builder
 * supplies a value per case and a golden data file supplies the expected JSON, the two being
 * matched by position. Wrapping, equality and decoding failures are tables run through a loop,
 * with the row's text attached to a failure. The last test changes a process-wide setting and has
 * to put the old value back.
 */
#include <tesselcore/Sync/SyncError.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <fundix/PlatformError.h>
#include <tesselcore/FileActions/DownloadRecords.h>
#include <tesselcore/Loaders/CheckmarksError.h>
#include <tesselcore/Loaders/PreviewError.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/RepoError.h>
#include <tesselmodel/SketchMergeError.h>

#include "TestData.h"

namespace sync_error_tests {

using fundix::FilePath;
using fundix::Json;
using tesselcore::SyncError;

tessel::SketchMergeError mergeFailure() {
    return tessel::SketchMergeError("merge", std::vector<std::string>{"-a"}, 3, "failed", fundix::URL::fileURL("/tmp/report"), {"a.sketch"});
}

// One value per case in the order of the names, matching data/sync_errors.jsonl line by line.
std::vector<SyncError> oneOfEachCase() {
    // The position of an entry is also its expected enum value, so a new case goes where its
    // enumerator stands, with its golden line at the same place. For instance, noCommitMessage is
    // entry 6 counted from zero, must have the Name value 6 and is checked against the seventh
    // line.
    return {
        SyncError(tessel::FileInfoError(tessel::FileInfoError::broken)),
        SyncError(tessel::DiffError::fileModified(FilePath("a.sketch"))),
        SyncError(tessel::RepoError::branchNotFound("main")),
        SyncError(mergeFailure()),
        SyncError(tesselcore::GetFileError::fileExists(FilePath("a.sketch"))),
        SyncError(tesselcore::PreviewError::other(fundix::GenericError("no previews"))),
        SyncError::noCommitMessage(),
        SyncError::conflict({"a / b.sketch", "c.sketch"}),
        SyncError::noDiff("x"),
        SyncError::noItems(),
        SyncError::unsupportedAction(),
        SyncError::noVisualChangeset(),
        SyncError::aborted(),
        SyncError::invalidState(),
        SyncError::hasUncommitedChanges("main"),
        SyncError::hasStashedChanges("main"),
        SyncError::currentBranchRemovedRemotely(),
        SyncError::branchRemovedRemotely(),
        SyncError::fileExistsAtDestination(std::nullopt, FilePath("b/c.sketch")),
        SyncError(fundix::Error(fundix::GenericError("disk full"))),
        SyncError::offline(),
    };
}

TEST(SyncError, GoldenJsonOfEveryCaseReadsBack) {
    const auto errors = oneOfEachCase();
    std::ifstream in(testsupport::dataFolder() / "sync_errors.jsonl");
    ASSERT_TRUE(in) << "missing golden file";
    std::string line;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        // Stops the test, because after a failed read there is no JSON left for this or the
        // following cases.
        ASSERT_TRUE(std::getline(in, line)) << "golden file ends at case " << i;
        SCOPED_TRACE(line);
        EXPECT_EQ(errors[i].name(), static_cast<SyncError::Name>(i));
        // Both sides are parsed values, so spacing in the golden line does not matter.
        EXPECT_EQ(fundix::toJson(errors[i]), Json::parse(line));
        // Decodes the golden line and not the JSON just written, so a mistake made the same way in
        // writing and reading still shows.
        EXPECT_EQ(fundix::fromJson<SyncError>(Json::parse(line)), errors[i]);
    }
    // A newline that ends the last line passes, since getline then finds nothing more; an extra
    // blank line fails.
    EXPECT_FALSE(std::getline(in, line)) << "golden file has more lines than cases";
}

TEST(SyncError, WrapsByDynamicType) {
    struct Case {
        const char* what;
        // Held as the general error type, so the constructor under test has to find the concrete
        // type at run time.
        fundix::Error error;
        SyncError::Name name;
    };
    const Case cases[] = {
        {"a sync error stays itself", SyncError::aborted(), SyncError::Name::aborted},
        {"a download error", tesselcore::GetFileError::cancelled(), SyncError::Name::getFileError},
        {"a file information error", tessel::FileInfoError(tessel::FileInfoError::oldSketchFormat), SyncError::Name::fileInfoError},
        {"a merge tool error", mergeFailure(), SyncError::Name::mergeError},
        {"a checkmark error is no case of its own", tesselcore::CheckmarksError::other(fundix::GenericError("x")), SyncError::Name::other},
        {"a platform error", fundix::PlatformError{"NSCocoaErrorDomain", 4, Json::object()}, SyncError::Name::other},
    };
    for (const auto& c : cases) {
        SyncError wrapped(c.error);
        EXPECT_EQ(wrapped.name(), c.name) << c.what;
    }
    // Compares whole values: the conflict text has to survive as well as the case name, which is
    // all the table checks.
    EXPECT_EQ(SyncError(fundix::Error(SyncError::conflict({"a"}))), SyncError::conflict({"a"})) << "never wrapped twice";
}

TEST(SyncError, EqualityPerCase) {
    struct Case {
        const char* what;
        SyncError a, b;
        bool equal;
    };
    // Equality covers the case as well as its payload: the two branch errors both carry "m" and
    // still differ, and an absent first path differs from "a". Conflict texts compare as an
    // ordered list.
    const Case cases[] = {
        {"conflict texts in another order", SyncError::conflict({"a", "b"}), SyncError::conflict({"b", "a"}), false},
        {"the same branch, two cases", SyncError::hasUncommitedChanges("m"), SyncError::hasStashedChanges("m"), false},
        {"renamed from versus not", SyncError::fileExistsAtDestination(FilePath("a"), FilePath("b")),
         SyncError::fileExistsAtDestination(std::nullopt, FilePath("b")), false},
        {"same paths", SyncError::fileExistsAtDestination(FilePath("a"), FilePath("b")),
         SyncError::fileExistsAtDestination(FilePath("a"), FilePath("b")), true},
        {"other by platform objects", SyncError::other(fundix::PlatformError{"D", 1, Json{{"k", "v"}}}),
         SyncError::other(fundix::PlatformError{"D", 1, Json{{"k", "v"}}}), true},
        {"other, codes differ", SyncError::other(fundix::PlatformError{"D", 1, Json::object()}),
         SyncError::other(fundix::PlatformError{"D", 2, Json::object()}), false},
        {"wrapped by their own equality", SyncError(tesselcore::GetFileError::cancelled()),
         SyncError(tesselcore::GetFileError::fileExists(FilePath("a"))), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.what;
}

TEST(SyncError, DecodingSpecialsAndErrors) {
    // The texts passed to this are all well-formed JSON, so the failures expected below concern
    // the content of the object, not its syntax.
    const auto decode = [](const char* json) { return fundix::fromJson<SyncError>(fundix::parseJson(json)); };
    EXPECT_EQ(decode(R"({"name":"offline","arg":1})"), SyncError::offline()) << "other keys are ignored";
    // An absent arg and, in the next check, an explicit null both give an empty first path. A
    // missing arg2 is an error, as a row below shows.
    EXPECT_EQ(decode(R"({"name":"fileExistsAtDestination","arg2":"b"})"), SyncError::fileExistsAtDestination(std::nullopt, FilePath("b")));
    EXPECT_EQ(decode(R"({"name":"fileExistsAtDestination","arg":null,"arg2":"b"})"),
              SyncError::fileExistsAtDestination(std::nullopt, FilePath("b")));
    struct Case {
        const char* json;
        fundix::DecodingError::Kind kind;
        const char* key;
    };
    // Names match exactly: the capital in "Offline" and the double t in "hasUncommittedChanges"
    // each make an unknown name, reported as corrupted data, while a missing key is keyNotFound.
    // In the last row the bad name sits inside the nested error, yet the description has to
    // mention the outer key.
    const Case cases[] = {
        {R"({"name":"hasUncommittedChanges","arg":"m"})", fundix::DecodingError::Kind::dataCorrupted, "name"},
        {R"({"name":"Offline"})", fundix::DecodingError::Kind::dataCorrupted, "name"},
        {R"({"arg":"m"})", fundix::DecodingError::Kind::keyNotFound, "name"},
        {R"({"name":"fileExistsAtDestination","arg":"a"})", fundix::DecodingError::Kind::keyNotFound, "arg2"},
        {R"({"name":"conflict","arg":"a"})", fundix::DecodingError::Kind::typeMismatch, "arg"},
        {R"({"name":"getFileError"})", fundix::DecodingError::Kind::keyNotFound, "error"},
        {R"({"name":"getFileError","error":{"name":"gone"}})", fundix::DecodingError::Kind::dataCorrupted, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            decode(c.json);
            // Reached only when decoding did not throw. This failure is not fatal, so the
            // remaining rows still run; an exception of another type is not caught here and ends
            // the test.
            ADD_FAILURE() << "decoded";
        } catch (const fundix::DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_NE(e.description().find(c.key), std::string::npos) << e.description();
        }
    }
}

// `other` writes an error that has a form of its own in that form; a registered form reads back as
// the same error, any other as its platform error object.
TEST(SyncError, OtherReadsBackWhatItWrote) {
    const auto repo = tessel::RepoError::branchNotFound("topic");
    // The factory forces the other case. Passing the repo error to the constructor would give it a
    // case of its own, and this round trip would not be exercised.
    auto back = fundix::fromJson<SyncError>(fundix::toJson(SyncError::other(repo)));
    ASSERT_EQ(back.name(), SyncError::Name::other);
    // The result is null when another type is held, so this check has to stop the test before the
    // dereference below.
    ASSERT_NE(back.wrapped()->as<tessel::RepoError>(), nullptr);
    EXPECT_EQ(*back.wrapped()->as<tessel::RepoError>(), repo);

    const fundix::Error plain = fundix::GenericError("disk full");
    back = fundix::fromJson<SyncError>(fundix::toJson(SyncError::other(plain)));
    ASSERT_NE(back.wrapped()->as<fundix::PlatformError>(), nullptr);
    EXPECT_EQ(*back.wrapped()->as<fundix::PlatformError>(), fundix::PlatformError::from(plain));
    // Holds although the wrapped types differ: one side has a PlatformError, the other the
    // GenericError it was made from. Two other values are thus equal when their platform forms
    // are.
    EXPECT_EQ(back, SyncError::other(plain));
}

TEST(EmptyModelError, NamesTheSupportAddressASetting) {
    // A copy taken before the change, so the later set call cannot alter it.
    const auto saved = tesselcore::EmptyModelError::supportAddress();
    tesselcore::EmptyModelError::setSupportAddress("help@example.org");
    EXPECT_EQ(tesselcore::EmptyModelError().errorDescription(), "Something went wrong. Please contact help@example.org");
    // The expectation above does not end the test when it fails, so a mismatch still gets here and
    // the temporary address does not carry over to later tests in the same process.
    tesselcore::EmptyModelError::setSupportAddress(saved);
    EXPECT_EQ(tesselcore::EmptyModelError().errorDescription(), "Something went wrong. Please contact " + saved);
}

}  // namespace sync_error_tests
