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
