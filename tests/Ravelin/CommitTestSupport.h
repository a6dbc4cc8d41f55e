#pragma once
// Helpers of the commit tests: small design documents on disk (folders of JSON and PNG files), the
// repository handle of a work folder, and commit items made from them.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fundix/URL.h>
#include <ravelin/Git.h>
#include <tesselmodel/CommitItem.h>

#include "GitSandbox.h"

namespace committest {

namespace fs = std::filesystem;

inline ravelin::SharedRepository openRepo(const fs::path& work) {
    ravelin::ensureGitLibrary();
    git_repository* raw = nullptr;
    ravelin::gitCheck(git_repository_open(&raw, work.c_str()));
    return ravelin::shareRepository(ravelin::GitRepository(raw));
}

inline void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A document folder of `files` small files: document.json, meta.json, pages/<n>.json and a preview.
inline fs::path writeSketch(const fs::path& folder, const std::string& seed, int files = 4) {
    writeFile(folder / "document.json", R"({"do_objectID":")" + seed + R"(","pages":[]})");
    writeFile(folder / "meta.json", R"({"app":"tests","version":)" + std::to_string(seed.size()) + "}");
    for (int i = 0; i + 3 < files; ++i)
        writeFile(folder / "pages" / ("page" + std::to_string(i) + ".json"), R"({"name":")" + seed + "\"}");
    writeFile(folder / "previews" / "preview.png", std::string("\x89PNG\r\n\x1a\n", 8) + seed);
    return folder;
}

// A pointer to a file or folder; one that does not exist gets a pointer all the same.
inline fundix::LocalURLPtr localPtr(const fs::path& path) {
    if (!fs::exists(path)) return fundix::LocalURLPtr(fundix::URL::fileURL(path.string()), 0, fundix::ModificationDate{});
    return fundix::LocalURLPtr(fundix::URL::fileURL(path.string(), fs::is_directory(path)));
}

inline tessel::CommitItem added(const std::string& path, const fs::path& onDisk) {
    return tessel::CommitItem::Added{tessel::FileId("A:" + path), localPtr(onDisk), fundix::FilePath(path)};
}
inline tessel::CommitItem modified(const std::string& path, const fs::path& onDisk, bool trailer = true) {
    return tessel::CommitItem::Modified{tessel::FileId("M:" + path), localPtr(onDisk), fundix::FilePath(path), trailer};
}
inline tessel::CommitItem removed(const std::string& path, bool trailer = true) {
    return tessel::CommitItem::Removed{tessel::FileId("R:" + path), fundix::FilePath(path), trailer};
}
inline tessel::CommitItem renamed(const std::string& from, const std::string& to) {
    return tessel::CommitItem::Renamed{tessel::FileId("N:" + from), fundix::FilePath(from), fundix::FilePath(to)};
}
inline tessel::CommitItem copied(const std::string& path, const std::string& fromPath, const std::string& revision) {
    return tessel::CommitItem::Added{tessel::FileId("C:" + path),
                                     tessel::RepoFilePtr{fundix::FilePath(fromPath), fundix::SHA(revision), {}, {}},
                                     fundix::FilePath(path)};
}

// "mode path" lines of `git ls-tree -r` of a commit or tree, sorted as git prints them.
inline std::string listing(const fs::path& work, const std::string& treeish) {
    return testsupport::git(work, "ls-tree -r --format='%(objectmode) %(path)' " + treeish);
}

}  // namespace committest
