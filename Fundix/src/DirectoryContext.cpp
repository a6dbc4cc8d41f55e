#include "fundix/DirectoryContext.h"

#include <stdlib.h>

#include <cerrno>

#include "fundix/FileError.h"

namespace fundix {

namespace fs = std::filesystem;

TemporaryDirectoryContext::TemporaryDirectoryContext(std::optional<fs::path> root) {
    if (root) {
        root_ = *root;
        return;
    }
    std::string tmpl = (fs::temp_directory_path() / "fundix-work-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw posixFileError(errno, tmpl);
    root_ = tmpl;
}

URL TemporaryDirectoryContext::directory(const std::optional<URL>& base) {
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) throw posixFileError(ec.value(), root_.string());
    std::string name = base ? base->lastPathComponent() : std::string("work");
    if (name.empty() || name == "/") name = "work";
    std::string tmpl = (root_ / (name + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw posixFileError(errno, tmpl);
    return URL::fileURL(tmpl, true);
}

void TemporaryDirectoryContext::release(const URL& folder) {
    if (!folder.isFileURL()) return;
    const fs::path path = fs::path(folder.path()).lexically_normal();
    // Only a folder the root holds directly: one of the folders `directory` made.
    fs::path own = path.has_filename() ? path : path.parent_path();
    if (own.parent_path() != root_.lexically_normal() || own.filename().empty() || own.filename() == "..") return;
    std::error_code ec;
    fs::remove_all(own, ec);
}

void TemporaryDirectoryContext::clear() {
    std::error_code ec;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removing;
        fs::remove_all(it->path(), removing);
    }
}

WorkFolder::~WorkFolder() {
    if (context_) context_->release(folder_);
}

std::shared_ptr<const WorkFolder> WorkFolder::make(std::shared_ptr<DirectoryContext> context, const std::optional<URL>& base) {
    auto folder = context->directory(base);
    return std::make_shared<const WorkFolder>(std::move(context), std::move(folder));
}

void TemporaryDirectoryContext::removeAll() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

URL FixedDirectoryContext::directory(const std::optional<URL>&) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) throw posixFileError(ec.value(), folder_.string());
    return URL::fileURL(folder_.string(), true);
}

}  // namespace fundix
