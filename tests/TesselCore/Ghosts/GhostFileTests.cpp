/*
 * Exercises ghost files on a real temporary folder: how their place is derived from a document's
 * path, how they are recognised, made and undone, and how a recorded one is checked later. A ghost
 * file holds the document's id and nothing else. Making one returns a bookmark, and validation
 * starts from that bookmark to find the file even after a rename or a move. Many tests compare
 * bytes, inodes or folder snapshots, because what must stay untouched matters as much as what is
 * written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <unordered_set>

#include <fundix/ContainedPath.h>
#include <fundix/ExtendedAttributes.h>
#include <tesselcore/Ghosts/GhostFile.h>

#include "../../support/TempFolder.h"

namespace ghost_file_tests {

using namespace tesselcore;
using fundix::FilePath;
using fundix::URL;
namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::snapshot;
using testsupport::TempFolder;

// Both ids are 36 characters long, so a file holding the wrong one cannot be told by its size.
const tessel::FileId kId{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"};
const tessel::FileId kOtherId{"11111111-2222-3333-4444-555555555555"};

URL folderURL(const fs::path& p) { return URL::fileURL(p.string(), true); }
URL fileURL(const fs::path& p) { return URL::fileURL(p.string()); }

// Whether the file system under `p` keeps user attributes.
bool keepsUserAttributes(const fs::path& p) {
    auto probe = p / ".xattr-probe";
    std::ofstream(probe) << "x";
    // Support depends on the file system, so the only sure test is to set an attribute. The probe
    // file is removed afterwards to keep it out of later folder contents.
    bool ok = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return ok;
}

// Waits at most 20 seconds, and returns the result by value so that it stays usable after the
// caller's operation is released.
template <class Op>
fundix::OperationResult<GhostFileResult> runToEnd(const std::shared_ptr<Op>& op) {
    op->run();
    EXPECT_TRUE(op->waitUntilFinished(std::chrono::seconds(20)));
    return *op->result();
}

TEST(GhostFileTest, PlaceAndNameOfTheGhostFile) {
    // The last extension is dropped, the dots left in the file name become underscores, and the
    // ghost extension is added: App.beta.final.sketch gives App.beta.final, then
    // App_beta_final.ghostsketch. The leading dot of .hidden starts no extension, so the name is
    // kept whole as _hidden. Folders are kept as they are.
    struct Case {
        const char* document;
        const char* ghost;
    } cases[] = {
        {"Home.sketch", "Home.ghostsketch"},
        {"Designs/Home.sketch", "Designs/Home.ghostsketch"},
        {"App.beta.final.sketch", "App_beta_final.ghostsketch"},
        {"Report.sketch.sketch", "Report_sketch.ghostsketch"},
        {"Notes", "Notes.ghostsketch"},
        {"a/b/.hidden", "a/b/_hidden.ghostsketch"},
    };
    URL project = URL::fileURL("/projects/P", true);
    for (const auto& c : cases) {
        EXPECT_EQ(ghostRelativePath(FilePath(c.document)).text(), c.ghost) << c.document;
        EXPECT_EQ(MakeGhostFileOperation::ghostFileURL(FilePath(c.document), project).path(), std::string("/projects/P/") + c.ghost);
    }
    // A parent step, an absolute path, a climb that passes above the start only after entering a
    // folder, a path into .git and an empty path are all refused from the text alone. The .git
    // path stays inside the project and is refused all the same.
    for (const char* escaping : {"../Home.sketch", "/etc/Home.sketch", "a/../../Home.sketch", ".git/Home.sketch", ""})
        EXPECT_THROW(ghostRelativePath(FilePath(escaping)), fundix::PathEscapesFolderError) << escaping;
}

TEST(GhostFileTest, RecognisesGhostFilesByExactExtensionAndRegularFile) {
    TempFolder folder("ghost");
    folder.write("A.ghostsketch", kId.rawValue);
    folder.write("Doc.sketch", "doc");
    fs::create_directory(folder / "Dir.ghostsketch");
    fs::create_symlink(folder / "Doc.sketch", folder / "Link.ghostsketch");
    folder.write("Upper.GHOSTSKETCH", kId.rawValue);

    // isGhostURL judges the name alone, so a file that does not exist passes, and so does the
    // folder below. isGhostFile also needs a regular file on the disk.
    EXPECT_TRUE(isGhostURL(fileURL(folder / "Missing.ghostsketch")));
    EXPECT_FALSE(isGhostURL(fileURL(folder / "Upper.GHOSTSKETCH")));
    EXPECT_TRUE(isGhostFile(fileURL(folder / "A.ghostsketch")));
    EXPECT_FALSE(isGhostFile(fileURL(folder / "Missing.ghostsketch")));
    EXPECT_TRUE(isGhostURL(fileURL(folder / "Dir.ghostsketch")));
    EXPECT_FALSE(isGhostFile(fileURL(folder / "Dir.ghostsketch")));
    // The link points to a regular file, so this holds only if the link itself is examined and not
    // followed.
    EXPECT_FALSE(isGhostFile(fileURL(folder / "Link.ghostsketch")));
    EXPECT_FALSE(isGhostFile(fileURL(folder / "Upper.GHOSTSKETCH")));
    EXPECT_FALSE(isGhostFile(fileURL(folder / "Doc.sketch")));
}

TEST(GhostFileTest, MakeWritesTheIdAloneAndDropsTheQuarantineMark) {
    TempFolder folder("ghost");
    // Designs does not exist yet: making the ghost file also creates the folders on its way.
    auto made = MakeGhostFileOperation::makeGhostFile(kId, FilePath("Designs/App.beta.sketch"), folderURL(folder.path()));
    EXPECT_TRUE(made.wrote);
    EXPECT_EQ(made.url.path(), (folder / "Designs/App_beta.ghostsketch").string());
    EXPECT_EQ(readFile(folder / "Designs/App_beta.ghostsketch"), kId.rawValue);
    // Exactly the id's length, so no line end or other byte follows it.
    EXPECT_EQ(readFile(folder / "Designs/App_beta.ghostsketch").size(), 36u);
    EXPECT_EQ(made.bookmark.resolve().url.path(), made.url.path());

    // The skip leaves the test here, so the checks above count on every file system and only the
    // attribute part depends on support.
    if (!keepsUserAttributes(folder.path())) GTEST_SKIP() << "the temporary folder keeps no user attributes";
    // A stale ghost file with a quarantine mark and another attribute: rewritten, the mark dropped.
    auto stale = folder.write("Stale.ghostsketch", kOtherId.rawValue);
    fundix::setExtendedAttribute(fileURL(stale), quarantineAttribute, "0081;x");
    // The file at this place holds the other id, which forces a rewrite. A correct file would be
    // reused and keep its mark, as the next test shows.
    made = MakeGhostFileOperation::makeGhostFile(kId, FilePath("Stale.sketch"), folderURL(folder.path()));
    EXPECT_TRUE(made.wrote);
    EXPECT_EQ(readFile(stale), kId.rawValue);
    EXPECT_FALSE(fundix::extendedAttributes(fileURL(stale)).contains(std::string(quarantineAttribute)));
}

TEST(GhostFileTest, MakeReusesACorrectGhostFileUntouched) {
    TempFolder folder("ghost");
    auto ghost = folder.write("Home.ghostsketch", kId.rawValue);
    bool attributes = keepsUserAttributes(folder.path());
    if (attributes) fundix::setExtendedAttribute(fileURL(ghost), quarantineAttribute, "kept");
    struct stat before {};
    ::stat(ghost.c_str(), &before);

    auto made = MakeGhostFileOperation::makeGhostFile(kId, FilePath("Home.sketch"), folderURL(folder.path()));
    EXPECT_FALSE(made.wrote);
    struct stat after {};
    ::stat(ghost.c_str(), &after);
    // The inode would change if the file were replaced by a new one, the modification time if it
    // were written in place. Together they show that neither happened.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    if (attributes) {
        EXPECT_EQ(fundix::extendedAttributes(fileURL(ghost)).at(std::string(quarantineAttribute)), "kept");
    }
}

TEST(GhostFileTest, MakeRewritesADamagedGhostFile) {
    // The content must equal the id exactly. The first case has the right length but another id,
    // the second is one byte too long at 37, and the last is far beyond any id.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"another id", kOtherId.rawValue},
        {"a trailing line end", kId.rawValue + "\n"},
        {"not UTF-8", std::string("\xff\xfe") + kId.rawValue},
        {"empty", ""},
        {"too long to be a ghost file", std::string(10000, 'x')},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that no case finds the file repaired by the one before.
        TempFolder folder("ghost");
        auto ghost = folder.write("Home.ghostsketch", c.content);
        auto made = MakeGhostFileOperation::makeGhostFile(kId, FilePath("Home.sketch"), folderURL(folder.path()));
        EXPECT_TRUE(made.wrote) << c.name;
        EXPECT_EQ(readFile(ghost), kId.rawValue) << c.name;
    }
}

TEST(GhostFileTest, MakeNeverWritesThroughALinkNorOutsideTheProject) {
    TempFolder outside("ghost-outside");
    auto target = outside.write("Precious.sketch", "document");
    fs::create_directory(outside / "Folder");
    TempFolder folder("ghost");
    // Taken before the links are made, so a write that went through either of them would show in
    // the comparison at the end.
    auto before = snapshot(outside.path());

    // A link at the ghost place.
    fs::create_symlink(target, folder / "Home.ghostsketch");
    EXPECT_THROW(MakeGhostFileOperation::makeGhostFile(kId, FilePath("Home.sketch"), folderURL(folder.path())),
                 fundix::PathEscapesFolderError);
    // A link to a folder on the way.
    fs::create_directory_symlink(outside / "Folder", folder / "Sub");
    // The text of this path looks harmless. Only looking at Sub on the disk reveals that it leads
    // out of the project.
    EXPECT_THROW(MakeGhostFileOperation::makeGhostFile(kId, FilePath("Sub/Home.sketch"), folderURL(folder.path())),
                 fundix::PathEscapesFolderError);
    // Paths from commit history that leave the project folder.
    for (const char* path : {"../ghost-outside/Precious.sketch", "/tmp/Escape.sketch"})
        EXPECT_THROW(MakeGhostFileOperation::makeGhostFile(kId, FilePath(path), folderURL(folder.path())),
                     fundix::PathEscapesFolderError)
            << path;
    EXPECT_EQ(snapshot(outside.path()), before);
    EXPECT_FALSE(fs::exists(outside / "Precious.ghostsketch"));
}

TEST(GhostFileTest, AFolderOrAHardLinkedDocumentAtTheGhostPlace) {
    TempFolder folder("ghost");
    fs::create_directory(folder / "Home.ghostsketch");
    // Any error of the library's base type will do here. What counts is that the folder is not
    // replaced by a file.
    EXPECT_THROW(MakeGhostFileOperation::makeGhostFile(kId, FilePath("Home.sketch"), folderURL(folder.path())), fundix::ErrorBase);
    EXPECT_TRUE(fs::is_directory(folder / "Home.ghostsketch"));

    // A second name of a document: the ghost file is written anew, the document keeps its bytes.
    auto document = folder.write("Doc.sketch", "document bytes");
    fs::create_hard_link(document, folder / "Other.ghostsketch");
    // Both names share one inode, so writing into the existing file would overwrite the document
    // as well. The ghost name has to be given a new file.
    MakeGhostFileOperation::makeGhostFile(kId, FilePath("Other.sketch"), folderURL(folder.path()));
    EXPECT_EQ(readFile(document), "document bytes");
    EXPECT_EQ(readFile(folder / "Other.ghostsketch"), kId.rawValue);
}

TEST(GhostFileTest, ACancelledMakeRemovesOnlyTheFileItWrote) {
    TempFolder folder("ghost");
    auto op = std::make_shared<MakeGhostFileOperation>(folderURL(folder.path()), kId, FilePath("Home.sketch"));
    // Cancels from inside the run. The callback captures a raw pointer because a shared one,
    // stored in the operation itself, would keep the operation alive for ever.
    op->onPlacedForTesting = [op = op.get()] { op->cancel(); };
    auto result = runToEnd(op);
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(fundix::isCancellation(*result.error()));

    // What the cancelled run undoes: a file it wrote, never one it reused (another document's at a
    // shared place may be the same file).
    for (bool existed : {false, true}) {
        TempFolder place("ghost");
        if (existed) place.write("Home.ghostsketch", kId.rawValue);
        auto made = MakeGhostFileOperation::makeGhostFile(kId, FilePath("Home.sketch"), folderURL(place.path()));
        MakeGhostFileOperation::undoMake(made);
        // With no file beforehand, the make wrote one and the undo removes it. With a correct file
        // in place, `wrote` is false and the undo leaves it alone.
        EXPECT_EQ(fs::exists(place / "Home.ghostsketch"), existed) << existed;
    }
}

// Each test starts with a valid ghost file already at `place`, made while the members are
// initialised. The order of the members matters: `project` and `place` need `folder`, and
// `bookmark` needs `project`.
struct GhostValidateTest : ::testing::Test {
    TempFolder folder{"ghost"};
    URL project = folderURL(folder.path());
    fs::path place = folder / "Designs/Home.ghostsketch";
    fundix::FileBookmark bookmark = MakeGhostFileOperation::makeGhostFile(kId, FilePath("Designs/Home.sketch"), project).bookmark;

    // Reads the `bookmark` member at the time of the call, so a test can put another one there
    // first.
    fundix::OperationResult<GhostFileResult> validate(const tessel::FileId& id = kId, const char* path = "Designs/Home.sketch") {
        return runToEnd(std::make_shared<ValidateGhostFileOperation>(bookmark, project, id, FilePath(path)));
    }
    // Validation reports "valid" and "missing" as errors, while success means that the ghost file
    // was written again. Success and unrelated errors both give an empty optional here, so neither
    // can pass for one of the two cases.
    static std::optional<GhostFileValidationError::Case> validationError(const fundix::OperationResult<GhostFileResult>& r) {
        if (r.isSuccess()) return std::nullopt;
        if (const auto* e = r.error()->as<GhostFileValidationError>()) return e->value();
        return std::nullopt;
    }
};

TEST_F(GhostValidateTest, AnUntouchedGhostFileIsValidAndADeletedOneMissing) {
    auto before = snapshot(folder.path());
    // A valid file comes back as an error value, and the snapshot shows that checking it changed
    // nothing.
    EXPECT_EQ(validationError(validate()), GhostFileValidationError::Case::valid);
    EXPECT_EQ(snapshot(folder.path()), before);

    fs::remove(place);
    // A deleted ghost file is only reported. Validation does not bring it back.
    EXPECT_EQ(validationError(validate()), GhostFileValidationError::Case::missing);
    EXPECT_FALSE(fs::exists(place));
}

TEST(GhostFileValidationError, TheTwoOutcomesAreEqualAndHashAsTheirCase) {
    // Three entries with one duplicate must leave two. That needs equality and hash to agree,
    // since equal values with different hashes could both stay in the set.
    const std::unordered_set<GhostFileValidationError> outcomes{GhostFileValidationError::missing(), GhostFileValidationError::valid(),
                                                                GhostFileValidationError::missing()};
    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes.count(GhostFileValidationError::valid()), 1u);
    EXPECT_NE(GhostFileValidationError::missing(), GhostFileValidationError::valid());
    const std::hash<GhostFileValidationError> hash;
    EXPECT_EQ(hash(GhostFileValidationError::valid()), hash(GhostFileValidationError::valid()));
}

TEST_F(GhostValidateTest, ARenamedGhostFileIsWrittenAgainAtItsPlace) {
    fs::rename(place, folder / "Designs/Renamed.ghostsketch");
    // The bookmark leads to the renamed file, which still has a ghost name and lies in the
    // project. It is therefore removed, and a new one is written at the expected place.
    auto result = validate();
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(result.value()->second.path(), place.string());
    EXPECT_EQ(readFile(place), kId.rawValue);
    EXPECT_FALSE(fs::exists(folder / "Designs/Renamed.ghostsketch"));
}

TEST_F(GhostValidateTest, AGhostFileTheUserMadeADocumentOfStays) {
    // Renamed to a document name: the bookmark finds it, and it is not a ghost file any more.
    fs::rename(place, folder / "Designs/Home.sketch");
    // The file found through the bookmark now has a document's extension, so it must not be
    // deleted, although its content is still the id.
    auto result = validate();
    ASSERT_TRUE(result.isSuccess());
    EXPECT_TRUE(fs::exists(folder / "Designs/Home.sketch"));
    EXPECT_EQ(readFile(place), kId.rawValue);
}

// The bookmark also finds a ghost file the user moved out of the project folder: it stays where the
// user put it, and a new one is written at its place.
TEST(GhostFileTest, AGhostFileMovedOutOfTheProjectStaysWhereTheUserPutIt) {
    // The project is a subfolder here, which makes Elsewhere a sibling outside it but still inside
    // the temporary folder that the test owns.
    TempFolder folder{"ghost"};
    fs::create_directories(folder / "Project");
    fs::create_directories(folder / "Elsewhere");
    URL project = folderURL(folder / "Project");
    auto bookmark = MakeGhostFileOperation::makeGhostFile(kId, FilePath("Home.sketch"), project).bookmark;
    fs::rename(folder / "Project/Home.ghostsketch", folder / "Elsewhere/Home.ghostsketch");
    // The moved file keeps its ghost name, so only its position outside `project` protects it from
    // removal.
    auto result = runToEnd(std::make_shared<ValidateGhostFileOperation>(bookmark, project, kId, FilePath("Home.sketch")));
    ASSERT_TRUE(result.isSuccess());
    EXPECT_TRUE(fs::exists(folder / "Elsewhere/Home.ghostsketch"));
    EXPECT_EQ(readFile(folder / "Project/Home.ghostsketch"), kId.rawValue);
}

TEST_F(GhostValidateTest, ADamagedGhostFileIsRewrittenAndASharedPlaceFollowsTheLastCheck) {
    // A single added line end, 37 bytes instead of 36, already counts as damage.
    std::ofstream(place, std::ios::trunc) << kId.rawValue << "\n";
    auto result = validate();
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(readFile(place), kId.rawValue);

    // Home.beta.sketch and Home_beta.sketch share one place: each check writes its own id.
    bookmark = MakeGhostFileOperation::makeGhostFile(kId, FilePath("Home.beta.sketch"), project).bookmark;
    // Home.beta becomes Home_beta, the name the second document has from the start. The file there
    // holds the first id, so this make has to write.
    auto second = MakeGhostFileOperation::makeGhostFile(kOtherId, FilePath("Home_beta.sketch"), project);
    EXPECT_TRUE(second.wrote);
    EXPECT_EQ(readFile(folder / "Home_beta.ghostsketch"), kOtherId.rawValue);
    // The bookmark now belongs to the file holding the other id, while the check below asks for
    // the first one. The mismatch is treated as damage, so whichever document is checked last owns
    // the shared place.
    bookmark = second.bookmark;
    ASSERT_TRUE(validate(kId, "Home.beta.sketch").isSuccess());
    EXPECT_EQ(readFile(folder / "Home_beta.ghostsketch"), kId.rawValue);
}

}  // namespace ghost_file_tests
