// The documents the system cannot take, found where its records never see them: in the project folder,
// those whose name is not UTF-8 (no record or commit can name them); in the repository, a document
// kept as a single file instead of the folder of its parts (added there by other means).
#include "UnreadableDocuments.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <fundix/Text.h>
#include <ravelin/Git.h>

#include "tesselhost/LinuxFileManagerService.h"

namespace tesselhost {

namespace {

// Walks the folder open at `dirFd` (closed here), never following a link, hidden items left out.
void walkDocuments(int dirFd, const std::string& relative, const std::function<void(const std::string&)>& document) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::vector<std::string> folders;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;
        struct stat status {};
        if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string path = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
        if (S_ISDIR(status.st_mode)) folders.emplace_back(name);
        else if (S_ISREG(status.st_mode) && isDocumentName(name)) document(path);
    }
    for (const auto& name : folders) {
        const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) walkDocuments(fd, relative.empty() ? name : relative + "/" + name, document);
    }
    ::closedir(dir);
}

void treeDocuments(git_repository* repository, const git_tree* tree, const std::string& relative, std::vector<std::string>& out) {
    const auto count = git_tree_entrycount(tree);
    for (std::size_t i = 0; i < count; ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
        const std::string name = git_tree_entry_name(entry);
        const std::string path = relative.empty() ? name : relative + "/" + name;
        const auto type = git_tree_entry_type(entry);
        if (type == GIT_OBJECT_BLOB && isDocumentName(name)) {
            out.push_back(path);
        } else if (type == GIT_OBJECT_TREE && !isDocumentName(name)) {
            // A document in folder form is the system's own; other folders may hold single files.
            git_tree* sub = nullptr;
            if (git_tree_lookup(&sub, repository, git_tree_entry_id(entry)) != 0) continue;
            ravelin::GitTree held(sub);
            treeDocuments(repository, held.get(), path, out);
        }
    }
}

}  // namespace

std::string shownPath(const std::string& bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length > 0 && at + length <= bytes.size() && fundix::isValidUTF8(std::string_view(bytes).substr(at, length))) {
            out.append(bytes, at, length);
            at += length;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", lead);
        out += escaped;
        ++at;
    }
    return out;
}

std::vector<std::string> documentsNamedOutsideUTF8(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    walkDocuments(fd, "", [&](const std::string& path) {
        if (!fundix::isValidUTF8(path)) out.push_back(path);
    });
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> documentsInFileForm(const std::filesystem::path& repository, const fundix::SHA& commit) {
    std::vector<std::string> out;
    if (commit.rawValue.empty()) return out;
    ravelin::ensureGitLibrary();
    git_repository* raw = nullptr;
    ravelin::gitCheck(git_repository_open_ext(&raw, repository.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr));
    ravelin::GitRepository held(raw);
    const git_oid id = ravelin::oidFromText(commit.rawValue);
    git_commit* found = nullptr;
    ravelin::gitCheck(git_commit_lookup(&found, held.get(), &id));
    ravelin::GitCommit at(found);
    git_tree* tree = nullptr;
    ravelin::gitCheck(git_commit_tree(&tree, at.get()));
    ravelin::GitTree root(tree);
    treeDocuments(held.get(), root.get(), "", out);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tesselhost
