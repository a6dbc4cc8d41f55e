/*
 * Runs the fake sketchtool as a real process, with and without the preloaded extension, and checks
 * its exit code, output and exported files. The fixture makes an application bundle and a sample
 * document in a scratch folder, and the tests start the program from the path that the bundle
 * maker returns. Settings reach the program through the bundle it lies in and through environment
 * variables, which take precedence.
 */
#include <fstream>

#include <gtest/gtest.h>

#include <fixtures/DocumentFile.h>
#include <fixtures/Png.h>
#include <fixtures/TestingPrograms.h>

#include "Support.h"

namespace sketchtool_tests {

namespace {

using namespace fixtures;
using testingtests::run;
using testingtests::ScratchFolder;
namespace fs = std::filesystem;

// Each test gets its own instance, so the bundle and document are made anew and changes in one
// test don't reach another.
class Sketchtool : public ::testing::Test {
protected:
    void SetUp() override {
        BundleSpec bundleSpec;
        bundleSpec.bundleId = "org.tessel.fake.designapp.beta";
        // The version and build come back in the plain version output: 91.0 and 9100 are printed
        // as "91.0 (9100)".
        bundleSpec.appVersion = "91.0";
        bundleSpec.build = 9100;
        bundleSpec.formatVersion = 146;
        bundleSpec.compatibilityVersion = 101;
        sketchtool = makeFakeApplicationBundle(folder / "Beta.app", bundleSpec);
        document = folder / "doc.sketch";
        writeDocument(sampleDocument(), document);
    }
    testingtests::Run tool(const std::vector<std::string>& arguments, bool withExtension,
                           std::map<std::string, std::string> environment = {}) {
        // Merging keeps names that are already in the map, so a variable the caller passes wins
        // over the preload setting of the same name.
        if (withExtension) environment.merge(preloadEnvironment(graftwellLibrary()));
        return run(sketchtool, arguments, environment);
    }

    ScratchFolder folder;
    fs::path sketchtool;
    fs::path document;
};

TEST_F(Sketchtool, OwnCommandsWithoutTheExtension) {
    EXPECT_EQ(sketchtool, folder / "Beta.app/Contents/Resources/sketchtool/bin/sketchtool");
    auto version = tool({"version"}, false);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "fake-sketchtool Version 91.0 (9100)\n");

    auto withPreview = sampleDocument();
    withPreview.previewPng = solidPng(5, 5, 9, 9, 9);
    writeDocument(withPreview, folder / "withPreview.sketch");
    auto exported = tool({"export", "preview", folder / "withPreview.sketch", "--max-sime=1392",
                          "--output=" + (folder / "out").string(), "--filename=P.png"},
                         false);
    // Fatal on purpose: without a successful export there may be no P.png, and readFile throws
    // when it cannot open a file.
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(testingtests::readFile(folder / "out" / "P.png"), *withPreview.previewPng);
    // Without --filename the image is written as preview.png in the output folder.
    ASSERT_EQ(tool({"export", "preview", document, "--output=" + (folder / "out").string()}, false).exitCode, 0);
    EXPECT_TRUE(looksLikePng(testingtests::readFile(folder / "out" / "preview.png")));

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    // Code 64 stands for a command line that is wrong in itself, and 1 for a well-formed one whose
    // document can't be read or whose output name isn't a plain file name.
    for (const auto& c : std::vector<Case>{
             {{"export", "document", document, "--output=x"}, 64, "unknown subcommand \"document\" (known: preview)"},
             {{"export", "preview"}, 64, "missing document"},
             {{"export", "preview", document, "--no-such-option=YES"}, 64, "unknown option --no-such-option"},
             {{"export", "preview", folder / "missing.sketch"}, 1, "Failed to read document at"},
             {{"export", "preview", document, "--filename=../up.png"}, 1, "Not a file name"},
             {{"frobnicate"}, 64, "unknown command \"frobnicate\""},
         }) {
        SCOPED_TRACE(c.message);
        auto result = tool(c.args, false);
        EXPECT_EQ(result.exitCode, c.code);
        // Only a part of the message is matched, so text around it, such as the path, may vary.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST_F(Sketchtool, BundlesPlaceAndConfigureEachCopy) {
    BundleSpec auxiliary;
    auxiliary.placement = SketchtoolPlacement::auxiliary;
    auxiliary.formatVersion = 120;
    auxiliary.compatibilityVersion.reset();
    auxiliary.build.reset();
    // Switches stored in the bundle have short names; the environment variable for the same switch
    // carries the prefix FAKE_SKETCHTOOL_, as in FAKE_SKETCHTOOL_FAIL_CODE below.
    auxiliary.switches = {{"FAIL_CODE", "5"}, {"FAIL_STDERR", "broken copy"}};
    auto path = makeFakeApplicationBundle(folder / "Old.app", auxiliary);
    EXPECT_EQ(path, folder / "Old.app/Contents/MacOS/sketchtool");
    auto failing = run(path, {"version"});
    EXPECT_EQ(failing.exitCode, 5);
    EXPECT_EQ(failing.err, "broken copy");
    // The environment wins over the bundle's own switches.
    EXPECT_EQ(run(path, {"version"}, {{"FAKE_SKETCHTOOL_FAIL_CODE", "6"}}).exitCode, 6);
    // The bundle is made again at the same path, so the failure switches of the first one must not
    // survive there.
    auxiliary.switches.clear();
    path = makeFakeApplicationBundle(folder / "Old.app", auxiliary);
    auto json = run(path, {"version"}, preloadEnvironment(graftwellLibrary())).json();
    EXPECT_EQ(json["version"], 120);
    // Values reset in the spec must be left out of the answer rather than reported as null or
    // zero.
    EXPECT_FALSE(json.contains("compatibilityVersion"));
    EXPECT_FALSE(json.contains("build"));

    auxiliary.placement = SketchtoolPlacement::none;
    // Without a sketchtool the returned path is empty, yet the bundle itself is still created.
    EXPECT_EQ(makeFakeApplicationBundle(folder / "Empty.app", auxiliary), fs::path());
    EXPECT_TRUE(fs::exists(folder / "Empty.app/Contents/Info.json"));

    auto environment = preloadEnvironment(graftwellLibrary());
    // Replaces the output while the program still exits with 0, so a caller can't rely on the exit
    // code alone to know that it got JSON.
    environment["FAKE_SKETCHTOOL_STDOUT"] = "garbage";
    auto garbage = run(sketchtool, {"version"}, environment);
    EXPECT_EQ(garbage.exitCode, 0);
    EXPECT_THROW(garbage.json(), Json::parse_error);
}

}  // namespace

}  // namespace sketchtool_tests
