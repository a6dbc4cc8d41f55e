/*
 * Pins down how Loadable and Result compare and how they are written to and read from JSON. A
 * loadable is either loading or holds a result, which is a value or an error. The tests build
 * these states directly or from JSON text, pass them through fundix::toJson and fundix::fromJson,
 * and check the outcome or the exception. An error type that refuses to be encoded drives the
 * tests of the platform error object as a substitute form.
 */
#include <gtest/gtest.h>

#include <fundix/Coding.h>
#include <fundix/PlatformError.h>

#include "tesselmodel/DiffError.h"
#include "tesselmodel/FileInfo.h"
#include "tesselmodel/Loadable.h"

namespace loadable_tests {

using namespace tessel;
using fundix::Json;

namespace {

// An error whose own JSON form cannot be written.
class UnwritableError final : public fundix::ErrorImpl<UnwritableError> {
public:
    std::string description() const override { return "unwritable"; }
    std::string domain() const override { return "Unwritable"; }
    std::int64_t code() const override { return 7; }
    friend bool operator==(const UnwritableError&, const UnwritableError&) = default;
};
// Throws so that writing this error has to fall back on an object made from domain() and code().
// No decoder is declared beside it, which ErrorTypeWithoutAnyDecodingIsReported relies on.
void encodeJson(fundix::Encoder&, const UnwritableError&) { throw fundix::EncodingError("UnwritableError", "no form"); }

using InfoLoadable = Loadable<std::string, FileInfoError>;
using DiffResult = Result<FileDiffState, DiffError>;

}  // namespace

TEST(Loadable, StatesAndEquality) {
    auto loading = InfoLoadable::loading();
    auto loaded = InfoLoadable::success("x");
    auto failed = InfoLoadable::failure(FileInfoError::broken);

    EXPECT_TRUE(loading.isLoading());
    // While loading there is no result at all, neither value nor error.
    EXPECT_FALSE(loading.result());
    EXPECT_EQ(loaded.value(), "x");
    EXPECT_FALSE(failed.isLoading());
    EXPECT_FALSE(failed.value());
    ASSERT_TRUE(failed.result());
    EXPECT_EQ(*failed.result()->error(), FileInfoError(FileInfoError::broken));

    EXPECT_EQ(loading, InfoLoadable::loading());
    EXPECT_NE(loading, loaded);
    EXPECT_EQ(failed, InfoLoadable::failure(FileInfoError::broken));
    EXPECT_NE(failed, InfoLoadable::failure(FileInfoError::other));
}

TEST(Loadable, JsonForms) {
    // Loading is a bare null, while a finished loadable is an object with one member, so the two
    // cannot be confused on reading.
    EXPECT_EQ(fundix::toJson(InfoLoadable::loading()), Json(nullptr));
    EXPECT_EQ(fundix::toJson(InfoLoadable::success("x")), Json::parse(R"({"value":"x"})"));
    EXPECT_EQ(fundix::toJson(InfoLoadable::failure(FileInfoError::broken)), Json::parse(R"({"error":"broken"})"));

    EXPECT_TRUE(fundix::fromJson<InfoLoadable>(Json(nullptr)).isLoading());
    // Both members: the value wins.
    EXPECT_EQ(fundix::fromJson<InfoLoadable>(Json::parse(R"({"value":"x","error":"broken"})")),
              InfoLoadable::success("x"));
    EXPECT_EQ(fundix::fromJson<InfoLoadable>(Json::parse(R"({"error":"other"})")),
              InfoLoadable::failure(FileInfoError::other));
}

TEST(Loadable, DecodingFailures) {
    struct Case {
        const char* name;
        const char* json;
    };
    // Unlike a bare null document, which reads as loading, an object whose value is null throws
    // when it has no error. A value of 3 is present but is no string, so reading fails even though
    // "broken" alone would have been readable.
    for (auto c : {Case{"empty object has no error to read", "{}"},
                   Case{"null value and no error", R"({"value":null})"},
                   Case{"a value of the wrong shape is no fallback to the error", R"({"value":3,"error":"broken"})"},
                   Case{"an array is not a loadable", "[]"}}) {
        // The cases share one EXPECT_THROW, so the trace tells which of them failed.
        SCOPED_TRACE(c.name);
        EXPECT_THROW(fundix::fromJson<InfoLoadable>(Json::parse(c.json)), fundix::DecodingError);
    }
}

TEST(Loadable, ErrorWithoutOwnFormFallsBackToThePlatformObject) {
    using L = Loadable<int, fundix::Error>;
    auto written = fundix::toJson(L::failure(fundix::Error(UnwritableError())));
    EXPECT_EQ(written["error"]["domain"], "Unwritable");
    EXPECT_EQ(written["error"]["code"], 7);
    auto read = fundix::fromJson<L>(written);
    ASSERT_TRUE(read.result() && read.result()->error());
    // Both sides become platform errors before they are compared, so the error read back need not
    // be an UnwritableError again.
    EXPECT_EQ(fundix::PlatformError::from(*read.result()->error()),
              fundix::PlatformError::from(fundix::Error(UnwritableError())));

    using U = Loadable<int, UnwritableError>;
    // The fallback also applies when the error type is named directly instead of being held in a
    // fundix::Error.
    EXPECT_EQ(fundix::toJson(U::failure(UnwritableError()))["error"]["domain"], "Unwritable");
}

TEST(Loadable, PlatformErrorReadIntoAnErrorTypeThatCarriesOthers) {
    // A diff error stored by an older writer as a plain platform error object reads as `other`.
    auto pe = fundix::PlatformError("Domain", 3, Json{{"NSLocalizedDescription", "x"}});
    // The platform object sits under "error", as in a written failure, so the same document can be
    // read with both error types below.
    Json stored = {{"error", fundix::toJson(pe)}};
    auto read = fundix::fromJson<Loadable<int, DiffError>>(stored);
    ASSERT_TRUE(read.result() && read.result()->error());
    EXPECT_EQ(*read.result()->error(), DiffError::other(pe));

    // A type that can hold no platform error keeps its own decoding failure.
    EXPECT_THROW((fundix::fromJson<Loadable<int, FileInfoError>>(stored)), fundix::DecodingError);
}

TEST(Loadable, ErrorTypeWithoutAnyDecodingIsReported) {
    using U = Result<int, UnwritableError>;
    try {
        // This is a complete platform error object, so the failure comes from the error type and
        // not from malformed input.
        fundix::fromJson<U>(Json::parse(R"({"domain":"d","code":1,"userInfo":{}})"));
        // Reached only when nothing was thrown. Without it the test would pass silently, because
        // the check sits in the handler.
        FAIL() << "expected a decoding failure";
    } catch (const fundix::DecodingError& e) {
        EXPECT_NE(e.description().find("Unsupported Error type for decoding: UnwritableError"), std::string::npos)
            << e.description();
    }
}

TEST(ResultCoding, SuccessFirstThenTheError) {
    // A Result adds no wrapping member: modified is a bare true and an error is its own object. On
    // reading, false gives same, while an object is no state and is read as an error.
    EXPECT_EQ(fundix::toJson(DiffResult::success(FileDiffState::modified)), Json(true));
    EXPECT_EQ(fundix::toJson(DiffResult::failure(DiffError::broken())), Json::parse(R"({"name":"broken"})"));

    EXPECT_EQ(fundix::fromJson<DiffResult>(Json(false)), DiffResult::success(FileDiffState::same));
    EXPECT_EQ(fundix::fromJson<DiffResult>(Json::parse(R"({"name":"duplicatedLayers"})")),
              DiffResult::failure(DiffError::duplicatedLayers()));
    // Neither a state, a diff error nor a platform error object.
    EXPECT_THROW(fundix::fromJson<DiffResult>(Json("text")), fundix::DecodingError);
}

}  // namespace loadable_tests
