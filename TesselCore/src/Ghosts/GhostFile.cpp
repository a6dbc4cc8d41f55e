#include "tesselcore/Ghosts/GhostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fundix/ContainedPath.h>
#include <fundix/FileError.h>
#include <fundix/Log.h>

namespace tesselcore {

using fundix::URL;
namespace fs = std::filesystem;

namespace {

// A ghost file holds one id; anything much longer is not one of ours and is not read whole.
constexpr std::size_t maxGhostFileSize = 4096;

// The content of the regular file `name` in the open folder, or none when it is not a regular file
// (a link is not followed, a FIFO does not block), cannot be read or is longer than a ghost file.
std::optional<std::string> readGhostContent(int folderFd, const std::string& name) {
    fundix::FileDescriptor fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(maxGhostFileSize))
        return std::nullopt;
    std::string out;
    char buffer[maxGhostFileSize + 1];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > maxGhostFileSize) return std::nullopt;
    }
    return out;
}

fundix::FileBookmark ghostBookmarkOf(const URL& url) {
    return fundix::FileBookmark::make(url, [](const fundix::Error& error) { fundix::log(error); });
}

// Writes `content` as a new file `name` in the open folder; the quarantine mark is dropped from
// the open file, so nothing is done through a path a link could redirect. Made with 0666, so that it
// has the mode the user's own files get (less the umask), like the documents in the folder.
void writeNewGhostFile(int folderFd, const std::string& name, const std::string& content, const std::string& path) {
    fundix::FileDescriptor fd(::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) throw fundix::posixFileError(errno, path);
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::unlinkat(folderFd, name.c_str(), 0);
            throw fundix::posixFileError(error, path);
        }
        written += static_cast<std::size_t>(n);
    }
    // A file system without user attributes has no mark to drop: failures are of no interest.
    std::string attribute = "user." + std::string(quarantineAttribute);
    (void)::fremovexattr(fd.get(), attribute.c_str());
    if (::close(fd.release()) != 0) {
        int error = errno;
        ::unlinkat(folderFd, name.c_str(), 0);
        throw fundix::posixFileError(error, path);
    }
}

}  // namespace

bool isGhostURL(const URL& url) { return url.isFileURL() && url.pathExtension() == ghostExtension; }

bool isGhostFile(const URL& url) {
    if (!isGhostURL(url)) return false;
    struct stat st {};
    return ::lstat(url.path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

fundix::FilePath ghostRelativePath(const fundix::FilePath& documentPath) {
    auto components = fundix::checkedComponents(documentPath.text());
    std::string name = components.back();
    // Only the last extension goes; a leading dot is a hidden name, not an extension.
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    for (char& c : name)
        if (c == '.') c = '_';
    name += ".";
    name += ghostExtension;
    std::string out;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) out += components[i] + "/";
    return fundix::FilePath(out + name);
}

bool removeGhostFileWithin(const URL& url, const URL& projectFolder, std::string_view why) {
    const auto leave = [&](std::string_view reason) {
        fundix::log(fundix::LogLevel::warning, "Left " + url.path() + " in place (" + std::string(why) + "): " + std::string(reason));
        return false;
    };
    auto relative = url.relativePath(projectFolder);
    if (!relative || relative->empty()) return leave("outside the project folder");
    if (!isGhostURL(url)) return leave("not a ghost file");
    try {
        auto item = fundix::ContainedItem::resolve(fs::path(projectFolder.path()), *relative);
        if (item.kind() != fundix::ItemKind::file) return leave("not a ghost file");
        if (::unlinkat(item.parentFd(), item.name().c_str(), 0) != 0) {
            fundix::log(fundix::posixFileError(errno, url.path()), "Removing a ghost file failed");
            return false;
        }
        return true;
    } catch (const fundix::ErrorBase& e) {
        return leave(e.description());
    }
}

std::string GhostFileValidationError::description() const {
    return case_ == Case::missing ? "The ghost file is missing" : "The ghost file is valid";
}

// MARK: - Making

URL MakeGhostFileOperation::ghostFileURL(const fundix::FilePath& documentPath, const URL& projectURL) {
    return URL::inFolder(projectURL, ghostRelativePath(documentPath).text());
}

MakeGhostFileOperation::Made MakeGhostFileOperation::makeGhostFile(const tessel::FileId& fileId, const fundix::FilePath& filePath,
                                                                   const URL& projectURL) {
    auto relative = ghostRelativePath(filePath);
    fs::path root(projectURL.path());
    // The folders on the way are reached (and made) below the project folder, never through a link.
    auto item = fundix::ContainedItem::resolve(root, relative.text(), /*createParents=*/true);
    URL url = URL::fileURL(item.path().string());
    const std::string& content = fileId.rawValue;

    switch (item.kind()) {
    case fundix::ItemKind::link:
        throw fundix::PathEscapesFolderError(relative.text(), root.string(), "a symbolic link stands at the ghost place");
    case fundix::ItemKind::folder:
        throw fundix::posixFileError(EISDIR, item.path().string());
    case fundix::ItemKind::other:
        throw fundix::FileError::fileExists(url, "an item that is not a regular file stands at the ghost place");
    case fundix::ItemKind::file:
        if (readGhostContent(item.parentFd(), item.name()) == content) return {ghostBookmarkOf(url), url, false};
        // A fresh file rather than a truncated one: the old one may have other names (hard links).
        if (::unlinkat(item.parentFd(), item.name().c_str(), 0) != 0 && errno != ENOENT)
            throw fundix::posixFileError(errno, item.path().string());
        break;
    case fundix::ItemKind::none:
        break;
    }
    writeNewGhostFile(item.parentFd(), item.name(), content, item.path().string());
    return {ghostBookmarkOf(url), url, true};
}

MakeGhostFileOperation::MakeGhostFileOperation(URL projectURL, tessel::FileId fileId, fundix::FilePath filePath)
    : fundix::ResultOperation<GhostFileResult>(nullptr, std::make_shared<fundix::OperationProgress>()),
      projectURL(std::move(projectURL)),
      fileId(std::move(fileId)),
      filePath(std::move(filePath)) {
    descr = "MakeGhostFileOperation";
}

void MakeGhostFileOperation::undoMake(const Made& made) {
    struct stat st {};
    if (made.wrote && ::lstat(made.url.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::int64_t>(st.st_ino) == made.bookmark.fileID)
        ::unlink(made.url.path().c_str());
}

GhostFileResult MakeGhostFileOperation::executeSync() {
    Made made = makeGhostFile(fileId, filePath, projectURL);
    if (onPlacedForTesting) onPlacedForTesting();
    if (isCancelled()) {
        undoMake(made);
        throw fundix::RunError::cancelled();
    }
    return {std::move(made.bookmark), std::move(made.url)};
}

// MARK: - Validating

ValidateGhostFileOperation::ValidateGhostFileOperation(fundix::FileBookmark bookmark, URL projectURL, tessel::FileId fileId,
                                                       fundix::FilePath filePath)
    : fundix::ResultOperation<GhostFileResult>(nullptr, std::make_shared<fundix::OperationProgress>()),
      bookmark(std::move(bookmark)),
      projectURL(std::move(projectURL)),
      fileId(std::move(fileId)),
      filePath(std::move(filePath)) {
    descr = "ValidateGhostFileOperation";
}

GhostFileResult ValidateGhostFileOperation::executeSync() {
    URL resolved = [&] {
        try {
            return bookmark.resolve().url;
        } catch (const fundix::ErrorBase&) {
            throw GhostFileValidationError::missing();
        }
    }();
    URL expected = MakeGhostFileOperation::ghostFileURL(filePath, projectURL);

    if (resolved.path() != expected.path()) {
        // Moved or renamed: what the bookmark found goes only when it is still a ghost file (a
        // document the user made of it by renaming stays).
        removeGhostFileWithin(resolved, projectURL, "a moved ghost file");
        if (!expected.relativePath(projectURL)) throw GhostFileValidationError::missing();
        auto made = MakeGhostFileOperation::makeGhostFile(fileId, filePath, projectURL);
        return {std::move(made.bookmark), std::move(made.url)};
    }
    // At its place: read below the project folder without following links.
    auto relative = ghostRelativePath(filePath);
    try {
        auto item = fundix::ContainedItem::resolve(fs::path(projectURL.path()), relative.text());
        if (item.kind() == fundix::ItemKind::file && readGhostContent(item.parentFd(), item.name()) == fileId.rawValue)
            throw GhostFileValidationError::valid();
    } catch (const fundix::FileError&) {
        // A folder on the way is gone: the make below says what is wrong.
    }
    auto made = MakeGhostFileOperation::makeGhostFile(fileId, filePath, projectURL);
    return {std::move(made.bookmark), std::move(made.url)};
}

}  // namespace tesselcore
