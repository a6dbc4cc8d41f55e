// Whether a zipped document holds what a revision keeps at its path, from the repository's object ids.
#include <ravelin/DocumentContent.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <fundix/Archive.h>

#include "RavelinFixture.h"

namespace document_content_tests {

namespace fs = std::filesystem;
using fundix::FilePath;
using fundix::SHA;
using fundix::URL;

// A project's repository with one document kept as a folder of entries, and archives to compare.
struct Fixture : repotest::ManagerFixture {
    std::shared_ptr<ravelin::RepoRequestService> service = manager->repo(repotest::projectInfo("p", "r", "Project"));
    fs::path work;
    // The image bytes contain a NUL, so the length 6 is given. Built from the literal alone, the
    // string would stop at the NUL and keep four bytes.
    const std::map<std::string, std::string> document{
        {"document.json", "{\"pages\":[]}"}, {"meta.json", "{\"version\":1}"}, {"pages/p1.json", "{\"p\":1}"}, {"images/i.png", std::string("\x89PNG\0\1", 6)}};

    Fixture() {
        work = fs::path(git_repository_workdir(service->makeGetRepo()().get()));
    }
    std::string commit(const std::map<std::string, std::string>& files) { return testsupport::commitFiles(work, files, "Change"); }
    // Puts the folder in front of each name, so "pages/p1.json" becomes
    // "Doc.sketch/pages/p1.json". The revision keeps the document under its path, while archive()
    // takes the bare names.
    std::map<std::string, std::string> under(const std::string& folder, const std::map<std::string, std::string>& files) const {
        std::map<std::string, std::string> out;
        for (const auto& [name, bytes] : files) out[folder + "/" + name] = bytes;
        return out;
    }
    // The files zipped as a document, as the editor saves one.
    URL archive(const std::map<std::string, std::string>& files, const std::function<void(const fs::path&)>& more = {}) {
        // The counter gives each call its own source folder and zip name, so one test can hold
        // several archives without one overwriting another.
        const fs::path source = folder / "source" / std::to_string(++made);
        for (const auto& [name, bytes] : files) {
            fs::create_directories((source / name).parent_path());
            // The stream is a temporary that closes at the end of the statement, so the bytes are
            // on disk before the folder is zipped.
            std::ofstream(source / name, std::ios::binary) << bytes;
        }
        // Runs after the files are written and before zipping, so a case can add what the map
        // cannot express, such as an empty folder.
        if (more) more(source);
        const fs::path zipped = folder / ("doc" + std::to_string(made) + ".sketch");
        return fundix::zipItem(URL::fileURL(source.string(), true), URL::fileURL(zipped.string()), fundix::ArchiveFilter::all(),
                               fundix::ZipCompression::standard);
    }
    bool matches(const std::string& path, const std::string& revision, const URL& archive) {
        return ravelin::archiveMatchesRevision(*service, FilePath(path), SHA(revision), archive);
    }
    int made = 0;
};

TEST(DocumentContent, OnlyExactlyTheSameFilesMatch) {
    Fixture f;
    const auto revision = f.commit(f.under("Doc.sketch", f.document));
    auto changed = f.document;
    // The new text is as long as the old one, 7 bytes, so comparing names and sizes alone would
    // not tell the two documents apart.
    changed["pages/p1.json"] = "{\"p\":2}";
    auto extra = f.document;
    extra["pages/p2.json"] = "{}";
    auto fewer = f.document;
    fewer.erase("images/i.png");
    struct Case {
        const char* name;
        URL archive;
        bool expected;
    };
    const Case cases[] = {
        {"the same files", f.archive(f.document), true},
        {"one file's bytes differ", f.archive(changed), false},
        {"a file more", f.archive(extra), false},
        {"a file fewer", f.archive(fewer), false},
        {"an empty folder more", f.archive(f.document, [](const fs::path& p) { fs::create_directories(p / "fonts"); }), false},
        {"not an archive", [&] {
             std::ofstream(f.folder / "junk.sketch") << "junk";
             return URL::fileURL((f.folder / "junk.sketch").string());
         }(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.matches("Doc.sketch", revision, c.archive), c.expected);
    }
    // The archive is compared with the revision asked about, not with the repository's head.
    const auto later = f.commit(f.under("Doc.sketch", changed));
    // The head now holds the changed document, so this passes only if the older revision's own
    // tree is read.
    EXPECT_TRUE(f.matches("Doc.sketch", revision, f.archive(f.document)));
    EXPECT_FALSE(f.matches("Doc.sketch", later, f.archive(f.document)));
    EXPECT_TRUE(f.matches("Doc.sketch", later, f.archive(changed)));
}

TEST(DocumentContent, WhatTheComparisonDoesNotCoverIsNoMatch) {
    Fixture f;
    auto files = f.under("Doc.sketch", f.document);
    files["Single.sketch"] = "a document kept as one file";
    const auto revision = f.commit(files);
    // Sets the mode in the index only, and the commit below takes the index as it is. The new
    // revision therefore differs from the previous one in the mode of meta.json and not in any
    // bytes.
    testsupport::git(f.work, "update-index --chmod=+x Doc.sketch/meta.json");
    testsupport::git(f.work, "commit -q -m Executable");
    const auto head = testsupport::git(f.work, "rev-parse HEAD");
    const auto archive = f.archive(f.document);
    // The baseline: this archive matches before the mode change, so the mismatch with head comes
    // from the executable bit alone.
    EXPECT_TRUE(f.matches("Doc.sketch", revision, archive));
    EXPECT_FALSE(f.matches("Doc.sketch", head, archive)) << "an executable file in the revision";
    EXPECT_FALSE(f.matches("Single.sketch", revision, archive)) << "a document kept as one file";
    EXPECT_FALSE(f.matches("Missing.sketch", revision, archive)) << "no such path";
    // Forty hex digits make a well-formed id, so this exercises the lookup of a commit the
    // repository does not have, not the parsing of a bad id.
    EXPECT_FALSE(f.matches("Doc.sketch", std::string(40, 'e'), archive)) << "an unknown revision";
}

}  // namespace document_content_tests
