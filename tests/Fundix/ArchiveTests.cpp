/*
 * Packs, unpacks, repacks and reads zip archives on real files and checks what ends up on disk.
 * Inputs are folder trees, or archives built entry by entry with libzip when a test needs names,
 * links or sizes that no folder could give. Results are read back through libzip or the file
 * system, and not only through the functions being tested. Refusal tests check the kind of error
 * first and then look for leftovers, because a run that throws must leave no new output. Tests
 * that touch the disk make their own TempFolder, so they can run in any order.
 */
#include <fundix/Archive.h>
#include <fundix/ArchiveEntries.h>
#include <fundix/FileError.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"

namespace archive_tests {

using namespace fundix;
namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempFolder;

namespace {

URL fileURL(const fs::path& p) { return URL::fileURL(p.string()); }
// The round-trip test compares the URL that unzipItem returns with one built here, so both must
// carry the folder flag.
URL folderURL(const fs::path& p) { return URL::fileURL(p.string(), true); }

// The entries of an archive, by name.
std::set<std::string> entryNames(const fs::path& archive) {
    int error = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    // EXPECT is used because ASSERT works only in functions returning void. The null check below
    // keeps the loop away from a failed open.
    EXPECT_NE(z, nullptr);
    std::set<std::string> names;
    if (!z) return names;
    // A set loses the order and merges equal names; describedEntries is the helper for tests that
    // care about either. Folder entries are included, with their trailing slash.
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.insert(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
    // Closes the archive without writing anything back.
    zip_discard(z);
    return names;
}

// The files below a folder, as relative paths.
std::set<std::string> filesBelow(const fs::path& folder) {
    std::set<std::string> out;
    // Folders are skipped, so an empty one does not show in the result and needs its own check. A
    // link to a file is listed like a file, while a link to a folder is neither listed nor
    // entered.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), folder).generic_string());
    return out;
}

// An archive written entry by entry, as a hostile or foreign archiver would.
struct RawEntry {
    std::string name;
    std::string content;
    bool symlink = false;
};
// Names go in as given, including ones with ".." or a leading slash. For a link, the content is
// the target it points to.
fs::path writeRawArchive(const fs::path& path, const std::vector<RawEntry>& entries) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    for (const auto& e : entries) {
        // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
        // zip_close. The entries must therefore outlive that call, which the reference parameter
        // ensures here.
        zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
        zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
        EXPECT_GE(i, 0) << e.name;
        // The upper 16 bits of the external attributes hold the Unix mode. A link gets 0120777,
        // which is 0xA1FF, so the stored value is 0xA1FF0000.
        if (e.symlink)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
    // The file is written here, so a problem with an entry's data may show only in this result.
    EXPECT_EQ(zip_close(z), 0);
    return path;
}

// An archive of one entry whose declared unpacked size is rewritten in both of its headers, as a
// crafted archive would declare it.
fs::path archiveDeclaring(const fs::path& path, const std::string& content, zip_int32_t method, std::uint32_t declaredSize) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    zip_int64_t i = zip_file_add(z, "data.bin", src, ZIP_FL_ENC_RAW);
    // Deflate at level 9 shrinks a run of equal bytes to very little, while store keeps the
    // content byte for byte. The limit tests pick between them to set the real packed size.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), method, 9);
    EXPECT_EQ(zip_close(z), 0);
    // The patching has to follow zip_close, since the headers exist on disk only from then on.
    std::string bytes = readFile(path);
    // Writes the size least significant byte first, as zip headers store numbers. For 1000, which
    // is 0x3E8, the four bytes are E8 03 00 00.
    auto put = [&](std::size_t at) {
        for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<char>((declaredSize >> (8 * b)) & 0xff);
    };
    // With a single entry its local header starts at byte 0, which is what makes the fixed offset
    // below right.
    EXPECT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    put(22);  // local header
    // Takes the first match from the start of the file, so the packed content must not contain
    // these four bytes itself. The unpacked size lies 24 bytes into the central record.
    std::size_t central = bytes.find("PK\x01\x02");
    EXPECT_NE(central, std::string::npos);
    put(central + 24);
    // The temporary stream is flushed and closed at the end of this statement, before the caller
    // opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// Writes ten files: seven that the document filter keeps and three that it drops, namely
// .DS_Store, the one under __MACOSX and images/._logo.PNG. A file added here must also be added to
// the expected set in the filter test if the filter keeps it.
void makeDocumentFolder(const TempFolder& tmp) {
    tmp.write("doc/document.json", R"({"pages":[]})");
    tmp.write("doc/meta.json", "{}");
    tmp.write("doc/pages/p1.json", "{}");
    // The explicit length of 6 keeps the zero byte and the byte after it, which a plain literal
    // would lose. The upper-case extension checks that names keep their case.
    tmp.write("doc/images/logo.PNG", std::string("\x89PNG\0\1", 6));
    tmp.write("doc/previews/preview.png", "png");
    tmp.write("doc/fonts/Brand.otf", "otf");
    tmp.write("doc/.DS_Store", "junk");
    tmp.write("doc/__MACOSX/._document.json", "junk");
    tmp.write("doc/images/._logo.PNG", "junk");
    tmp.write("doc/notes.txt", "the designer's own notes");
}

TEST(ArchiveTest, RoundTripsAFolderWithEachCompression) {
    for (auto compression : {ZipCompression::none, ZipCompression::fast, ZipCompression::standard}) {
        TempFolder tmp;
        makeDocumentFolder(tmp);
        // No file implies this folder, so it survives only if the archive names it with an entry
        // of its own.
        fs::create_directories(tmp / "doc/empty");
        std::string big(200000, 'a');
        tmp.write("doc/pages/big.json", big);
        // Zip entries keep times in two-second steps.
        auto twoSeconds = std::chrono::seconds(2);
        // Dividing one duration by another gives a whole count, and multiplying back rounds down
        // to an even second: 7.3 s gives 3 steps and then 6 s. Without this the time comparison
        // below would fail for most clock readings.
        auto since = fs::last_write_time(tmp / "doc/meta.json").time_since_epoch();
        fs::last_write_time(tmp / "doc/meta.json", fs::file_time_type((since / twoSeconds) * twoSeconds));
        // The "out" folder does not exist yet, so packing must create the parent of the archive.
        URL archive = zipItem(folderURL(tmp / "doc"), fileURL(tmp / "out/doc.sketch"), ArchiveFilter::all(), compression);
        EXPECT_EQ(archive, fileURL(tmp / "out/doc.sketch"));

        URL unpacked = unzipItem(archive, folderURL(tmp / "unpacked"), ArchiveFilter::all());
        EXPECT_EQ(unpacked, folderURL(tmp / "unpacked"));
        // With the all() filter the junk files must make the trip too, so the full listings are
        // compared.
        EXPECT_EQ(filesBelow(tmp / "unpacked"), filesBelow(tmp / "doc"));
        EXPECT_TRUE(fs::is_directory(tmp / "unpacked/empty"));
        EXPECT_EQ(readFile(tmp / "unpacked/pages/big.json"), big);
        EXPECT_EQ(readFile(tmp / "unpacked/images/logo.PNG"), std::string("\x89PNG\0\1", 6));
        EXPECT_EQ(fs::last_write_time(tmp / "unpacked/meta.json"), fs::last_write_time(tmp / "doc/meta.json"))
            << "times are kept";
    }
}

TEST(ArchiveTest, DocumentFilterKeepsEveryEntryButJunk) {
    TempFolder tmp;
    makeDocumentFolder(tmp);
    // These are files only. Since entryNames would also list folder entries, equality shows that
    // no folder holding files, and no trace of __MACOSX, was named in the archive.
    const std::set<std::string> documentFiles = {"document.json", "fonts/Brand.otf", "images/logo.PNG", "meta.json", "notes.txt",
                                                 "pages/p1.json", "previews/preview.png"};
    URL archive = zipItem(folderURL(tmp / "doc"), fileURL(tmp / "doc.sketch"), ArchiveFilter::sketchArchiveFiles(),
                          ZipCompression::standard);
    EXPECT_EQ(entryNames(tmp / "doc.sketch"), documentFiles);

    // Unpacking filters too: a full archive gives only the document's files.
    zipItem(folderURL(tmp / "doc"), fileURL(tmp / "all.zip"), ArchiveFilter::all(), ZipCompression::fast);
    unzipItem(fileURL(tmp / "all.zip"), folderURL(tmp / "filtered"), ArchiveFilter::sketchArchiveFiles());
    EXPECT_EQ(filesBelow(tmp / "filtered"), documentFiles);
}

TEST(ArchiveTest, PacksASingleFileUnderItsNameAndReplacesAnOldArchive) {
    TempFolder tmp;
    auto file = tmp.write("a.json", "{}");
    // The old file is plain text and no archive, so packing must replace it without needing to
    // read it.
    tmp.write("out.zip", "an older archive");
    zipItem(fileURL(file), fileURL(tmp / "out.zip"), ArchiveFilter::all(), ZipCompression::none);
    EXPECT_EQ(entryNames(tmp / "out.zip"), std::set<std::string>{"a.json"});
    // Lists the whole folder, so a helper file left beside the source or the archive would show
    // up.
    EXPECT_EQ(filesBelow(tmp.path()), (std::set<std::string>{"a.json", "out.zip"})) << "no temporary file is left";
}

TEST(ArchiveTest, NeverPacksWhatSymbolicLinksLeadTo) {
    // The second folder stands apart from the packed tree, so its content can get in only through
    // a link.
    TempFolder tmp, outside;
    auto secret = outside.write("secret.json", "private");
    tmp.write("doc/document.json", "{}");
    fs::create_symlink(secret, tmp / "doc/leak.json");
    fs::create_directory_symlink(outside.path(), tmp / "doc/images");
    // The all() filter takes every name, so what keeps the two links out is that they are links.
    // Neither the linked content nor an entry for "leak.json" or "images" may appear.
    zipItem(folderURL(tmp / "doc"), fileURL(tmp / "doc.sketch"), ArchiveFilter::all(), ZipCompression::standard);
    EXPECT_EQ(entryNames(tmp / "doc.sketch"), std::set<std::string>{"document.json"});
}

TEST(ArchiveTest, EmptyFolderGivesAnEmptyArchive) {
    TempFolder tmp;
    fs::create_directories(tmp / "doc");
    // By default libzip leaves no file behind for an archive without entries, so this case needs a
    // check of its own. A missing file would make the open in entryNames fail.
    zipItem(folderURL(tmp / "doc"), fileURL(tmp / "e.zip"), ArchiveFilter::all(), ZipCompression::standard);
    EXPECT_TRUE(entryNames(tmp / "e.zip").empty());
    unzipItem(fileURL(tmp / "e.zip"), folderURL(tmp / "out"), ArchiveFilter::all());
    // is_empty throws when the path does not exist, so this also shows that unpacking made the
    // destination.
    EXPECT_TRUE(fs::is_empty(tmp / "out"));
}

TEST(ArchiveTest, RefusesEntriesThatLeaveTheDestination) {
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
    };
    // In most cases a harmless entry comes first, so that checking names only while writing would
    // leave ok.json behind. In "pages/../../evil.json" the first ".." returns to the destination
    // and the second leaves it. The link at pages/link is judged from its own folder, so
    // "../../outside" also ends up outside.
    const Case cases[] = {
        {"parent folder", {{"ok.json", "{}"}, {"../evil.json", "x"}}},
        {"parent folder deeper", {{"ok.json", "{}"}, {"pages/../../evil.json", "x"}}},
        {"absolute name", {{"ok.json", "{}"}, {"/tmp/evil.json", "x"}}},
        {"link to an absolute place", {{"ok.json", "{}"}, {"link", "/etc", true}}},
        {"link climbing out", {{"ok.json", "{}"}, {"pages/link", "../../outside", true}}},
        {"link then write through it", {{"link", "..", true}, {"link/evil.json", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        auto archive = writeRawArchive(tmp / "bad.zip", c.entries);
        // An exception of another type is not caught here and fails the test by itself. FAIL
        // returns from the test, so later cases do not run after it.
        try {
            // The destination lies two levels deep, so an entry that climbs one step lands in
            // "box", still inside the TempFolder, where the checks below would find it.
            unzipItem(fileURL(archive), folderURL(tmp / "box/dest"), ArchiveFilter::all());
            FAIL() << "unpacked a hostile archive";
        } catch (const UnzipError& e) {
            EXPECT_EQ(e.kind(), UnzipError::Kind::unsafeEntry) << e.description();
        }
        // Nothing was written, inside or outside.
        EXPECT_FALSE(fs::exists(tmp / "box"));
        EXPECT_EQ(filesBelow(tmp.path()), std::set<std::string>{"bad.zip"});
    }
}

TEST(ArchiveTest, KeepsLinksThatStayInsideButNeverWritesThroughThem) {
    TempFolder tmp;
    auto archive = writeRawArchive(tmp / "links.zip", {{"pages/p1.json", "{}"}, {"current", "pages/p1.json", true}});
    unzipItem(fileURL(archive), folderURL(tmp / "out"), ArchiveFilter::all());
    EXPECT_TRUE(fs::is_symlink(tmp / "out/current"));
    // The target must come back exactly as stored, still relative and not resolved to a full path.
    EXPECT_EQ(fs::read_symlink(tmp / "out/current"), "pages/p1.json");

    // A link already standing in the destination is not followed by a later entry.
    TempFolder outside;
    fs::create_directories(tmp / "planted");
    fs::create_directory_symlink(outside.path(), tmp / "planted/images");
    auto second = writeRawArchive(tmp / "second.zip", {{"images/a.png", "png"}});
    try {
        unzipItem(fileURL(second), folderURL(tmp / "planted"), ArchiveFilter::all());
        FAIL() << "wrote through a symbolic link";
    } catch (const UnzipError& e) {
        // The kind is entryFailed and not unsafeEntry, because the name images/a.png is harmless
        // in itself. The obstacle is the link already in the destination.
        EXPECT_EQ(e.kind(), UnzipError::Kind::entryFailed);
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(ArchiveTest, ReportsMissingAndUnreadableArchives) {
    TempFolder tmp;
    // A missing archive is reported as a FileError, while a file that exists but is no zip gives
    // an UnzipError. Callers can tell the two apart by type.
    try {
        unzipItem(fileURL(tmp / "missing.zip"), folderURL(tmp / "out"), ArchiveFilter::all());
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::fileNotFound);
    }
    auto notZip = tmp.write("doc.sketch", "{\"this is\": \"json\"}");
    try {
        unzipItem(fileURL(notZip), folderURL(tmp / "out"), ArchiveFilter::all());
        FAIL();
    } catch (const UnzipError& e) {
        EXPECT_EQ(e.kind(), UnzipError::Kind::unreadableArchive);
    }
    // Packing reports a missing source in the same way as unpacking reports a missing archive.
    EXPECT_THROW(zipItem(fileURL(tmp / "nothing"), fileURL(tmp / "x.zip"), ArchiveFilter::all(), ZipCompression::none),
                 FileError);
}

TEST(ArchiveTest, CancellationStopsTheRun) {
    TempFolder tmp;
    makeDocumentFolder(tmp);
    // The first hook receives progress as a fraction, and the second is asked whether to stop.
    // Either one may be left empty, as the hooks in this test show.
    ArchiveHooks cancelled{{}, [] { return true; }};
    EXPECT_THROW(zipItem(folderURL(tmp / "doc"), fileURL(tmp / "c.zip"), ArchiveFilter::all(), ZipCompression::standard, cancelled),
                 RunError);
    // Not even a partial archive may remain under the requested name.
    EXPECT_FALSE(fs::exists(tmp / "c.zip"));

    zipItem(folderURL(tmp / "doc"), fileURL(tmp / "ok.zip"), ArchiveFilter::all(), ZipCompression::standard);
    std::vector<double> fractions;
    ArchiveHooks watched{[&](double f) { fractions.push_back(f); }, {}};
    unzipItem(fileURL(tmp / "ok.zip"), folderURL(tmp / "out"), ArchiveFilter::all(), watched);
    // ASSERT ends the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_THROW(unzipItem(fileURL(tmp / "ok.zip"), folderURL(tmp / "out2"), ArchiveFilter::all(), cancelled), RunError);
    EXPECT_FALSE(fs::exists(tmp / "out2")) << "a cancelled run removes what it made";

    // Cancelled midway, after some files were unpacked.
    int asked = 0;
    // Answers false to the first four questions and true from the fifth on, so the run has work to
    // undo when it stops. If unpacking came to ask less often, this number would have to go down
    // with it.
    ArchiveHooks later{{}, [&] { return ++asked > 4; }};
    EXPECT_THROW(unzipItem(fileURL(tmp / "ok.zip"), folderURL(tmp / "out3"), ArchiveFilter::all(), later), RunError);
    EXPECT_GT(asked, 4);
    EXPECT_FALSE(fs::exists(tmp / "out3"));
}

TEST(ArchiveTest, RefusesArchivesBeyondItsLimitsBeforeWriting) {
    const std::string zeros(4 << 20, '\0');
    std::vector<RawEntry> many;
    // Eleven entries are one more than the limit of 10 used below.
    for (int i = 0; i < 11; ++i) many.push_back({"pages/p" + std::to_string(i) + ".json", "{}"});
    const std::vector<RawEntry> threeKilobytes{{"a", std::string(1000, 'a')}, {"b", std::string(1000, 'b')}, {"c", std::string(1000, 'c')}};
    struct Case {
        const char* name;
        // The archive is built inside the loop, because each case has its own TempFolder. The
        // lambdas refer to the data above, which outlives them.
        std::function<fs::path(const fs::path&)> make;
        UnzipLimits limits;
    };
    // Each case breaks one limit. Three entries of 1000 bytes make 3000, above 2500. Four MiB of
    // zeros deflate to a few KB, a ratio near 1000 against the allowed 100. The size 0xF0000000 is
    // 4026531840 bytes: declared for one stored byte it breaks the default limits, and with the
    // ratio raised to 1e12 it still exceeds the total of 1073741824.
    const Case cases[] = {
        {"more entries than allowed", [&](const fs::path& p) { return writeRawArchive(p, many); }, UnzipLimits{.maxEntryCount = 10}},
        {"more data than allowed", [&](const fs::path& p) { return writeRawArchive(p, threeKilobytes); }, UnzipLimits{.maxTotalSize = 2500}},
        {"zeros inflating far beyond the allowed ratio",
         [&](const fs::path& p) { return archiveDeclaring(p, zeros, ZIP_CM_DEFLATE, static_cast<std::uint32_t>(zeros.size())); },
         UnzipLimits{.maxCompressionRatio = 100}},
        {"a one-byte entry declaring gigabytes (default limits)",
         [&](const fs::path& p) { return archiveDeclaring(p, "x", ZIP_CM_STORE, 0xF0000000u); }, UnzipLimits{}},
        {"declared gigabytes beyond the total (ratio check off)",
         [&](const fs::path& p) { return archiveDeclaring(p, "x", ZIP_CM_STORE, 0xF0000000u); },
         UnzipLimits{.maxTotalSize = std::uint64_t{1} << 30, .maxCompressionRatio = 1e12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        auto archive = c.make(tmp / "crafted.zip");
        try {
            unzipItem(fileURL(archive), folderURL(tmp / "box/dest"), ArchiveFilter::all(), {}, c.limits);
            FAIL() << "unpacked an archive beyond its limits";
        } catch (const UnzipError& e) {
            EXPECT_EQ(e.kind(), UnzipError::Kind::limitExceeded) << e.description();
        }
        // Even the parent folder must be absent: the limits are checked before anything is
        // created.
        EXPECT_FALSE(fs::exists(tmp / "box"));
    }

    // Within the limits the same kind of archive unpacks.
    TempFolder tmp;
    writeRawArchive(tmp / "ok.zip", threeKilobytes);
    // The total of 3000 equals the limit exactly and passes, so the limit itself is still allowed.
    unzipItem(fileURL(tmp / "ok.zip"), folderURL(tmp / "out"), ArchiveFilter::all(), {}, UnzipLimits{.maxTotalSize = 3000});
    EXPECT_EQ(filesBelow(tmp / "out"), (std::set<std::string>{"a", "b", "c"}));
}

TEST(ArchiveTest, AnEntryInflatingBeyondItsDeclaredSizeFailsAndLeavesNothing) {
    TempFolder tmp;
    // One MiB of zeros packs to about 1 KB, close to the declared 1000 bytes, so the headers look
    // harmless to the limit checks. The excess shows only while the data is being inflated.
    auto archive = archiveDeclaring(tmp / "lying.zip", std::string(1 << 20, '\0'), ZIP_CM_DEFLATE, 1000);
    EXPECT_THROW(unzipItem(fileURL(archive), folderURL(tmp / "box/dest"), ArchiveFilter::all()), UnzipError);
    // Both "dest" and the "box" above it were missing before the run, so both must be gone after
    // it.
    EXPECT_FALSE(fs::exists(tmp / "box"));
}

TEST(ArchiveTest, AFailedRunRemovesWhatItWroteAndKeepsWhatWasThere) {
    TempFolder tmp;
    tmp.write("dest/keep.json", "kept");
    // The archive has an entry of this name placed before the clash, so a run that simply
    // overwrote the file would have lost "old" by the time it failed.
    tmp.write("dest/a.json", "old");
    // "c" is a file and a folder at once: the run fails after unpacking the others.
    auto archive = writeRawArchive(tmp / "clash.zip", {{"a.json", "new"}, {"dir/b.json", "b"}, {"c", "file"}, {"c/d", "d"}});
    try {
        unzipItem(fileURL(archive), folderURL(tmp / "dest"), ArchiveFilter::all());
        FAIL() << "unpacked a file and a folder under one name";
    } catch (const UnzipError& e) {
        EXPECT_EQ(e.kind(), UnzipError::Kind::entryFailed) << e.description();
    }
    EXPECT_EQ(filesBelow(tmp / "dest"), (std::set<std::string>{"a.json", "keep.json"}));
    EXPECT_EQ(readFile(tmp / "dest/a.json"), "old");
    // The listing above leaves out folders, so an emptied "dir" left behind would show only here.
    EXPECT_FALSE(fs::exists(tmp / "dest/dir"));
    EXPECT_FALSE(fs::exists(tmp / "dest/c"));
}

// An archive's entries, in order: the name, the kind and mode from the external attributes, the
// time, and the content.
std::vector<std::string> describedEntries(const fs::path& archive) {
    int error = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(z, nullptr) << archive;
    std::vector<std::string> out;
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(z, index, 0, &st);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(z, index, 0, &opsys, &attributes);
        // The buffer is sized from the declared unpacked size, so use this helper only on archives
        // whose headers are honest.
        std::string content(static_cast<std::size_t>(st.size), '\0');
        if (zip_file_t* f = zip_fopen_index(z, index, 0)) {
            zip_fread(f, content.data(), content.size());
            zip_fclose(f);
        }
        // The mode is the upper half of the attributes, at most 177777 in octal, so 16 characters
        // are enough. For example, 0x81A40000 gives 100644.
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", attributes >> 16);
        // Needs a name that is not empty, as it reads the last character.
        const bool folder = st.name[std::strlen(st.name) - 1] == '/';
        // A folder's time is when it was made, which differs between two runs.
        out.push_back(std::string(st.name) + " " + mode + (folder ? "" : " " + std::to_string(st.mtime)) + " " + content);
    }
    zip_discard(z);
    return out;
}

// Repacking an archive gives the archive that unpacking it and packing the folder gives: the same
// entries in the same order with the same times, modes and contents, the filtered ones left out,
// folders named only when empty, links dropped, a later entry of one name replacing an earlier one.
// It refuses what unpacking refuses, and writes nothing then. The download once unpacked every
// document into a working folder only to pack it again.
TEST(ArchiveTest, RepackingGivesWhatUnpackingAndPackingGive) {
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
    };
    // The cases cover what unpacking to a folder settles by itself: "images//logo.png" becomes
    // images/logo.png, "deep/er/" needs no entry once it holds a file, and "./document.json"
    // overwrites document.json. That last pair is spelled in two ways because libzip refuses to
    // add the same name twice. "nothing left" is empty only under the document filter.
    const Case cases[] = {
        {"a document", {{"document.json", "{}"}, {"pages/p1.json", "{\"p\":1}"}, {"images/logo.png", std::string("\x89PNG\0\1", 6)}}},
        {"folders named or implied, empty or not",
         {{"pages/", ""}, {"pages/p1.json", "{}"}, {"empty/", ""}, {"deep/er/", ""}, {"deep/er/x.json", "{}"}, {"alone/", ""}}},
        {"junk and the designer's files", {{"document.json", "{}"}, {".DS_Store", "junk"}, {"__MACOSX/._document.json", "junk"}, {"notes.txt", "x"}}},
        {"names written loosely", {{"./document.json", "{}"}, {"images//logo.png", "png"}}},
        {"one path named twice", {{"document.json", "first"}, {"./document.json", "second"}}},
        {"links stay out", {{"document.json", "{}"}, {"current", "document.json", true}, {"only-link/l", "../document.json", true}}},
        {"nothing left", {{".DS_Store", "x"}}},
    };
    for (const auto& filter : {ArchiveFilter::all(), ArchiveFilter::sketchArchiveFiles()}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            TempFolder tmp;
            auto archive = writeRawArchive(tmp / "in.zip", c.entries);
            unzipItem(fileURL(archive), folderURL(tmp / "unpacked"), filter);
            // Packs with all(), because the unpacking has already applied the filter. Repacking
            // has to apply it in its single step.
            zipItem(folderURL(tmp / "unpacked"), fileURL(tmp / "packed.sketch"), ArchiveFilter::all(), ZipCompression::standard);
            EXPECT_EQ(repackItem(fileURL(archive), fileURL(tmp / "out/repacked.sketch"), filter, ZipCompression::standard),
                      fileURL(tmp / "out/repacked.sketch"));
            // Compares lists and not sets, so the order of the entries must match too.
            EXPECT_EQ(describedEntries(tmp / "out/repacked.sketch"), describedEntries(tmp / "packed.sketch"));
            EXPECT_EQ(filesBelow(tmp / "out"), std::set<std::string>{"repacked.sketch"}) << "no file of the run left beside it";
        }
    }

    const std::vector<RawEntry> refused[] = {
        {{"ok.json", "{}"}, {"../evil.json", "x"}},
        {{"link", "/etc", true}},
        {{"c", "file"}, {"c/d", "d"}},
    };
    for (const auto& entries : refused) {
        TempFolder tmp;
        auto archive = writeRawArchive(tmp / "bad.zip", entries);
        // Both start empty, so a call that does not throw stays distinguishable from each kind of
        // error.
        std::optional<UnzipError::Kind> unpacking, repacking;
        try {
            unzipItem(fileURL(archive), folderURL(tmp / "unpacked"), ArchiveFilter::all());
        } catch (const UnzipError& e) {
            unpacking = e.kind();
        }
        try {
            repackItem(fileURL(archive), fileURL(tmp / "out/repacked.sketch"), ArchiveFilter::all(), ZipCompression::standard);
        } catch (const UnzipError& e) {
            repacking = e.kind();
        }
        // Without this check two calls that both succeeded would compare as equal and pass.
        ASSERT_TRUE(unpacking) << entries.back().name;
        EXPECT_EQ(repacking, unpacking) << entries.back().name;
        EXPECT_FALSE(fs::exists(tmp / "out/repacked.sketch"));
        // Repacking may or may not have made the folder before it refused; only content left in it
        // counts. The existence test comes first because is_empty throws on a missing path.
        EXPECT_TRUE(!fs::exists(tmp / "out") || fs::is_empty(tmp / "out"));
    }
    TempFolder tmp;
    // Repacking must notice an entry that inflates past its declared size too, although no file is
    // unpacked for the caller.
    auto lying = archiveDeclaring(tmp / "lying.zip", std::string(1 << 20, '\0'), ZIP_CM_DEFLATE, 1000);
    EXPECT_THROW(repackItem(fileURL(lying), fileURL(tmp / "out/repacked.sketch"), ArchiveFilter::all(), ZipCompression::standard), UnzipError);
    EXPECT_TRUE(!fs::exists(tmp / "out") || fs::is_empty(tmp / "out"));
}

// Read without unpacking: each entry as the unpacking would place it, with the unpacking's refusals.
TEST(ArchiveEntriesTest, GivesWhatAnUnpackingWouldWriteAndRefusesWhatItRefuses) {
    TempFolder tmp;
    auto archive = writeRawArchive(tmp / "doc.zip", {{"pages/", ""},
                                                     {"pages/p1.json", "{\"p\":1}"},
                                                     {"./document.json", "{}"},
                                                     {"images//logo.png", std::string("\x89PNG\0\1", 6)},
                                                     {"current", "pages/p1.json", true}});
    std::vector<std::string> seen;
    // The last argument caps the size of one entry in bytes. Entries arrive in archive order with
    // their paths already tidied.
    forEachArchiveEntry(
        fileURL(archive),
        [&](const ArchiveEntry& e) {
            // For a link the content is its target. A folder comes without its trailing slash and
            // with empty content, hence the closing space in "folder pages ".
            const char* kind = e.kind == ArchiveEntry::Kind::folder ? "folder" : e.kind == ArchiveEntry::Kind::link ? "link" : "file";
            seen.push_back(std::string(kind) + " " + e.path + " " + std::string(e.content));
        },
        1024);
    EXPECT_EQ(seen, (std::vector<std::string>{"folder pages ", "file pages/p1.json {\"p\":1}", "file document.json {}",
                                              "file images/logo.png " + std::string("\x89PNG\0\1", 6), "link current pages/p1.json"}));

    // Gives the kind of refusal, or nothing when the archive is read to its end. Each call
    // overwrites the same file, which is fine because reading has ended by then.
    auto refusal = [&](const std::vector<RawEntry>& entries, std::uint64_t maxEntrySize) -> std::optional<UnzipError::Kind> {
        auto path = writeRawArchive(tmp / "refused.zip", entries);
        try {
            forEachArchiveEntry(fileURL(path), [](const ArchiveEntry&) {}, maxEntrySize);
        } catch (const UnzipError& e) {
            return e.kind();
        }
        return std::nullopt;
    };
    EXPECT_EQ(refusal({{"ok.json", "{}"}, {"../evil.json", "x"}}, 1024), UnzipError::Kind::unsafeEntry);
    EXPECT_EQ(refusal({{"link", "/etc", true}}, 1024), UnzipError::Kind::unsafeEntry);
    EXPECT_EQ(refusal({{"big.bin", std::string(2048, 'x')}}, 1024), UnzipError::Kind::limitExceeded);
    // An entry of exactly the allowed size passes: 2048 bytes fail against 1024 but not against
    // 2048.
    EXPECT_EQ(refusal({{"big.bin", std::string(2048, 'x')}}, 2048), std::nullopt);
    std::ofstream(tmp / "junk.zip") << "not a zip";
    EXPECT_THROW(forEachArchiveEntry(fileURL(tmp / "junk.zip"), [](const ArchiveEntry&) {}, 1024), UnzipError);
    EXPECT_THROW(forEachArchiveEntry(fileURL(tmp / "none.zip"), [](const ArchiveEntry&) {}, 1024), FileError);
}

// A document's stamps are the same zipped and unpacked, change with any byte of an entry, and cover
// only what the filter takes.
TEST(ArchiveEntriesTest, StampsAreTheSameZippedAndUnpackedAndFollowEachByte) {
    TempFolder tmp;
    const std::vector<RawEntry> entries = {{"document.json", "{}"}, {"fonts/Brand", std::string(5000, 'f')},
                                           {"./images//x.bin", "bytes"}, {".DS_Store", "junk"}, {"current", "document.json", true}};
    auto archive = fileURL(writeRawArchive(tmp / "doc.zip", entries));
    // Unpacks with all() so that .DS_Store really reaches the folder, and the stamping must filter
    // it out there as well.
    unzipItem(archive, folderURL(tmp / "doc"), ArchiveFilter::all());
    const auto zipped = documentEntryStamps(archive, ArchiveFilter::sketchArchiveFiles());
    EXPECT_EQ(zipped, documentEntryStamps(folderURL(tmp / "doc"), ArchiveFilter::sketchArchiveFiles()));
    std::vector<std::string> names;
    // The expected list is in name order, not archive order: "current" is the last entry written
    // but comes first here.
    for (const auto& [name, stamp] : zipped) names.push_back(name + (stamp.link ? " (link)" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"current (link)", "document.json", "fonts/Brand", "images/x.bin"}));

    auto changed = entries;
    // Changes one byte far into the 5000 and keeps the length, so a stamp made from the size or
    // the first part of an entry would miss it.
    changed[1].content[4000] = 'g';
    EXPECT_NE(documentEntryStamps(fileURL(writeRawArchive(tmp / "changed.zip", changed)), ArchiveFilter::all()),
              documentEntryStamps(archive, ArchiveFilter::all()));
    std::ofstream(tmp / "junk.zip") << "not a zip";
    EXPECT_THROW(documentEntryStamps(fileURL(tmp / "junk.zip"), ArchiveFilter::all()), UnzipError);
}

TEST(ArchiveFilterTest, DocumentEntries) {
    struct Case {
        const char* path;
        bool isDirectory;
        bool accepted;
    };
    // Each part of a path counts, not only the last: "pages/.hidden/p.json" is dropped for its
    // folder. Names not known as junk pass whatever their extension, so "fonts/Brand" and
    // "images/x.bin" stay.
    const Case cases[] = {
        {"document.json", false, true},    {"pages/A.JSON", false, true},     {"images/x.jpeg", false, true},
        {"images", true, true},            {"fonts/f.woff2", false, true},    {".DS_Store", false, false},
        {"__MACOSX", true, false},         {"__MACOSX/a.json", false, false}, {"images/._x.png", false, false},
        {"pages/.hidden/p.json", false, false}, {"Thumbs.db", false, false}, {"notes.txt", false, true},
        {"fonts/Brand", false, true},      {"images/x.bin", false, true},     {"fonts/desktop.ini", false, false},
    };
    auto filter = ArchiveFilter::sketchArchiveFiles();
    for (const auto& c : cases) EXPECT_EQ(filter(c.path, c.isDirectory), c.accepted) << c.path;
    EXPECT_TRUE(ArchiveFilter::all()(".DS_Store", false));
}

}  // namespace

}  // namespace archive_tests
