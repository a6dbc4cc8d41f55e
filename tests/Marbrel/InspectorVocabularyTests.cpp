/*
 * Exercises the wording, naming, lookup and storage rules behind the inspector: titles, error
 * texts, commit details, support archives and the stored form of an inspect mode. Several tests
 * run from a local table of named cases, looping over inputs and expected results, so a new rule
 * is usually a new row. The tests share one constant merge mode and otherwise build their own
 * data, with file work done in temporary folders. The support address is program-wide state, so
 * the test that changes it has to put it back before it ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unordered_set>

#include <marbrel/Config.h>
#include <marbrel/Sync/InspectorVocabulary.h>

#include "../support/AssertCapture.h"
#include "../support/TempFolder.h"
#include "MarbrelTestSupport.h"

namespace inspector_vocabulary_tests {

namespace fs = std::filesystem;
using marbrel::InspectMode;
using marbrel::InspectorArchive;
using marbrel::InspectorTitles;
using tessel::DiffMode;

// The source branch comes first and the target second. The order matters below: "mine" is expected
// to be the target, main, and "theirs" the source, feature/login.
const InspectMode mergeMode = InspectMode::merge{"feature/login", "main"};

// Resolution titles depend on the mode alone, while pane titles need the diff mode too. A merge
// shows branch names as pane titles only in a two-way diff: there the base pane reads "main" and
// the local pane "feature/login", but in a three-way diff the same merge reads "Merged version"
// and "Local version".
TEST(InspectorTitles, PaneAndResolutionTitlesFollowTheDiffModeAndTheReason) {
    struct Case {
        const char* name;
        InspectMode mode;
        DiffMode diffMode;
        std::string base, local, mine, theirs;
    };
    const Case cases[] = {
        {"three-way download", InspectMode::download{}, DiffMode::threeWay, "Merged version", "Local version", "Mine", "Theirs"},
        {"three-way merge", mergeMode, DiffMode::threeWay, "Merged version", "Local version", "main", "feature/login"},
        {"three-way upload", InspectMode::upload{}, DiffMode::threeWay, "Merged version", "Local version", "Mine", "Theirs"},
        {"two-way download", InspectMode::download{}, DiffMode::twoWay, "Local version", "Version being downloaded", "Mine",
         "Theirs"},
        {"two-way upload", InspectMode::upload{}, DiffMode::twoWay, "Old version", "Version being uploaded", "Mine", "Theirs"},
        {"two-way merge", mergeMode, DiffMode::twoWay, "main", "feature/login", "main", "feature/login"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure reported in this pass of the loop; without it, a
        // failed row could be told only by its values.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InspectorTitles::basePane(c.mode, c.diffMode), c.base);
        EXPECT_EQ(InspectorTitles::localPane(c.mode, c.diffMode), c.local);
        EXPECT_EQ(InspectorTitles::mineResolution(c.mode), c.mine);
        EXPECT_EQ(InspectorTitles::revertResolution(), "Revert");
        EXPECT_EQ(InspectorTitles::theirsResolution(c.mode), c.theirs);
    }
}

TEST(InspectorTitles, TheRemotePaneOfATwoWayDiffIsAMisuseReportedOnEveryRead) {
    // Has to exist before the first title is read, since the counts below rely on it having
    // recorded the reports from the start.
    testsupport::AssertCapture captured;
    EXPECT_EQ(InspectorTitles::remotePane(DiffMode::threeWay), "Remote version");
    EXPECT_TRUE(captured.failures().empty());
    // The same misuse is made twice on purpose. Two reads must leave two reports, so code that
    // reported only the first one would fail here, and the title is still returned both times.
    EXPECT_EQ(InspectorTitles::remotePane(DiffMode::twoWay), "Remote version");
    EXPECT_EQ(InspectorTitles::remotePane(DiffMode::twoWay), "Remote version");
    // Stops the test when the count is wrong, so the index on the next line can't reach into an
    // empty list.
    ASSERT_EQ(captured.failures().size(), 2u);
    EXPECT_EQ(captured.failures()[0].message, "");
}

TEST(InspectorTitles, TheFileNameIsTheLocalPathThenTheOriginsThenDocument) {
    using fundix::FilePath;
    using fundix::LocalFileRef;
    auto origin = tessel::RepoFileRef(tessel::RepoFilePtr{FilePath("Pages/Origin.sketch"), fundix::SHA(std::string(40, 'a'))});
    // This file has both a local path and an origin with different names, so the result shows
    // which one wins. The next file has only the origin, which makes the fallback visible.
    auto withLocal = tessel::makeFile({.local = LocalFileRef::pathOnly(FilePath("Pages/Home.sketch")), .origin = origin});
    auto originOnly = tessel::makeFile({.origin = origin});
    // The name is the whole relative path, folder included, not just its last part. The argument
    // is a plain pointer, which is what lets the last check pass null and get "Document".
    EXPECT_EQ(InspectorTitles::fileName(&*withLocal), "Pages/Home.sketch");
    EXPECT_EQ(InspectorTitles::fileName(&*originOnly), "Pages/Origin.sketch");
    EXPECT_EQ(InspectorTitles::fileName(nullptr), "Document");
}

TEST(InspectorError, DescriptionsNameTheOutdatedDataAndTheConfiguredSupportAddress) {
    EXPECT_EQ(fundix::Error(marbrel::InspectorError::outOfDate()).description(),
              "The data about changes you inspect became outdated. Probably new changes were uploaded to the project. "
              "Inspector window should be reopened.");
    // Kept so that the address can be restored for tests that run later in the same program. The
    // check in between is an EXPECT, which carries on after a failure; an ASSERT would return
    // early and skip the restore.
    auto previous = marbrel::inspectorSupportEmail();
    marbrel::setInspectorSupportEmail("help@example.org");
    EXPECT_EQ(fundix::Error(marbrel::InspectorError::broken()).description(),
              "Something went wrong while processing your file. Please contact help@example.org");
    marbrel::setInspectorSupportEmail(previous);
}

// The inspector's and the settings' errors are keys of hash tables by their cases.
TEST(InspectorError, HashedByCaseAsTheSettingsErrorIs) {
    using marbrel::InspectorError;
    // Three values go in and two remain, because the repeated outOfDate must both hash and compare
    // equal to the first.
    std::unordered_set<InspectorError> errors{InspectorError::outOfDate(), InspectorError::broken(), InspectorError::outOfDate()};
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(std::hash<InspectorError>{}(InspectorError::broken()), std::hash<InspectorError>{}(InspectorError::broken()));
    // A hash in general may collide for unequal values; here the two cases are required to differ.
    EXPECT_NE(std::hash<InspectorError>{}(InspectorError::broken()), std::hash<InspectorError>{}(InspectorError::outOfDate()));
    // Pins the hash of this case to that of the int 0, so a change in how the settings' error is
    // hashed shows up here.
    EXPECT_EQ(std::hash<marbrel::ConfigError>{}(marbrel::ConfigError::configModelOutdated()), std::hash<int>{}(0));
}

// The e-mail becomes a single path segment. In "a/../b?c#d@x" the slashes turn into %2F, the
// question mark into %3F, the hash sign into %23 and the at sign into %40, while the dots stay. An
// unescaped slash would let the text climb to another path, and an unescaped question mark would
// start the query early. A path in the base is kept, and a slash at its end isn't doubled.
TEST(CommitDetails, TheAvatarIsFoundByTheEscapedEmailJoinedWithOneSlash) {
    struct Case {
        const char* name;
        std::string base;
        std::optional<std::string> email;
        std::optional<std::string> avatar;
    };
    const Case cases[] = {
        {"plain", "https://service.test", "ann@example.org",
         "https://service.test/api/v2/users/ann%40example.org/avatar?size=32"},
        {"base ending in a slash", "https://service.test/", "ann@example.org",
         "https://service.test/api/v2/users/ann%40example.org/avatar?size=32"},
        {"base with a path", "https://service.test/tessel/", "ann@example.org",
         "https://service.test/tessel/api/v2/users/ann%40example.org/avatar?size=32"},
        {"characters that would leave the segment", "https://service.test", "a/../b?c#d@x",
         "https://service.test/api/v2/users/a%2F..%2Fb%3Fc%23d%40x/avatar?size=32"},
        {"no e-mail", "https://service.test", std::nullopt, std::nullopt},
        {"empty e-mail", "https://service.test", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto avatar = marbrel::avatarURL(*fundix::URL::parse(c.base), c.email);
        // An ASSERT because the check below dereferences the expected value: past this line either
        // both exist or neither does. A missing and an empty e-mail both give no address.
        ASSERT_EQ(avatar.has_value(), c.avatar.has_value());
        if (avatar) {
            EXPECT_EQ(avatar->absoluteString(), *c.avatar);
        }
    }
}

TEST(CommitDetails, TheDisplayRecordKeepsTheMessageButOneTrailingLineFeedAndTheBranchItIsShownFor) {
    tessel::Commit commit;
    commit.hash = fundix::SHA(std::string(40, 'c'));
    commit.parents = {fundix::SHA(std::string(40, 'p'))};
    // Two line feeds end the message and one must survive, which tells removing a single one from
    // trimming them all.
    commit.message = "Fix the header\n\n";
    // The author's e-mail is left unset, so the record must show the "<Not set>" text and carry no
    // avatar.
    commit.author.name = "Ann";
    commit.date = fundix::Date::fromUnixTime(1700000000);
    auto branch = tessel::BranchName::fromGitRepresentation("feature/login", "main");
    auto record = marbrel::kvbCommit(commit, *fundix::URL::parse("https://service.test/"), branch);
    EXPECT_EQ(record->message, "Fix the header\n");
    EXPECT_EQ(record->author(), "Ann");
    EXPECT_EQ(record->email(), "<Not set>");
    EXPECT_FALSE(record->avatar());
    EXPECT_EQ(record->revision(), commit.hash);
    EXPECT_EQ(record->parents(), commit.parents);
    ASSERT_TRUE(record->branchName());
    EXPECT_EQ(record->branchName()->gitRepresentation(), "feature/login");

    // The same commit is used again with no line feed at the end, so nothing may be cut off. This
    // call also passes no branch.
    commit.message = "Short";
    EXPECT_EQ(marbrel::kvbCommit(commit, *fundix::URL::parse("https://service.test"), std::nullopt)->message, "Short");
}

// The moment is the current time, so only the shape of the name can be checked: 17 characters of
// date and time plus the 19 of "_inspector-logs.zip" make 36, with a dash at index 2 and the
// underscore between date and time at index 8.
TEST(SupportArchive, NamesCarryTheMomentAndTakenNamesGetANumberBeforeTheExtension) {
    auto name = InspectorArchive::name(fundix::Date::now());
    EXPECT_EQ(name.size(), std::string("12-31-26_23-59-59_inspector-logs.zip").size());
    EXPECT_TRUE(name.ends_with("_inspector-logs.zip"));
    EXPECT_EQ(name[2], '-');
    EXPECT_EQ(name[8], '_');
    // Number 0 means the plain name, so a caller can count up from 0 until a name is free.
    EXPECT_EQ(InspectorArchive::numberedName(name, 0), name);
    EXPECT_EQ(InspectorArchive::numberedName("a_inspector-logs.zip", 2), "a_inspector-logs_2.zip");
}

TEST(SupportArchive, ReportFilesAreCopiedUnderFreeNamesAndFilesOfTheFolderOrMissingOnesAreSkipped) {
    testsupport::TempFolder folder("inspector-archive");
    fs::create_directories(folder / "report");
    fs::create_directories(folder / "sources" / "bundle");
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before anything is copied.
    auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    write(folder / "sources" / "base-doc", "base");
    write(folder / "sources" / "error.log", "log");
    write(folder / "sources" / "bundle" / "inner.txt", "inner");
    write(folder / "report" / "inspector.log", "kept");
    auto url = [&](const fs::path& p) { return fundix::URL::fileURL(p.string()); };
    auto report = fundix::URL::fileURL((folder / "report").string(), true);

    // The key gives the copy its name and the URL gives its source, so base-doc arrives as
    // base.sketch. Three entries must be left out: "log" already lies in the report folder,
    // "missing" has no source, and "../escape" would land outside the folder. The map is ordered
    // by key, the same order the returned names are expected in.
    std::map<std::string, fundix::URL> files{
        {"base", url(folder / "sources" / "base-doc")},
        {"error.log", url(folder / "sources" / "error.log")},
        {"bundle", fundix::URL::fileURL((folder / "sources" / "bundle").string(), true)},
        {"log", url(folder / "report" / "inspector.log")},
        {"missing", url(folder / "sources" / "nothing")},
        {"../escape", url(folder / "sources" / "error.log")},
    };
    auto first = InspectorArchive::copyReportFiles(files, report);
    EXPECT_EQ(first, (std::vector<std::string>{"base.sketch", "bundle", "error.log"}));
    // The first run's copies now occupy the names, so the second run has to number its own. The
    // number goes before the added .sketch, but after the whole of "error.log", giving
    // error.log_1.
    auto second = InspectorArchive::copyReportFiles(files, report);
    EXPECT_EQ(second, (std::vector<std::string>{"base_1.sketch", "bundle_1", "error.log_1"}));

    EXPECT_EQ(marbreltest::readFile(folder / "report" / "base_1.sketch"), "base");
    EXPECT_EQ(marbreltest::readFile(folder / "report" / "bundle_1" / "inner.txt"), "inner");
    EXPECT_EQ(marbreltest::readFile(folder / "report" / "inspector.log"), "kept");
    // This is where "../escape" would end up if it were joined to the report folder.
    EXPECT_FALSE(fs::exists(folder / "escape"));
    EXPECT_FALSE(fs::exists(folder / "report" / "log"));
}

TEST(SupportArchive, TheDownloadsFolderComesFromTheUserDirectoriesElseTheHomeFolder) {
    testsupport::TempFolder folder("inspector-downloads");
    // Only named, not created: the lookup has to work from the text of the path.
    auto home = (folder / "home").string();
    auto config = folder / "config";
    fs::create_directories(config);
    // The values of HOME and XDG_CONFIG_HOME are given, not set: changing the environment while other
    // threads of the program start runs is a race.
    struct Case {
        const char* name;
        std::optional<std::string> dirs;
        std::string expected;
    };
    // A value is used when it is absolute once $HOME is filled in, and comments and other keys are
    // passed over. With "$HOME/Incoming" the result is the home path plus /Incoming. The home
    // folder itself, a relative value or no file at all leads back to Downloads under the home.
    const Case cases[] = {
        {"no file", std::nullopt, home + "/Downloads"},
        {"relative to home", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n", home + "/Incoming"},
        {"absolute", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/srv/drop\"\n", "/srv/drop"},
        {"the home folder itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home + "/Downloads"},
        {"not absolute", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", home + "/Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file left by the previous case, so the case without a file really has none.
        // Removing a file that isn't there is no error, which covers the first pass.
        fs::remove(config / "user-dirs.dirs");
        if (c.dirs) std::ofstream(config / "user-dirs.dirs") << *c.dirs;
        EXPECT_EQ(InspectorArchive::downloadsFolder(home, config.string()).path(), c.expected);
    }
}

// Without a home the archive has no folder of its own: an absolute folder named in the user's
// directories still serves, anything else is refused (never a "Downloads" in the working folder).
TEST(SupportArchive, WithoutAnAbsoluteHomeOnlyAnAbsoluteDownloadsFolderServes) {
    testsupport::TempFolder folder("inspector-downloads");
    auto config = folder / "config";
    fs::create_directories(config);
    struct Case {
        const char* name;
        std::string home;
        std::optional<std::string> dirs;
        std::optional<std::string> expected;  // none: refused
    };
    // A relative home counts the same as an empty one. With an empty home, "$HOME/Downloads" must
    // be refused too, although plain text replacement would yield the absolute-looking
    // "/Downloads".
    const Case cases[] = {
        {"no home, an absolute folder named", "", "XDG_DOWNLOAD_DIR=\"/srv/drop\"\n", "/srv/drop"},
        {"no home, nothing named", "", std::nullopt, std::nullopt},
        {"no home, a folder under the home named", "", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
        {"a relative home", "relative/home", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(config / "user-dirs.dirs");
        if (c.dirs) std::ofstream(config / "user-dirs.dirs") << *c.dirs;
        // The gtest macros are built to stand in an if and else without braces, so the else
        // belongs to this if.
        if (c.expected)
            EXPECT_EQ(InspectorArchive::downloadsFolder(c.home, config.string()).path(), *c.expected);
        else
            EXPECT_THROW(InspectorArchive::downloadsFolder(c.home, config.string()), fundix::GenericError);
    }
}

TEST(InspectModeCoding, EveryModeStoresItsExactFormAndReadsBack) {
    using fundix::Json;
    struct Case {
        const char* name;
        InspectMode mode;
        std::string stored;
    };
    // The simple modes are stored as a JSON string and a merge as an object. That difference keeps
    // a merge of branches called "download" and "upload" from being read back as one of the simple
    // modes.
    const Case cases[] = {
        {"download", InspectMode::download{}, R"("download")"},
        {"upload", InspectMode::upload{}, R"("upload")"},
        {"merge", InspectMode::merge{"feature/login", "main"}, R"({"source":"feature/login","target":"main"})"},
        {"merge of names that read like the other forms", InspectMode::merge{"download", "upload"},
         R"({"source":"download","target":"upload"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fundix::encodeToString(c.mode), c.stored);
        auto back = fundix::decodeFromString<InspectMode>(c.stored);
        // The index shows only that the same kind of mode came back; encoding it again on the next
        // line also catches lost or swapped branch names.
        EXPECT_EQ(back.value.index(), c.mode.value.index());
        EXPECT_EQ(fundix::encodeToString(back), c.stored);
    }
}

TEST(InspectModeCoding, AValueOfNeitherFormFailsWithTheErrorOfTheObjectForm) {
    using fundix::DecodingError;
    struct Case {
        const char* name;
        std::string stored;
        DecodingError::Kind kind;
        std::string named;  // what the error's description names
    };
    // A string is matched exactly, so "Download" with a capital isn't the download mode and is
    // reported as a value that should have been an object. Null has a kind of its own,
    // valueNotFound, and inside an object the error names the key at fault.
    const Case cases[] = {
        {"another string", R"("Download")", DecodingError::Kind::typeMismatch, "object"},
        {"a number", "3", DecodingError::Kind::typeMismatch, "object"},
        {"null", "null", DecodingError::Kind::valueNotFound, "object"},
        {"no target", R"({"source":"a"})", DecodingError::Kind::keyNotFound, "target"},
        {"a source that is no text", R"({"source":1,"target":"b"})", DecodingError::Kind::typeMismatch, "source"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            fundix::decodeFromString<InspectMode>(c.stored);
            // Reached only if decoding didn't throw. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            // Looks for the name anywhere in the description, so the rest of the wording may
            // change; the full text is printed when the name isn't found.
            EXPECT_NE(error.description().find(c.named), std::string::npos) << error.description();
        }
    }
}

}  // namespace inspector_vocabulary_tests
