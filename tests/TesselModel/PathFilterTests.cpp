#include <gtest/gtest.h>

#include <tesselmodel/FilePathFilter.h>

#include "ModelTestSupport.h"

namespace path_filter_tests {

using namespace tessel;
using fundix::FilePath;
using modeltest::json;

namespace {
std::optional<std::string> match(const FilePathFilter& f, std::string path, bool isDirectory) {
    auto out = f.matchingPath(FilePath(std::move(path)), isDirectory);
    return out ? std::optional(out->text()) : std::nullopt;
}
}  // namespace

TEST(FilePathFilter, Matching) {
    FilePathFilter none({}, "(.*)");
    FilePathFilter folders({FSOType::folder}, R"(^(.*\.sketch)/?$)");
    FilePathFilter anchoredFolders({FSOType::folder}, R"(([^/]+)/$)");
    FilePathFilter files({FSOType::file}, R"((.*\.sketch))");
    FilePathFilter stems({FSOType::file}, R"((.*)\.sketch)");
    FilePathFilter noGroup({FSOType::file, FSOType::folder}, R"(.*)");
    FilePathFilter both({FSOType::file, FSOType::folder}, R"(^(Pages/[^/]+|.*\.sketch)(/|$))");
    FilePathFilter unicode({FSOType::file}, R"(([\u00C0-\u024F\uD83D\uDE80 a-z./]+))");

    struct Case {
        const char* name;
        const FilePathFilter& filter;
        std::string path;
        bool isDirectory;
        std::optional<std::string> result;
    } cases[] = {
        {"no kinds", none, "a.sketch", false, std::nullopt},
        {"folder kind, top-level file", folders, "a.sketch", false, std::nullopt},
        {"folder kind, folder path", folders, "doc.sketch", true, "doc.sketch"},
        {"folder kind, file inside a folder document", folders, "doc.sketch/pages/p.json", false, std::nullopt},
        {"folder kind sees only the folder part", anchoredFolders, "team/designs/a.sketch", false, "designs"},
        {"file kind", files, "x/a.sketch", false, "x/a.sketch"},
        {"file kind skips folders", files, "x/a.sketch", true, std::nullopt},
        {"file kind skips trailing slash", files, "x/a.sketch/", false, std::nullopt},
        {"file kind needs the whole path", stems, "a.sketch", false, std::nullopt},
        {"no capture group", noGroup, "a.sketch", false, std::nullopt},
        {"folder first", both, "Pages/one/a.sketch", false, "Pages/one"},
        {"then file", both, "other/a.sketch", false, "other/a.sketch"},
        {"UTF-16 ranges", unicode, "entwürfe/über \U0001F680.sketch", false, "entwürfe/über \U0001F680.sketch"},
    };
    for (const auto& c : cases) EXPECT_EQ(match(c.filter, c.path, c.isDirectory), c.result) << c.name;
}

TEST(FilePathFilter, Coding) {
    FilePathFilter f({FSOType::file, FSOType::folder}, R"(^(.*)$)");
    auto j = fundix::toJson(f);
    EXPECT_EQ(j["pattern"], "^(.*)$");
    EXPECT_EQ(j["types"].size(), 2u);
    auto back = fundix::fromJson<FilePathFilter>(j);
    EXPECT_EQ(back.types(), f.types());
    EXPECT_EQ(back.pattern().pattern(), f.pattern().pattern());

    EXPECT_THROW(FilePathFilter({FSOType::file}, "(unclosed"), fundix::RegexError);
    EXPECT_THROW(fundix::fromJson<FilePathFilter>(json(R"({"pattern":"(","types":[]})")), fundix::RegexError);
    EXPECT_EQ(modeltest::decodingFailure<FilePathFilter>(R"({"pattern":"a","types":["dir"]})"),
              fundix::DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(modeltest::decodingFailure<FilePathFilter>(R"({"types":[]})"), fundix::DecodingError::Kind::keyNotFound);
}

}  // namespace path_filter_tests
