// The documents the system cannot take, found where its records never see them: in the project folder,
// those the scans leave out and those a record cannot keep beside another of the same name; in the
// repository, a document kept as a single file instead of the folder of its parts (added there by
// other means).
#include "UnreadableDocuments.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include <fundix/Text.h>
#include <ravelin/Git.h>

#include "tesselhost/LinuxFileManagerService.h"

namespace tesselhost {

namespace {

constexpr std::string_view documentExtension = ".sketch";

// The name must be longer than the extension, so a file called just ".sketch" (7 characters, not
// more than 7) does not count. Only the name's characters are lowered, which means
// `documentExtension` has to stay in lower case itself. The cast to unsigned char is needed
// because tolower is undefined for negative values, which bytes above 0x7F are where char is
// signed.
bool endsInDocumentExtensionOfAnyCase(std::string_view name) {
    if (name.size() <= documentExtension.size()) return false;
    const auto tail = name.substr(name.size() - documentExtension.size());
    return std::equal(tail.begin(), tail.end(), documentExtension.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Walks the folder open at `dirFd` (closed here), never following a link nor entering a hidden folder
// or a folder named as a document: each document goes to `document`, each item named as one that the
// scans leave out to `passedOver`.
void walkDocuments(int dirFd, const std::string& relative, const std::function<void(const std::string&)>& document,
                   const std::function<void(const std::string&, PassedOverDocument::Why)>& passedOver) {
    // On success the stream owns the descriptor and closedir closes it at the end; only a failed
    // fdopendir leaves it to be closed by hand.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    using Why = PassedOverDocument::Why;
    // Subfolders are gathered here and entered once the reading is done. The stream stays open
    // meanwhile, since openat below works from its descriptor, so one descriptor is held for each
    // level of depth.
    std::vector<std::string> folders;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name == "." || name == "..") continue;
        struct stat status {};
        // The link itself is described, not its target; the link branch below depends on that. An
        // entry that vanished since it was read is skipped.
        if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string path = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
        const bool namedAsADocument = endsInDocumentExtensionOfAnyCase(name);
        // Tested before the kind of item, so a hidden folder such as ".git" never reaches the
        // branch that queues folders. A hidden folder named as a document is not reported either.
        if (name.front() == '.') {
            if (namedAsADocument && !S_ISDIR(status.st_mode)) passedOver(path, Why::hidden);
        } else if (S_ISDIR(status.st_mode)) {
            if (isDocumentName(name)) passedOver(path, Why::folder);
            else folders.emplace_back(name);
        } else if (!namedAsADocument) {
            continue;
        } else if (S_ISLNK(status.st_mode)) {
            passedOver(path, Why::link);
        } else if (S_ISREG(status.st_mode)) {
            // The order decides the reason given: a name with both faults is reported for its
            // extension. UTF-8 is checked on the whole path, so a bad byte in a parent folder's
            // name counts too, and `document` receives valid UTF-8 only.
            if (!isDocumentName(name)) passedOver(path, Why::extensionCase);
            else if (!fundix::isValidUTF8(path)) passedOver(path, Why::notUTF8);
            else document(path);
        }
    }
    for (const auto& name : folders) {
        // If the folder was replaced by a link or a file after it was examined, these flags make
        // the open fail and it is skipped.
        const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) walkDocuments(fd, relative.empty() ? name : relative + "/" + name, document, passedOver);
    }
    ::closedir(dir);
}

// The code points of valid UTF-8.
std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte alone gives the length, which is why the text must be valid already. For
        // the bytes C3 A9 the length is 2, the mask 0x7F >> 2 keeps 3 of the lead, and (3 << 6) |
        // 0x29 gives U+00E9.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length && at + i < text.size(); ++i) point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        out.push_back(point);
        at += length;
    }
    return out;
}

// Appends to `out` in the order of the tree and leaves the sorting to the caller. A submodule
// entry is neither blob nor tree and matches no branch.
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
        // Zero marks a byte that can begin no UTF-8 sequence: 0x80 to 0xC1 and those above 0xF4.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length > 0 && at + length <= bytes.size() && fundix::isValidUTF8(std::string_view(bytes).substr(at, length))) {
            out.append(bytes, at, length);
            at += length;
            continue;
        }
        // Only one byte is escaped before decoding resumes, so what follows a bad byte stays
        // readable: E9 62 asks for three bytes, has two, and becomes "\xE9b". The buffer holds the
        // four characters and the terminator.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", lead);
        out += escaped;
        ++at;
    }
    return out;
}

std::vector<PassedOverDocument> passedOverDocuments(const std::filesystem::path& folder,
                                                    const std::function<bool(const std::string& path)>& recorded) {
    std::vector<PassedOverDocument> out;
    // No O_NOFOLLOW here: the project folder may itself be reached through a link, unlike the
    // folders below it.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    // The documents by their paths in NFC: the spellings of one path a record keys alike.
    std::map<std::string, std::vector<std::string>> byName;
    walkDocuments(
        fd, "", [&](const std::string& path) { byName[fundix::nfc(path)].push_back(path); },
        [&](const std::string& path, PassedOverDocument::Why why) { out.push_back({path, why, {}}); });
    for (auto& [name, spellings] : byName) {
        if (spellings.size() < 2) continue;
        // Sorting makes the choice independent of the order in which the file system lists names.
        // If "é" exists as U+00E9 and as U+0065 U+0301 and neither is recorded, the first equals
        // the key `name` and is kept, and the second is listed.
        std::sort(spellings.begin(), spellings.end());
        auto kept = std::find_if(spellings.begin(), spellings.end(), recorded);
        if (kept == spellings.end()) kept = std::find(spellings.begin(), spellings.end(), name);
        if (kept == spellings.end()) kept = spellings.begin();
        for (const auto& spelling : spellings)
            if (spelling != *kept) out.push_back({spelling, PassedOverDocument::Why::otherUnicodeForm, *kept});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

std::string unicodeFormDifference(const std::string& text, const std::string& other) {
    const auto a = codePoints(text), b = codePoints(other);
    std::size_t start = 0;
    while (start < a.size() && start < b.size() && a[start] == b[start]) ++start;
    // The common ending is counted only in what the common beginning left over, so the two never
    // overlap. For "cafés" with a decomposed and a composed "é", start is 3 and end is 1, leaving
    // U+0065 U+0301 against U+00E9. With several differences the whole stretch from the first to
    // the last is shown.
    std::size_t end = 0;
    while (end < a.size() - start && end < b.size() - start && a[a.size() - 1 - end] == b[b.size() - 1 - end]) ++end;
    auto shown = [](const std::vector<char32_t>& points, std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to; ++i) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(points[i]));
            out += (out.empty() ? "" : " ") + std::string(hex);
        }
        return out;
    };
    return shown(a, start, a.size() - end) + " where the other has " + shown(b, start, b.size() - end);
}

std::vector<std::string> documentsInFileForm(const std::filesystem::path& repository, const fundix::SHA& commit) {
    std::vector<std::string> out;
    if (commit.rawValue.empty()) return out;
    ravelin::ensureGitLibrary();
    git_repository* raw = nullptr;
    // Without NO_SEARCH, libgit2 would look through the parent folders and could open a repository
    // that merely encloses this path.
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
