// The mapping of diff-service failures to the error the user is shown, and the notification vocabulary.

#include <gtest/gtest.h>

#include <cli/SketchLink.h>
#include <fundix/Archive.h>
#include <fundix/FileError.h>
#include <marbrel/DiffManager/DiffManagerError.h>
#include <marbrel/Notify.h>
#include <tesselmodel/BundleId.h>

namespace diff_error_tests {

using marbrel::diffError;
using tessel::DiffError;
using tessel::FileInfo;
using tessel::FileInfoError;

// The name is printed with a failure, so a broken row can be told from the others. Both errors are
// held by value, and the rows rely on conversions from the specific error types.
struct Case {
    const char* name;
    fundix::Error error;
    DiffError expected;
};

}  // namespace diff_error_tests

// Runs a table of failures through diffError and then looks inside one result. The "other" rows
// matter as much as the named ones: they show that an error without a match is carried along and
// not lost.
TEST(DiffErrorMapping, EachFailureMapsToTheErrorTheUserIsShown) {
    using namespace diff_error_tests;
    const FileInfo format{tessel::BundleId::sketch(), 150, 150, "95.0", 1};
    const auto missing = fundix::URL::fileURL("/projects/Design/Doc.sketch");
    // Its first part alone would map to broken(), so the expected other(twoErrors) shows that the
    // mapping does not just pick the first error.
    const fundix::Error twoErrors = fundix::CombinedError(
        {fundix::Error(FileInfoError(FileInfoError::broken)), fundix::Error(fundix::GenericError("second"))});
    // Holds one error in spite of its name. It must map like the bare SketchToolNotFound, that is
    // to versionMismatch without a format.
    const fundix::Error notFoundTwice = fundix::CombinedError({fundix::Error(cli::SketchToolNotFound())});
    const Case cases[] = {
        {"a diff error passes unchanged", DiffError::fileModified(fundix::FilePath("a.sketch")),
         DiffError::fileModified(fundix::FilePath("a.sketch"))},
        {"no tool of the format", cli::SketchToolNotFound(format, std::nullopt),
         DiffError::versionMismatch(format, std::nullopt)},
        {"no tool at all", cli::SketchToolNotFound(), DiffError::versionMismatch(std::nullopt, std::nullopt)},
        {"a combination of one error is that error", notFoundTwice,
         DiffError::versionMismatch(std::nullopt, std::nullopt)},
        {"missing file", fundix::FileError::fileNotFound(missing),
         DiffError::fileDoesNotExist(tessel::PathOrPtr::path(fundix::FilePath("/projects/Design/Doc.sketch")))},
        {"another file error", fundix::FileError::fileExists(missing),
         DiffError::other(fundix::FileError::fileExists(missing))},
        {"duplicated layers", FileInfoError(FileInfoError::duplicatedLayers), DiffError::duplicatedLayers()},
        {"broken", FileInfoError(FileInfoError::broken), DiffError::broken()},
        {"unreadable content", FileInfoError(FileInfoError::fileContentNotReadable), DiffError::broken()},
        {"old format", FileInfoError(FileInfoError::oldSketchFormat),
         DiffError::other(FileInfoError(FileInfoError::oldSketchFormat))},
        {"two errors stay whole", twoErrors, DiffError::other(twoErrors)},
        {"anything else", fundix::GenericError("boom"), DiffError::other(fundix::GenericError("boom"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiffError mapped = diffError(c.error);
        EXPECT_EQ(mapped, c.expected) << mapped.description();
    }
    // "Whole" means the combination itself, not its first part.
    const DiffError whole = diffError(twoErrors);
    const auto* carried = whole.carried();
    // The next line dereferences the pointer, so a null one has to end the test here.
    ASSERT_NE(carried, nullptr);
    EXPECT_TRUE(carried->is<fundix::CombinedError>());
}

// The lookup takes neither another case nor surrounding space: "Info", " info" and the empty text
// give no value.
TEST(NotifyVocabulary, RawValuesMatchExactly) {
    EXPECT_EQ(marbrel::notifyTabFromRawValue("info"), marbrel::NotifyTab::info);
    for (const char* text : {"Info", " info", ""}) EXPECT_FALSE(marbrel::notifyTabFromRawValue(text)) << text;
    // The raw text differs from the enumerator's name, and neither that name nor a shortened text
    // is accepted.
    EXPECT_EQ(marbrel::notifyAttributeKeyFromRawValue("AmazonFileKey"), marbrel::NotifyAttributeKey::amazonFile);
    for (const char* text : {"amazonFile", "AmazonFile"}) EXPECT_FALSE(marbrel::notifyAttributeKeyFromRawValue(text)) << text;

    marbrel::NotifyAttribute none({}, marbrel::NotifyTab::info);
    // An attribute made from {} has no value, which must be checked before a cast.
    EXPECT_FALSE(none.value().has_value());
    // Made as a std::string on purpose: any_cast needs the exact type, and a bare literal could be
    // held as a pointer to characters.
    marbrel::NotifyAttribute some(std::string("report.zip"), marbrel::NotifyTab::info);
    EXPECT_EQ(std::any_cast<std::string>(some.value()), "report.zip");
}
