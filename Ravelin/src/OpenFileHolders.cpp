#include "OpenFileHolders.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace ravelin {

namespace {

namespace fs = std::filesystem;

bool holdsOpen(const fs::path& processDir, const fs::path& target) {
    std::error_code ec;
    for (fs::directory_iterator it(processDir / "fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        auto link = fs::read_symlink(it->path(), linkError);
        if (!linkError && link == target) return true;
    }
    return false;
}

// Parent of each visible process, from /proc/<pid>/stat ("pid (comm) state ppid ...").
std::multimap<pid_t, pid_t> childrenByParent() {
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(it->path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
        children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

}  // namespace

bool isOpenByThisProcessTree(const fs::path& file) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(file, ec);
    if (ec) return false;
    if (holdsOpen("/proc/self", target)) return true;
    auto children = childrenByParent();
    std::vector<pid_t> pending{::getpid()};
    while (!pending.empty()) {
        pid_t parent = pending.back();
        pending.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (holdsOpen("/proc/" + std::to_string(it->second), target)) return true;
            pending.push_back(it->second);
        }
    }
    return false;
}

}  // namespace ravelin
