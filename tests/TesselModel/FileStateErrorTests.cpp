/*
 * Checks the JSON form, the failures on reading and the equality of FileStateError, which wraps a
 * format check error, a diff error or some other error. Its JSON is an object whose name picks the
 * kind and whose error holds the wrapped error in that error's own form. The tests write a value
 * and compare the JSON, then read the same JSON back through the helper read and compare the
 * value.
 */
#include <tesselmodel/FileStateError.h>
#include <tesselmodel/RepoError.h>

#include <fundix/PlatformError.h>
#include <gtest/gtest.h>

namespace file_state_error_tests {

using namespace tessel;
using fundix::Json;

namespace {
FileStateError read(const char* json) { return fundix::fromJson<FileStateError>(Json::parse(json)); }
}  // namespace

TEST(FileStateError, Coding) {
    struct Case {
        const char* name;
        FileStateError value;
        const char* json;
    };
    const auto diff = DiffError::fileModified(fundix::FilePath("a.sketch"));
    // The two rows for other errors carry a $type beside the error's own members, which tells the
    // reader which error type to rebuild.
    const Case cases[] = {
        {"format check", FileStateError::fileInfo(FileInfoError::duplicatedLayers), R"({"name":"fileInfoError","error":"duplicatedLayers"})"},
        {"diff", FileStateError::diff(diff), R"({"name":"diffError","error":{"name":"fileModified","arg":"a.sketch"}})"},
        {"platform error", FileStateError::other(fundix::PlatformError("NSPOSIXErrorDomain", 2)),
         R"({"name":"other","error":{"$type":"NSError","domain":"NSPOSIXErrorDomain","code":2,"userInfo":{}}})"},
        {"own coding", FileStateError::other(RepoError(RepoError::Names::repoLocked)),
         R"({"name":"other","error":{"$type":"_RepoErrorDecoder","name":"repoLocked"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fundix::toJson(c.value), Json::parse(c.json));
        EXPECT_EQ(read(c.json), c.value);
    }
    // An error without a coding of its own goes as its platform error and compares equal to it.
    auto run = FileStateError::other(fundix::RunError::message("tool crashed"));
    // The type changes on the way: a RunError goes in and a PlatformError comes out, so equality
    // has to hold across the two types.
    auto back = fundix::fromJson<FileStateError>(fundix::toJson(run));
    EXPECT_TRUE(back.otherError()->is<fundix::PlatformError>());
    EXPECT_EQ(back, run);
}

TEST(FileStateError, ReadingFailures) {
    // In turn: an unknown name, no name, no error, an unknown error text, a text where a diff
    // error belongs, and a wrapped error with only a code.
    for (const char* json : {R"({"name":"broken","error":"broken"})", R"({"error":"broken"})", R"({"name":"fileInfoError"})",
                             R"({"name":"fileInfoError","error":"Broken"})", R"({"name":"diffError","error":"x"})",
                             R"({"name":"other","error":{"code":1}})"}) {
        EXPECT_THROW(read(json), fundix::DecodingError) << json;
    }
}

TEST(FileStateError, Equality) {
    auto posix = fundix::PlatformError("NSPOSIXErrorDomain", 2);
    EXPECT_EQ(FileStateError::other(posix), FileStateError::other(posix));
    EXPECT_NE(FileStateError::other(posix), FileStateError::other(fundix::PlatformError("NSPOSIXErrorDomain", 3)));
    // The word "other" appears on both sides, but the kinds differ, so the values must too.
    EXPECT_NE(FileStateError::other(fundix::GenericError("other")), FileStateError::fileInfo(FileInfoError::other));
    EXPECT_NE(FileStateError::fileInfo(FileInfoError::broken), FileStateError::fileInfo(FileInfoError::other));
    EXPECT_EQ(FileStateError::diff(DiffError::broken()).code(), 1);
    // No domain of its own: the family's default, the type's name.
    EXPECT_EQ(FileStateError::diff(DiffError::broken()).domain(), "tessel::FileStateError");
}

}  // namespace file_state_error_tests
