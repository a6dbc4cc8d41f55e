#pragma once
// What the probes learned of each installed sketchtool, for the whole process. An entry stays valid
// while the modification date of its resources folder is unchanged.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include <fundix/Atomic.h>
#include <tesselmodel/FileInfo.h>

#include "cli/SketchLink.h"

namespace cli {

class SketchtoolsCache {
public:
    using Date = std::filesystem::file_time_type;

    static SketchtoolsCache& shared();

    // The stored links of the format version, newest first; stale ones are dropped.
    std::vector<SketchLink> links(const tessel::FileInfo& format);
    // Whether the link's folder still exists with its stored date; a stale link is evicted.
    bool isValid(const SketchLink& link);
    std::vector<SketchLink> validLinks(const std::vector<SketchLink>& links);
    void store(const tessel::FileInfo& info, const SketchLink& link);
    // Every stored link, by format version, each list in stored order.
    std::vector<SketchLink> allLinks() const;
    // The same without repeats.
    std::vector<SketchLink> allLinkSet() const;
    std::map<fundix::URL, tessel::FileInfo> infos() const { return infos_.value(); }
    std::optional<tessel::FileInfo> info(const fundix::URL& key) const;
    // Forgets everything; for tests.
    void clear();

    // The current modification date of a folder; none when it cannot be read.
    static std::optional<Date> modificationDate(const fundix::URL& url);

private:
    fundix::Atomic<std::map<std::int64_t, std::vector<SketchLink>>> urls_;
    fundix::Atomic<std::map<fundix::URL, std::int64_t>> versions_;
    fundix::Atomic<std::map<fundix::URL, Date>> modified_;
    fundix::Atomic<std::map<fundix::URL, tessel::FileInfo>> infos_;
};

}  // namespace cli
