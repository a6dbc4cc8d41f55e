#include <gtest/gtest.h>

#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <graftwell/FontDescriptor.h>

#include "../Testing/Support.h"
#include "TempFolder.h"

namespace graftwell_tests {

using namespace fixtures;
using testingtests::run;
namespace fs = std::filesystem;

// A copy of the sketchtool stand-in in a bundle of its own, run with the extension preloaded.
class Graftwell : public ::testing::Test {
protected:
    void SetUp() override {
        BundleSpec bundleSpec;
        bundleSpec.bundleId = "org.tessel.fake.designapp.next";
        bundleSpec.appVersion = "92.3";
        bundleSpec.build = 9230;
        bundleSpec.formatVersion = 150;
        bundleSpec.compatibilityVersion = 104;
        sketchtool = makeFakeApplicationBundle(folder / "Next.app", bundleSpec);
        document = folder / "doc.sketch";
        writeDocument(sampleDocument(), document);
    }
    testingtests::Run tool(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment = {}) {
        environment.merge(preloadEnvironment(graftwellLibrary()));
        return run(sketchtool, arguments, environment);
    }

    testingtests::ScratchFolder folder;
    fs::path sketchtool;
    fs::path document;
};

TEST_F(Graftwell, CommandTableGainsTheEntries) {
    auto help = tool({"help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    for (const char* line : {"export document\tExport sketch document.\tBCSTExportDocumentCommand\n",
                             "version\tOutput document format verion\tBCSTDocumentVersionCommand\n",
                             "--no-deflate\tOutput sketch file as directory without no zipping\n",
                             "export preview\t"}) {
        EXPECT_NE(help.out.find(line), std::string::npos) << line << "\nin:\n" << help.out;
    }
    // The entry accepts its declared options and no others.
    auto unknown = tool({"export", "document", document, "--filename=x"});
    EXPECT_EQ(unknown.exitCode, 64);
    EXPECT_NE(unknown.err.find("unknown option --filename"), std::string::npos) << unknown.err;
}

TEST_F(Graftwell, VersionPrintsTheNewFileMetadataWhateverTheArguments) {
    auto plain = tool({"version"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, R"({
  "app": "org.tessel.fake.designapp.next",
  "version": 150,
  "compatibilityVersion": 104,
  "appVersion": "92.3",
  "build": 9230,
  "writer": "fake-sketchtool"
}
)");
    EXPECT_EQ(plain.err, "");
    auto withArguments = tool({"version", "ignored", "arguments"});
    EXPECT_EQ(withArguments.exitCode, 0) << withArguments.err;
    EXPECT_EQ(withArguments.out, plain.out);
}

// Missing or unreadable metadata is a failed probe with its reason, never "(null)" on standard output.
TEST_F(Graftwell, VersionReportsMetadataItCannotPrint) {
    for (const char* mode : {"none", "garbage"}) {
        SCOPED_TRACE(mode);
        auto result = tool({"version"}, {{"FAKE_SKETCHTOOL_NEW_FILE_METADATA", mode}});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("Failed to write the metadata of a new document as JSON (SketchTool error 3"),
                  std::string::npos)
            << result.err;
    }
}

TEST_F(Graftwell, ExportRewritesTheDocumentInThisCopysFormat) {
    auto unpacked = folder / "unpacked.sketch";
    writeDocument(sampleDocument(), unpacked, {DocumentForm::folder, true, true});
    struct Case {
        fs::path source;
        bool noDeflate;
    };
    for (const auto& c : std::vector<Case>{{document, false}, {document, true}, {unpacked, false}, {unpacked, true}}) {
        SCOPED_TRACE(c.source.filename().string() + (c.noDeflate ? " no-deflate" : ""));
        auto target = folder / "out.sketch";
        fs::remove(target);
        std::vector<std::string> args{"export", "document", c.source, "--output=" + target.string()};
        if (c.noDeflate) args.push_back("--no-deflate=YES");
        auto result = tool(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "");
        auto migrated = readDocument(target);
        EXPECT_EQ(migrated.meta.version, 150);
        EXPECT_EQ(migrated.meta.app, "org.tessel.fake.designapp.next");
        EXPECT_EQ(migrated.pages, sampleDocument().pages);
        EXPECT_EQ(archiveStoredEntries(target).at("document.json"), c.noDeflate);
    }
}

TEST_F(Graftwell, ExportFailuresWriteNothing) {
    // A page listed in document.json without its entry: readable only in part.
    auto entries = documentEntries(sampleDocument());
    ASSERT_FALSE(sampleDocument().pages.empty());
    ASSERT_EQ(entries.erase("pages/" + sampleDocument().pages.front().id + ".json"), 1u);
    auto corrupt = folder / "corrupt.sketch";
    writeArchive(corrupt, entries);
    testsupport::TempFolder occupied("graftwell");
    occupied.write("keep.txt", "kept");

    struct Case {
        std::string name;
        fs::path source;
        fs::path output;
        int exitCode;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"unreadable", folder / "missing.sketch", folder / "a.sketch", 1,
              "Failed to read document at " + (folder / "missing.sketch").string() + " (SketchTool error 1"},
             {"corrupt", corrupt, folder / "a.sketch", 1,
              "Failed to read document at " + corrupt.string() + " (SketchTool error 1"},
             {"unwritable", document, occupied.path(), 3,
              "Failed to write document to " + occupied.path().string() + " (SketchTool error 2"},
         }) {
        SCOPED_TRACE(c.name);
        auto before = testsupport::snapshot(c.output);
        auto result = tool({"export", "document", c.source, "--output=" + c.output.string()});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(testsupport::snapshot(c.output), before);
    }
}

// Without "output" the writer is given the working directory, a folder it refuses to write over.
TEST_F(Graftwell, ExportWithoutOutputLeavesTheWorkingDirectoryAlone) {
    testsupport::TempFolder workingDirectory("graftwell");
    workingDirectory.write("notes/a.txt", "a");
    auto before = testsupport::snapshot(workingDirectory.path());
    auto environment = preloadEnvironment(graftwellLibrary());
    std::string script = "cd \"$1\" && exec \"$2\" export document \"$3\"";
    auto result = run("/bin/sh", {"-c", script, "sh", workingDirectory.path(), sketchtool, document}, environment);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.err.find("Failed to write document to " + workingDirectory.path().string()), std::string::npos)
        << result.err;
    EXPECT_EQ(testsupport::snapshot(workingDirectory.path()), before);
}

// sketchtool's children inherit the preload: anywhere else the library does nothing and says nothing.
TEST(GraftwellElsewhere, OtherProgramsRunUnchanged) {
    auto echoed = run("/bin/echo", {"hello"}, preloadEnvironment(graftwellLibrary()));
    EXPECT_EQ(echoed.exitCode, 0);
    EXPECT_EQ(echoed.out, "hello\n");
    EXPECT_EQ(echoed.err, "");
}

TEST(GraftwellFonts, MissingFontsFallBackToTheSystemFontAtTheirSize) {
    using graftwell::MyFontDescriptor;
    using Json = nlohmann::ordered_json;
    auto installed = [](std::string_view name) { return name == "Inter-Bold" || name == "Menlo"; };
    struct Case {
        std::string name;
        Json decoded;
        std::optional<Json> expected;
    };
    for (const auto& c : std::vector<Case>{
             {"installed", {{"NSFontDescriptorAttributes", {{"NSFontNameAttribute", "Menlo"}, {"NSFontSizeAttribute", 11}}}},
              std::nullopt},
             {"missing", {{"NSFontDescriptorAttributes", {{"NSFontNameAttribute", "Gone"}, {"NSFontSizeAttribute", 17.5}}}},
              Json{{"NSFontNameAttribute", "SystemFont"}, {"NSFontSizeAttribute", 17.5}}},
             {"missing without size", {{"NSFontDescriptorAttributes", {{"NSFontNameAttribute", "Gone"}}}},
              Json{{"NSFontNameAttribute", "SystemFont"}}},
             {"no name", {{"NSFontDescriptorAttributes", {{"NSFontSizeAttribute", 9}}}},
              Json{{"NSFontNameAttribute", "SystemFont"}, {"NSFontSizeAttribute", 9}}},
             {"name not text", {{"NSFontDescriptorAttributes", {{"NSFontNameAttribute", 4}, {"NSFontSizeAttribute", 9}}}},
              Json{{"NSFontNameAttribute", "SystemFont"}, {"NSFontSizeAttribute", 9}}},
             {"no attributes", Json::object(), std::nullopt},
             {"attributes not a dictionary", {{"NSFontDescriptorAttributes", "Menlo"}}, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MyFontDescriptor::initWithCoder(c.decoded, installed, "SystemFont"), c.expected);
    }
}

}  // namespace graftwell_tests
