#include <gtest/gtest.h>

#include <fundix/Coding.h>
#include <fundix/PlatformError.h>

#include "tesselmodel/DiffError.h"

namespace diff_error_tests {

using namespace tessel;
using fundix::Json;

namespace {

fundix::LocalFilePtr pointer() {
    return fundix::LocalFilePtr{fundix::FilePath("a.sketch"), 10, fundix::ModificationDate(5, 0), fundix::FileBookmark{.fileID = 42}};
}
FileInfo info(std::int64_t version) { return FileInfo{BundleId{"app"}, version, std::nullopt, "95", std::nullopt}; }

const fundix::PlatformError fileDoesNotExist("DiffError", -1, Json{{"NSLocalizedDescription", "File does not exist"}});

class UnwritableError final : public fundix::ErrorImpl<UnwritableError> {
public:
    std::string description() const override { return "unwritable"; }
    std::optional<Json> json() const override { throw fundix::EncodingError("UnwritableError", "no form"); }
    friend bool operator==(const UnwritableError&, const UnwritableError&) = default;
};

DiffError roundTrip(const DiffError& e) { return fundix::fromJson<DiffError>(fundix::toJson(e)); }

}  // namespace

TEST(DiffError, RoundTrips) {
    struct Case {
        const char* name;
        DiffError error;
        const char* json;  // empty: not checked
    };
    for (const auto& c : {
             Case{"version mismatch without infos", DiffError::versionMismatch(std::nullopt, std::nullopt),
                  R"({"name":"versionMismatch","arg":null,"arg2":null})"},
             Case{"version mismatch with infos", DiffError::versionMismatch(info(1), info(2)), ""},
             Case{"broken", DiffError::broken(), R"({"name":"broken"})"},
             Case{"duplicated layers", DiffError::duplicatedLayers(), R"({"name":"duplicatedLayers"})"},
             Case{"modified", DiffError::fileModified(fundix::FilePath("x/y")), R"({"name":"fileModified","arg":"x/y"})"},
             Case{"missing pointer", DiffError::fileDoesNotExist(PathOrPtr::ptr(pointer())), ""},
         }) {
        SCOPED_TRACE(c.name);
        if (*c.json) {
            EXPECT_EQ(fundix::toJson(c.error), Json::parse(c.json));
        }
        EXPECT_EQ(roundTrip(c.error), c.error);
    }
    EXPECT_EQ(fundix::fromJson<DiffError>(Json::parse(R"({"name":"versionMismatch"})")),
              DiffError::versionMismatch(std::nullopt, std::nullopt));
}

// A diff's failure reaches the user and the log through its text: the text names the document and
// keeps the cause a carried error gives, where the platform's generic text would name only a number.
TEST(DiffError, TheTextNamesTheDocumentAndTheCause) {
    const std::pair<DiffError, std::string> cases[] = {
        {DiffError::fileDoesNotExist(PathOrPtr::ptr(pointer())), "File does not exist: a.sketch"},
        {DiffError::fileDoesNotExist(PathOrPtr::path(fundix::FilePath("Pages/b.sketch"))), "File does not exist: Pages/b.sketch"},
        {DiffError::fileModified(fundix::FilePath("x/y.sketch")), "File was modified: x/y.sketch"},
        {DiffError::other(fundix::GenericError("the diff tool stopped: out of memory")), "the diff tool stopped: out of memory"},
        {DiffError::broken(), "The document is broken"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(fundix::Error(error).description(), text);
}

TEST(DiffError, LossyReadsComeBackAsOther) {
    // A missing file named by path cannot be read back as such.
    EXPECT_EQ(roundTrip(DiffError::fileDoesNotExist(PathOrPtr::path(fundix::FilePath("a")))),
              DiffError::other(fileDoesNotExist));
    EXPECT_EQ(fundix::fromJson<DiffError>(Json::parse(R"({"name":"fileDoesNotExist"})")),
              DiffError::other(fileDoesNotExist));

    // `other` comes back carrying the platform error object of what it carried.
    auto carried = DiffError::other(fundix::GenericError("gone"));
    auto back = roundTrip(carried);
    ASSERT_TRUE(back.carried());
    EXPECT_TRUE(back.carried()->is<fundix::PlatformError>());
    EXPECT_EQ(back, carried);

    // A carried error of this system is written in its own form, which is no platform error object;
    // it still reads back, as a platform error object holding the written form.
    auto own = roundTrip(DiffError::other(FileInfoError(FileInfoError::oldSketchFormat)));
    ASSERT_TRUE(own.carried());
    EXPECT_EQ(own.carried()->domain(), "DiffError");
    EXPECT_EQ(own.carried()->description(), "\"oldSketchFormat\"");

    // A carried error whose own form fails is still written, as its platform error object.
    auto unwritable = DiffError::other(UnwritableError());
    Json written;
    EXPECT_NO_THROW(written = fundix::toJson(unwritable));
    EXPECT_EQ(written["error"]["domain"], fundix::PlatformError::from(UnwritableError()).domain());
}

TEST(DiffError, Equality) {
    EXPECT_NE(DiffError::broken(), DiffError::duplicatedLayers());
    EXPECT_EQ(DiffError::broken(), DiffError::broken());
    EXPECT_NE(DiffError::fileModified(fundix::FilePath("A")), DiffError::fileModified(fundix::FilePath("a")));
    EXPECT_NE(DiffError::other(fileDoesNotExist), DiffError::fileDoesNotExist(PathOrPtr::path(fundix::FilePath("a"))));
    EXPECT_NE(DiffError::versionMismatch(info(1), std::nullopt), DiffError::versionMismatch(std::nullopt, std::nullopt));
    EXPECT_NE(PathOrPtr::path(pointer().path), PathOrPtr::ptr(pointer()));
}

TEST(DiffError, ReadingFailures) {
    for (const char* bad : {R"({})", R"({"name":"Broken"})", R"({"name":"fileModified"})",
                            R"({"name":"versionMismatch","arg":{"app":"a"}})"})
        EXPECT_THROW(fundix::fromJson<DiffError>(Json::parse(bad)), fundix::DecodingError) << bad;
}

TEST(PathOrPtr, PointerFormIsTriedFirst) {
    auto ptr = fundix::fromJson<PathOrPtr>(fundix::toJson(pointer()));
    EXPECT_EQ(ptr, PathOrPtr::ptr(pointer()));
    EXPECT_EQ(fundix::fromJson<PathOrPtr>(Json("p/q")), PathOrPtr::path(fundix::FilePath("p/q")));
}

}  // namespace diff_error_tests
