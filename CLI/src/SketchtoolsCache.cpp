#include "cli/SketchtoolsCache.h"

#include <algorithm>

namespace cli {

namespace fs = std::filesystem;
using tessel::FileInfo;

SketchtoolsCache& SketchtoolsCache::shared() {
    static auto* cache = new SketchtoolsCache();
    return *cache;
}

std::optional<SketchtoolsCache::Date> SketchtoolsCache::modificationDate(const fundix::URL& url) {
    std::error_code ec;
    auto date = fs::last_write_time(url.path(), ec);
    if (ec) return std::nullopt;
    return date;
}

std::vector<SketchLink> SketchtoolsCache::links(const FileInfo& format) {
    auto list = urls_.reading([&](const auto& urls) {
        auto it = urls.find(format.version);
        return it == urls.end() ? std::vector<SketchLink>{} : it->second;
    });
    if (list.empty()) return {};
    auto modified = modified_.value();
    std::vector<SketchLink> answer;
    std::vector<fundix::URL> stale;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        auto stored = modified.find(it->key());
        auto current = modificationDate(it->key());
        if (stored != modified.end() && current && *current == stored->second)
            answer.push_back(*it);
        else
            stale.push_back(it->key());
    }
    // Only the stale entries go: results that probes stored meanwhile stay.
    if (!stale.empty()) {
        auto isStale = [&](const fundix::URL& key) { return std::find(stale.begin(), stale.end(), key) != stale.end(); };
        urls_.mutating([&](auto& urls) {
            auto it = urls.find(format.version);
            if (it == urls.end()) return;
            std::erase_if(it->second, [&](const SketchLink& link) { return isStale(link.key()); });
        });
        modified_.mutating([&](auto& map) {
            for (const auto& key : stale) map.erase(key);
        });
        versions_.mutating([&](auto& map) {
            for (const auto& key : stale) map.erase(key);
        });
    }
    return answer;
}

bool SketchtoolsCache::isValid(const SketchLink& link) {
    const auto& key = link.key();
    std::error_code ec;
    auto current = modificationDate(key);
    bool exists = fs::is_directory(key.path(), ec);
    auto stored = modified_.reading([&](const auto& map) -> std::optional<Date> {
        auto it = map.find(key);
        return it == map.end() ? std::nullopt : std::optional<Date>(it->second);
    });
    if (exists && stored && current && *stored == *current) return true;

    auto version = versions_.reading([&](const auto& map) -> std::optional<std::int64_t> {
        auto it = map.find(key);
        return it == map.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
    });
    if (!version) return false;
    urls_.mutating([&](auto& urls) {
        auto it = urls.find(*version);
        if (it == urls.end()) return;
        auto& list = it->second;
        auto at = std::find_if(list.begin(), list.end(), [&](const SketchLink& l) { return l.key() == key; });
        if (at != list.end()) list.erase(at);
    });
    modified_.mutating([&](auto& map) { map.erase(key); });
    versions_.mutating([&](auto& map) { map.erase(key); });
    infos_.mutating([&](auto& map) { map.erase(key); });
    return false;
}

std::vector<SketchLink> SketchtoolsCache::validLinks(const std::vector<SketchLink>& links) {
    std::vector<SketchLink> valid;
    for (const auto& link : links)
        if (isValid(link)) valid.push_back(link);
    return valid;
}

void SketchtoolsCache::store(const FileInfo& info, const SketchLink& link) {
    const auto& key = link.key();
    versions_.mutating([&](auto& map) { map.insert_or_assign(key, info.version); });
    infos_.mutating([&](auto& map) { map.insert_or_assign(key, info); });
    auto date = modificationDate(key).value_or(Date::min());
    modified_.mutating([&](auto& map) { map.insert_or_assign(key, date); });
    urls_.mutating([&](auto& urls) { urls[info.version].push_back(link); });
}

std::vector<SketchLink> SketchtoolsCache::allLinks() const {
    return urls_.reading([](const auto& urls) {
        std::vector<SketchLink> all;
        for (const auto& [version, list] : urls) all.insert(all.end(), list.begin(), list.end());
        return all;
    });
}

std::vector<SketchLink> SketchtoolsCache::allLinkSet() const {
    std::vector<SketchLink> unique;
    for (auto& link : allLinks())
        if (std::find(unique.begin(), unique.end(), link) == unique.end()) unique.push_back(std::move(link));
    return unique;
}

std::optional<FileInfo> SketchtoolsCache::info(const fundix::URL& key) const {
    return infos_.reading([&](const auto& map) -> std::optional<FileInfo> {
        auto it = map.find(key);
        return it == map.end() ? std::nullopt : std::optional<FileInfo>(it->second);
    });
}

void SketchtoolsCache::clear() {
    urls_.setValue({});
    versions_.setValue({});
    modified_.setValue({});
    infos_.setValue({});
}

}  // namespace cli
