#include "GenerationCache.h"

#include <time.h>

namespace tesselhost {

namespace generation_cache_detail {

std::int64_t nanoseconds(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

GenerationCache::Key keyOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

}  // namespace generation_cache_detail

using namespace generation_cache_detail;

GenerationCache::GenerationCache(std::chrono::nanoseconds minimumAge) : minimumAge_(minimumAge) {}

const std::optional<std::int64_t>* GenerationCache::Pass::find(std::size_t run, const struct stat& st) {
    if (!known_ || !S_ISREG(st.st_mode)) return nullptr;
    auto found = known_->find(keyOf(st));
    if (found == known_->end() || found->second.ctimeNanoseconds != nanoseconds(st.st_ctim)) return nullptr;
    met_[run].push_back({found->first, found->second, false});
    return &found->second.generation;
}

void GenerationCache::Pass::read(std::size_t run, const struct stat& opened, std::optional<std::int64_t> generation) {
    const std::int64_t ctime = nanoseconds(opened.st_ctim);
    if (!S_ISREG(opened.st_mode) || ctime > oldestKept_) return;
    met_[run].push_back({keyOf(opened), {ctime, generation}, true});
}

GenerationCache::Pass GenerationCache::begin(const std::string& folder, std::size_t asked, std::size_t runs) const {
    Pass pass;
    pass.folder_ = folder;
    pass.asked_ = asked;
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    pass.oldestKept_ = nanoseconds(now) - minimumAge_.count();
    pass.met_.resize(runs);
    std::lock_guard lock(mutex_);
    if (auto it = folders_.find(folder); it != folders_.end()) pass.known_ = it->second.entries;
    return pass;
}

void GenerationCache::end(Pass&& pass) {
    std::size_t met = 0, read = 0;
    for (const auto& run : pass.met_) {
        met += run.size();
        for (const auto& m : run) read += m.read;
    }
    std::lock_guard lock(mutex_);
    Folder& folder = folders_[pass.folder_];
    folder.lastUse = ++uses_;
    const std::size_t held = folder.entries ? folder.entries->size() : 0;
    // A few documents add what they read, unless that would let the folder's entries grow past twice
    // what the last many-document question left (then these replace them, and the next scan of the
    // whole folder reads again).
    if (pass.asked_ <= fewDocuments && folder.entries && held + read <= 2 * folder.replacedWith + fewDocuments) {
        if (read > 0) {
            auto merged = std::make_shared<Map>(*folder.entries);
            for (const auto& run : pass.met_)
                for (const auto& m : run)
                    if (m.read) (*merged)[m.key] = m.entry;
            folder.entries = std::move(merged);
        }
    } else if (read == 0 && folder.entries && met == held && pass.known_ == folder.entries) {
        // Every entry answered and nothing was read: the folder keeps the entries it has (a pass
        // that met one entry twice and missed another leaves that one, which stays sound: an entry
        // only ever answers for its inode's unchanged status).
        folder.replacedWith = held;
    } else {
        auto replaced = std::make_shared<Map>();
        replaced->reserve(met);
        for (const auto& run : pass.met_)
            for (const auto& m : run) (*replaced)[m.key] = m.entry;
        folder.replacedWith = replaced->size();
        folder.entries = std::move(replaced);
    }
    if (folder.entries->empty()) folders_.erase(pass.folder_);
    if (folders_.size() > maxFolders) {
        auto oldest = folders_.begin();
        for (auto it = folders_.begin(); it != folders_.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        folders_.erase(oldest);
    }
}

std::size_t GenerationCache::size(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    auto it = folders_.find(folder);
    return it == folders_.end() || !it->second.entries ? 0 : it->second.entries->size();
}

}  // namespace tesselhost
