/*
 * Resolves the given files to the form /proc shows, then walks the descriptor links of the
 * processes it can read and collects the inputs whose target turns up. The result holds the paths
 * as the caller wrote them, and the single-file check is the same scan with a list of one.
 */
#include "OpenFileHolders.h"

#include <map>
#include <string>
#include <system_error>

namespace ravelin {

namespace fs = std::filesystem;

std::set<fs::path> heldOpen(const std::vector<fs::path>& files) {
    std::map<fs::path, fs::path> targets;  // what /proc shows → the path asked about
    for (const auto& file : files) {
        std::error_code ec;
        // A relative or symlinked input would never equal a descriptor link, which shows the
        // resolved path.
        fs::path target = fs::weakly_canonical(file, ec);
        if (!ec) targets.emplace(std::move(target), file);
    }
    std::set<fs::path> held;
    if (targets.empty()) return held;
    std::error_code ec;
    // Processes of other users are not readable and cannot be holding our repository's files anyway.
    for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
        const std::string name = proc->path().filename().string();
        // Process folders are all digits: "4711" passes, "self" is skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fdError;
        // With its own error code, a process that exits or is unreadable ends only this inner
        // loop.
        for (fs::directory_iterator fd(proc->path() / "fd", fdError); !fdError && fd != end; fd.increment(fdError)) {
            std::error_code linkError;
            auto link = fs::read_symlink(fd->path(), linkError);
            if (linkError) continue;
            if (auto found = targets.find(link); found != targets.end()) held.insert(found->second);
        }
    }
    return held;
}

bool isOpenByAnyProcess(const fs::path& file) { return !heldOpen({file}).empty(); }

}  // namespace ravelin
