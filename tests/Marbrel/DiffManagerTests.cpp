// The diff manager's file retrieval, format information, migration and restore, against real files,
// a real repository and the stand-in tools, with the tools' runs counted.

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <cli/SketchtoolsCache.h>
#include <fixtures/DocumentFile.h>
#include <fundix/Archive.h>
#include <fundix/FileError.h>
#include <fundix/LocalFilePtr.h>
#include <marbrel/DiffManager/DiffManager.h>
#include <marbrel/DiffManager/DiffManagerError.h>
#include <tesselmodel/BundleId.h>
#include <tesselmodel/DiffError.h>

#include "../support/AssertCapture.h"
#include "MarbrelTestSupport.h"

namespace diff_manager_tests {

using marbrel::DiffManager;
using namespace marbreltest;
using fundix::URL;
using tessel::DiffError;
using tessel::FileInfo;

const FileInfo sampleFormat{tessel::BundleId(std::string("org.tessel.fake.designapp")), 140, 99, "90.1", 9001};
// Differs from the sample's format in application and version, so reaching it takes a run of
// sketchtool.
const FileInfo target150{tessel::BundleId::sketch(), 150, 150, "95.0", 9001};

// Holds a project folder, a context and the record of the tool's runs. It sets up no repository,
// so these tests work on local files, apart from the one that checks what a repository revision
// does then.
struct Fixture {
    testsupport::TempFolder folder{"diffmanager"};
    fs::path project = folder / "project";
    fs::path record = folder / "difftool.jsonl";
    std::shared_ptr<TestContext> context = std::make_shared<TestContext>(folder.path());
    // Every run of the context is recorded (a switch beside its link, not in the environment).
    bool recording = (context->setToolSwitches({{"RECORD", record.string()}}), true);
    tessel::GitProjectInfo info{"project-1", "remote-1", "Design", tessel::VCSProvider::github};

    // Every call makes a manager with an empty memory on the same context. A second manager
    // therefore finds only what the first one left on disk.
    std::shared_ptr<DiffManager> manager(std::shared_ptr<const tessel::ApplicationLocator> locator = nullptr) {
        return std::make_shared<DiffManager>(context, DiffManager::Limits{}, std::move(locator));
    }
    // Writes the sample document as a single archive file or as a folder. Writing the same name
    // again replaces what a revision made earlier refers to.
    fs::path writeDocument(const std::string& name, fixtures::DocumentForm form = fixtures::DocumentForm::archive) {
        auto path = project / name;
        fs::create_directories(project);
        fixtures::writeDocument(fixtures::sampleDocument(), path, {form});
        return path;
    }
    // Takes the revision of the document as it is now. A later change of size or time makes it
    // stale, so tests that change a file call this first. The folder flag of the URL is read from
    // the disk, because the document may have either form.
    tessel::ResolvedFileRevision local(const fs::path& path) {
        auto ptr = fundix::LocalFilePtr::make(URL::fileURL(path.string(), fs::is_directory(path)),
                                              URL::fileURL(project.string(), true), [](const fundix::Error&) {});
        return tessel::ResolvedFileRevision::local(ptr);
    }
    // Counts the tool's runs for format information. Tests use it to tell a computed answer from a
    // cached one.
    int metaRuns() const { return recordedRuns(record, "meta"); }
};

// Keeps the nanoseconds, since the tests tell apart times that lie one nanosecond apart.
fundix::ModificationDate modified(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return fundix::ModificationDate(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

void setModified(const fs::path& path, std::int64_t seconds, long nanoseconds) {
    // The first entry is the access time and the second the modification time. Both are set, so
    // the result does not depend on when the file was last read.
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Unpacks nothing; records what it was asked.
class RecordingArchiver final : public fundix::ArchiverContext {
public:
    // Gives the archive's own URL back as the result. The caller then succeeds without a real
    // archive, and the count alone shows whether unpacking was asked for.
    fundix::ResultOperationPtr<URL> unpack(const URL& archive) override {
        ++calls;
        return fundix::ResultOperation<URL>::value(archive);
    }
    int calls = 0;
};

}  // namespace diff_manager_tests

// A single file can be rewritten while it is being read, so a copy is expected for it, with its
// name, bytes and time. A document folder comes back as the very path that was given.
TEST(DiffManagerLocalFiles, AFileIsCopiedWithItsTimesAndAFolderIsUsedInPlace) {
    using namespace diff_manager_tests;
    Fixture f;
    auto file = f.writeDocument("Doc.sketch");
    // A time with all nine decimals in use, so a copy that kept only seconds or microseconds would
    // fail the comparison below.
    setModified(file, 1700000000, 123456789);
    auto folderDoc = f.writeDocument("Folder.sketch", fixtures::DocumentForm::folder);
    auto m = f.manager();

    auto copied = run(m->get(f.local(file), f.info));
    ASSERT_TRUE(copied.isSuccess()) << copied.error()->description();
    fs::path copy = copied.value()->path();
    EXPECT_NE(copy, file);
    EXPECT_EQ(copy.filename(), "Doc.sketch");
    EXPECT_EQ(readFile(copy), readFile(file));
    EXPECT_EQ(modified(copy), fundix::ModificationDate(1700000000, 123456789));
    // A second request copies again, into a folder of its own.
    auto again = run(m->get(f.local(file), f.info));
    ASSERT_TRUE(again.isSuccess());
    // Two requests must not share a copy, or one reader could disturb the other's file.
    EXPECT_NE(again.value()->path(), copy);

    auto inPlace = run(m->get(f.local(folderDoc), f.info));
    ASSERT_TRUE(inPlace.isSuccess()) << inPlace.error()->description();
    EXPECT_EQ(fs::path(inPlace.value()->path()), folderDoc);
}

// A revision stands for the document at one moment. Each row changes the file after the revision
// was taken and expects get() to refuse it, not to hand out other content under the old revision.
TEST(DiffManagerLocalFiles, ChangedOrMissingDocumentsAreRefused) {
    using namespace diff_manager_tests;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        DiffError::Name expected;
    };
    // The starting time has 1 nanosecond, and the second row sets 2, the smallest change there is.
    // The first row leaves the size alone and the third adds one byte.
    const Case cases[] = {
        {"touched, same size", [](const fs::path& p) { setModified(p, 1800000000, 0); }, DiffError::Name::fileModified},
        {"a nanosecond later", [](const fs::path& p) { setModified(p, 1700000000, 2); }, DiffError::Name::fileModified},
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "x"; }, DiffError::Name::fileModified},
        {"removed", [](const fs::path& p) { fs::remove(p); }, DiffError::Name::fileDoesNotExist},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture per row, so that no changed file or cached answer reaches the next one.
        Fixture f;
        auto file = f.writeDocument("Doc.sketch");
        setModified(file, 1700000000, 1);
        // Has to come before the change: taken afterwards, the revision would match the changed
        // file.
        auto revision = f.local(file);
        c.change(file);
        auto result = run(f.manager()->get(revision, f.info));
        ASSERT_FALSE(result.isSuccess());
        const auto* error = result.error()->as<DiffError>();
        ASSERT_NE(error, nullptr) << result.error()->description();
        EXPECT_EQ(error->name(), c.expected);
    }
}

TEST(DiffManagerFormat, TheFirstFourBytesDecideHowADocumentIsRead) {
    using namespace diff_manager_tests;
    // The documents here are just a few bytes long. Only the decision is tested, and the recording
    // archiver stands in for the unpacking.
    testsupport::TempFolder folder{"firstbytes"};
    fs::create_directories(folder / "Folder.sketch");
    enum class Outcome { unpacked, itself, oldFormat, unzipError, missing };
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: the folder, or nothing when `missing`
        Outcome expected;
    };
    // Both signatures count in either byte order: "SQLi" and "iLQS" are the same four bytes
    // reversed. An input of fewer than four bytes can't match a signature and ends as an unzip
    // error, like plain text.
    const Case cases[] = {
        {"zip", std::string("PK\x03\x04rest", 8), Outcome::unpacked},
        {"zip reversed", std::string("\x04\x03KPrest", 8), Outcome::unpacked},
        {"single database", std::string("SQLite format 3"), Outcome::oldFormat},
        {"single database reversed", std::string("iLQS"), Outcome::oldFormat},
        {"empty", std::string(), Outcome::unzipError},
        {"three bytes", std::string("PK\x03", 3), Outcome::unzipError},
        {"text", std::string("{\"a\":1}"), Outcome::unzipError},
        {"a folder", std::nullopt, Outcome::itself},
        {"nothing there", std::nullopt, Outcome::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto archiver = std::make_shared<RecordingArchiver>();
        // Starts with the existing folder or with a path where nothing is. Rows that have bytes
        // replace it by a file just below, so "nothing there" is the one row that keeps the absent
        // path.
        fs::path path = c.expected == Outcome::itself ? folder / "Folder.sketch" : folder / "absent.sketch";
        if (c.bytes) {
            path = folder.write(std::string(c.name) + ".sketch", *c.bytes);
        }
        // The folder flag is part of the URL, and the folder row compares the result with this
        // very URL.
        URL url = URL::fileURL(path.string(), c.expected == Outcome::itself);
        auto result = run(marbrel::unpackForReading(url, archiver));
        switch (c.expected) {
            case Outcome::unpacked:
                EXPECT_TRUE(result.isSuccess());
                // Success alone would not prove the unpacking, because a folder succeeds too. The
                // count tells the two apart.
                EXPECT_EQ(archiver->calls, 1);
                break;
            case Outcome::itself:
                ASSERT_TRUE(result.isSuccess());
                EXPECT_EQ(*result.value(), url);
                EXPECT_EQ(archiver->calls, 0);
                break;
            case Outcome::oldFormat:
                ASSERT_FALSE(result.isSuccess());
                // An old single-file database has an error of its own, so it is not reported as a
                // damaged archive.
                EXPECT_EQ(*result.error(), fundix::Error(tessel::FileInfoError(tessel::FileInfoError::oldSketchFormat)));
                break;
            case Outcome::unzipError:
                ASSERT_FALSE(result.isSuccess());
                EXPECT_TRUE(result.error()->is<fundix::UnzipError>()) << result.error()->description();
                // The bytes were refused before the archiver was asked.
                EXPECT_EQ(archiver->calls, 0);
                break;
            case Outcome::missing:
                ASSERT_FALSE(result.isSuccess());
                EXPECT_EQ(*result.error(), fundix::Error(fundix::FileError::fileNotFound(url)));
                break;
        }
    }
}

TEST(DiffManagerFormat, InfoIsReadOnceThenServedFromMemoryAndFromDisk) {
    using namespace diff_manager_tests;
    Fixture f;
    auto file = f.writeDocument("Doc.sketch");
    auto revision = f.local(file);
    auto m = f.manager();
    // The first request has to run the tool. The second one, on the same manager, leaves the count
    // at 1 and so was served from memory.
    auto first = run(m->info(revision, f.info));
    ASSERT_TRUE(first.isSuccess()) << first.error()->description();
    EXPECT_EQ(*first.value(), sampleFormat);
    EXPECT_EQ(f.metaRuns(), 1);
    EXPECT_TRUE(run(m->info(revision, f.info)).isSuccess());
    EXPECT_EQ(f.metaRuns(), 1);

    // A fresh manager finds it on disk without fetching the document, which is gone by now.
    fs::remove(file);
    // The revision still holds the size and time taken earlier, so its entry can be looked up
    // although the file is gone. The new manager has nothing in memory, which leaves the disk as
    // the only source.
    auto fromDisk = run(f.manager()->info(revision, f.info));
    ASSERT_TRUE(fromDisk.isSuccess()) << fromDisk.error()->description();
    EXPECT_EQ(*fromDisk.value(), sampleFormat);
    EXPECT_EQ(f.metaRuns(), 1);
    // Another project does not share the entry.
    tessel::GitProjectInfo other = f.info;
    // With another project id the disk entry is not found, and the removed document can't be read
    // again, so the request has to fail.
    other.id = "project-2";
    EXPECT_FALSE(run(f.manager()->info(revision, other)).isSuccess());
}

TEST(DiffManagerFormat, AnUnreadableMetaOutputIsRunAgainFiveTimesAtMost) {
    using namespace diff_manager_tests;
    Fixture f;
    auto file = f.writeDocument("Doc.sketch");
    // The switches confine the garbage to meta runs and last as long as this object.
    ScopedToolSwitches garbage{f.context, {{"ONLY", "meta"}, {"STDOUT", "garbage"}}};
    testsupport::AssertCapture quiet;
    auto result = run(f.manager()->info(f.local(file), f.info));
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(*result.error(), fundix::Error(fundix::RunError::corruptedOutput()));
    // One first run and five repeats. The caller gets the error of the unreadable output once
    // these are used up.
    EXPECT_EQ(f.metaRuns(), 6);
    EXPECT_TRUE(filesUnder(f.folder / "cache").empty()) << "a failed computation stores nothing";
}

TEST(DiffManager, CreatedAndDroppedItWritesNothing) {
    using namespace diff_manager_tests;
    testsupport::TempFolder folder{"diffmanager"};
    // Made before the first listing, because the context puts its link to the tool into the
    // folder.
    auto context = std::make_shared<TestContext>(folder.path());
    // Every entry, folders included; the context's own link to the tool is there from the start.
    auto entries = [&] {
        std::set<fs::path> out;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path())) out.insert(entry.path());
        return out;
    };
    const auto before = entries();
    {
        auto m = std::make_shared<DiffManager>(context);
        // Asks the manager something as well, so a diff cache that is set up only on first use
        // must not write either.
        EXPECT_EQ(m->diffCacheCost(), 0);
    }
    EXPECT_EQ(entries(), before);
}

TEST(DiffManager, ARepositoryRevisionNeedsTheRepositoryManager) {
    using namespace diff_manager_tests;
    Fixture f;
    // The commit need not exist: the context has no repository manager, so the request fails
    // whatever the revision is.
    auto revision = tessel::ResolvedFileRevision::remote(
        tessel::RepoFilePtr{fundix::FilePath("Doc.sketch"), fundix::SHA("0123456789abcdef0123456789abcdef01234567")});
    auto result = run(f.manager()->get(revision, f.info));
    ASSERT_FALSE(result.isSuccess());
    const auto* error = result.error()->as<DiffError>();
    ASSERT_NE(error, nullptr);
    // There is no named error for this case, so the text inside the general one is checked.
    ASSERT_EQ(error->name(), DiffError::Name::other);
    EXPECT_NE(error->description().find("repository manager"), std::string::npos) << error->description();
}

TEST(DiffManager, RestoreRunsTheToolOnTheDocument) {
    using namespace diff_manager_tests;
    Fixture f;
    auto file = f.writeDocument("Doc.sketch");
    auto restored = run(f.manager()->restore(URL::fileURL(file.string())));
    ASSERT_TRUE(restored.isSuccess()) << restored.error()->description();
    // The restored document is a file on disk that the caller can open, and the record shows one
    // restore run behind it.
    EXPECT_TRUE(fs::exists(restored.value()->path()));
    EXPECT_EQ(recordedRuns(f.record, "restore"), 1);
}

namespace diff_manager_tests {

// A design application of format 150 whose sketchtool records its runs.
struct MigrationFixture : Fixture {
    fs::path apps = folder / "apps";
    // Separate from the diff tool's record, so exports and meta runs are counted apart.
    fs::path toolRecord = folder / "sketchtool.jsonl";
    std::shared_ptr<tessel::FolderApplicationLocator> locator =
        std::make_shared<tessel::FolderApplicationLocator>(std::vector<fs::path>{apps});

    // `switches`: the stand-in sketchtool's own, kept in its bundle (never in this process's
    // environment, which other threads read while they start runs).
    explicit MigrationFixture(const std::map<std::string, std::string>& switches = {}) {
        // Found tools are remembered for the whole process. Without this the manager could pick
        // the tool of an earlier fixture, whose folder is gone.
        cli::SketchtoolsCache::shared().clear();
        fixtures::BundleSpec bundle;
        bundle.bundleId = tessel::BundleId::sketch().rawValue;
        bundle.appVersion = "95.0";
        bundle.formatVersion = 150;
        bundle.compatibilityVersion = 150;
        bundle.switches = switches;
        // Set after the caller's switches are copied in, because the assignment above would drop
        // it.
        bundle.switches["RECORD"] = toolRecord.string();
        fixtures::makeFakeApplicationBundle(apps / "Design.app", bundle);
    }
    // Runs before the members are destroyed, so the process forgets this tool while its folder
    // still exists.
    ~MigrationFixture() { cli::SketchtoolsCache::shared().clear(); }
    int exports() const { return recordedRuns(toolRecord, "export"); }
    // Lists the cache entries that are migrated copies, recognised by the escaped colon and "v."
    // in their names. A name is cut at the first slash, so a copy that is a folder with three
    // files appears three times; the tests count distinct names or ask for none.
    std::vector<std::string> migratedCopies() const {
        std::vector<std::string> out;
        for (const auto& name : filesUnder(folder / "cache"))
            if (name.find("%3Av.") != std::string::npos) out.push_back(name.substr(0, name.find('/')));
        return out;
    }
};

}  // namespace diff_manager_tests

TEST(DiffManagerMigration, AMigratedCopyIsReusedAcrossProjectsAndTargetsOfOneVersion) {
    using namespace diff_manager_tests;
    MigrationFixture f;
    auto file = f.writeDocument("Doc.sketch");
    auto revision = f.local(file);
    auto m = f.manager(f.locator);

    auto first = run(m->migrate(revision, f.info, target150));
    ASSERT_TRUE(first.isSuccess()) << first.error()->description();
    EXPECT_EQ(f.exports(), 1);
    auto copies = f.migratedCopies();
    // Put into a set because one copy may give its name several times.
    ASSERT_EQ(std::set<std::string>(copies.begin(), copies.end()).size(), 1u);
    auto migrated = fixtures::readDocument(first.value()->path());
    EXPECT_EQ(migrated.meta.version, 150);

    tessel::GitProjectInfo other = f.info;
    other.id = "project-2";
    FileInfo otherBuild = target150;
    // Only the build differs from the first target. The version is still 150, so the stored copy
    // must serve.
    otherBuild.build = 9999;
    auto second = run(m->get(revision, other, otherBuild));
    ASSERT_TRUE(second.isSuccess()) << second.error()->description();
    // Still one export after a request from another project and for another build, so the copy is
    // not tied to either.
    EXPECT_EQ(f.exports(), 1);
    // The document lies directly in the cache folder, which shows that the kept copy itself was
    // handed out.
    EXPECT_EQ(fs::path(second.value()->path()).parent_path(), f.folder / "cache");
}

TEST(DiffManagerMigration, TheDocumentsOwnFormatIsTheFileItself) {
    using namespace diff_manager_tests;
    MigrationFixture f;
    auto file = f.writeDocument("Doc.sketch");
    // The target equals the document's own format, so get() must skip the migration: same bytes,
    // no export, no migrated copy in the cache.
    auto result = run(f.manager(f.locator)->get(f.local(file), f.info, sampleFormat));
    ASSERT_TRUE(result.isSuccess()) << result.error()->description();
    EXPECT_EQ(readFile(result.value()->path()), readFile(file));
    EXPECT_EQ(f.exports(), 0);
    EXPECT_TRUE(f.migratedCopies().empty());
}

TEST(DiffManagerMigration, AFailedMigrationStoresNothing) {
    using namespace diff_manager_tests;
    // Only the run that exports the document fails, with exit code 1. Other calls of sketchtool
    // still work, so the tool is found and the failure comes from the migration itself.
    MigrationFixture f({{"ONLY", "export document"}, {"FAIL_CODE", "1"}});
    auto file = f.writeDocument("Doc.sketch");
    auto result = run(f.manager(f.locator)->migrate(f.local(file), f.info, target150));
    EXPECT_FALSE(result.isSuccess());
    // A file left here would be served as a good migration to the next request.
    EXPECT_TRUE(f.migratedCopies().empty());
}

TEST(DiffManagerMigration, ADocumentFileIsMigratedToTheInstalledApplicationsFormat) {
    using namespace diff_manager_tests;
    MigrationFixture f;
    auto file = f.writeDocument("Doc.sketch");
    // This form takes a file and no target: the version 150 comes from the application the locator
    // finds.
    auto migrated = run(f.manager(f.locator)->migrate(URL::fileURL(file.string())));
    ASSERT_TRUE(migrated.isSuccess()) << migrated.error()->description();
    EXPECT_EQ(fixtures::readDocument(migrated.value()->path()).meta.version, 150);
    EXPECT_EQ(f.exports(), 1);

    cli::SketchtoolsCache::shared().clear();  // found tools are remembered per process
    // Points at a folder that was not created, so no application can be found. Together with the
    // cleared memory of tools this leaves the migration without one.
    auto none = std::make_shared<tessel::FolderApplicationLocator>(std::vector<fs::path>{f.folder / "no-apps"});
    auto missing = run(f.manager(none)->migrate(URL::fileURL(file.string())));
    ASSERT_FALSE(missing.isSuccess());
    // Goes through the mapping used for the user's errors: with no tool at all, both formats of
    // the mismatch stay empty.
    EXPECT_EQ(marbrel::diffError(*missing.error()), DiffError::versionMismatch(std::nullopt, std::nullopt));
}

namespace diff_manager_tests {

// The entries left in the context's working folders, waiting a moment for the last holder of an
// operation (a queue's thread) to let it go.
std::vector<std::string> workLeft(const fs::path& root) {
    // Returns as soon as the folder is empty and otherwise after 200 rounds of 25 ms, that is
    // about five seconds, with the names still there. A plain wait would be either too short or
    // slow in each case.
    std::vector<std::string> left;
    for (int i = 0; i < 200; ++i) {
        // Starts each round anew, so only the last look at the folder counts.
        left.clear();
        // With an error code a missing work folder counts as empty and does not throw. The same
        // holds for a folder that changes while it is listed.
        std::error_code ec;
        for (auto it = fs::directory_iterator(root / "work", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            left.push_back(it->path().filename().string());
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return left;
}

}  // namespace diff_manager_tests

// A migrated or restored document is read from its operation's working folder, which goes once the
// operation's last reader lets it go: before, every migration and restore left its folder behind.
TEST(DiffManagerMigration, TheFoldersOfMigrationsAndRestoresGoWithTheirOperations) {
    using namespace diff_manager_tests;
    // Each case makes its operation through a function, so the test body can hold the operation
    // and let it go at a chosen moment. An expected version of 0 means that the version is not
    // checked.
    struct Case {
        const char* name;
        fixtures::DocumentForm form;
        std::function<fundix::ResultOperationPtr<URL>(MigrationFixture&, const fs::path&)> make;
        int expectedVersion;
    };
    // The managers in these functions are temporaries, so an operation has to work after the
    // caller's hold on its manager is gone. The cases cover a revision, a single file, a folder
    // and a restore.
    const std::vector<Case> cases = {
        {"a revision in another format", fixtures::DocumentForm::archive,
         [](MigrationFixture& f, const fs::path& file) { return f.manager(f.locator)->migrate(f.local(file), f.info, target150); },
         150},
        {"a document file to the installed format", fixtures::DocumentForm::archive,
         [](MigrationFixture& f, const fs::path& file) { return f.manager(f.locator)->migrate(URL::fileURL(file.string())); }, 150},
        {"a document folder to the installed format", fixtures::DocumentForm::folder,
         [](MigrationFixture& f, const fs::path& file) { return f.manager(f.locator)->migrate(URL::fileURL(file.string(), true)); },
         150},
        {"a damaged document restored", fixtures::DocumentForm::archive,
         [](MigrationFixture& f, const fs::path& file) { return f.manager()->restore(URL::fileURL(file.string())); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MigrationFixture f;
        // Off unless a test asks for it. Without it the folders would stay and the last check
        // would fail.
        f.context->removesGivenBackFolders = true;
        auto file = f.writeDocument("Doc.sketch", c.form);
        auto op = c.make(f, file);
        auto result = run(op);
        ASSERT_TRUE(result.isSuccess()) << result.error()->description();
        // Copied as a plain path, which does not keep the operation or its folder alive.
        const fs::path made = result.value()->path();
        // Checked while op is still held. This is the other half of the rule: a folder removed too
        // early would take the document from its reader.
        ASSERT_TRUE(fs::exists(made)) << "the reader's document is there while it holds the operation";
        if (c.expectedVersion) {
            EXPECT_EQ(fixtures::readDocument(made).meta.version, c.expectedVersion);
        }
        // Gives up the test's own hold on the operation, after which its working folder may go. A
        // queue's thread can hold it a little longer, hence the waiting in workLeft().
        op.reset();
        // Compared with an empty list and not just tested for emptiness, so a failure prints the
        // names of the folders left.
        EXPECT_EQ(workLeft(f.folder.path()), std::vector<std::string>{});
    }
}
