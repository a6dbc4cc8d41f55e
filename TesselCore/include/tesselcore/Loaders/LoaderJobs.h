#pragma once
// The job records of the background loaders: one entry per file whose load is in flight. An entry is
// the cancel action of that load and also its identity, so that a result ends only the load that sent
// it (a late result of a replaced load must not forget the newer one).

#include <map>
#include <memory>
#include <string_view>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/DelayedCancellation.h>
#include <tesselmodel/Identifier.h>

namespace tesselcore {

// One load in flight: calling it cancels the load's token. Copies are the same job.
class LoaderJob {
public:
    // A job with a fresh token, not cancelled.
    static LoaderJob make();

    void operator()() const;
    const std::shared_ptr<fundix::DelayedCancellation>& token() const { return token_; }
    bool isCancelled() const;

    // The same job: the same token.
    friend bool operator==(const LoaderJob& a, const LoaderJob& b) { return a.token_ == b.token_; }

private:
    explicit LoaderJob(std::shared_ptr<fundix::DelayedCancellation> token) : token_(std::move(token)) {}
    std::shared_ptr<fundix::DelayedCancellation> token_;
};

using LoaderJobTable = std::map<tessel::FileId, LoaderJob>;

// A loader's record. `Kind` only keeps the records of different loaders distinct types.
template <class Kind>
struct LoaderJobRecord {
    LoaderJobTable running;

    enum class CodingKeys { running };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("running"); }

    static LoaderJobRecord empty() { return {}; }

    // Records are equal when the same files have loads in flight: the jobs themselves are identities,
    // not values, and a state comparison asks what is loading.
    friend bool operator==(const LoaderJobRecord& a, const LoaderJobRecord& b) {
        if (a.running.size() != b.running.size()) return false;
        auto i = b.running.begin();
        for (const auto& [id, job] : a.running)
            if (!(id == (i++)->first)) return false;
        return true;
    }
};

namespace detail {
void encodeRunningJobs(fundix::Encoder& e, std::string_view key, const LoaderJobTable& running);
}  // namespace detail

// Without the thread's "EncodingFullState" flag: {}. With it: {"running": [file ids]}, in the table's
// order. Decoding reads nothing and never fails: loads in flight never survive a decoding.
template <class Kind>
void encodeJson(fundix::Encoder& e, const LoaderJobRecord<Kind>& record) {
    detail::encodeRunningJobs(e, fundix::stringValue(LoaderJobRecord<Kind>::CodingKeys::running), record.running);
}
template <class Kind>
LoaderJobRecord<Kind> decodeJson(const fundix::Decoder&, fundix::Tag<LoaderJobRecord<Kind>>) {
    return {};
}

struct DiffJobs;
struct ThreeWayDiffJobs;
struct FileInfoJobs;
struct FastDiffJobs;
struct PreviewJobs;
struct CheckmarksJobs;

using DiffModel = LoaderJobRecord<DiffJobs>;
using ThreeWayDiffModel = LoaderJobRecord<ThreeWayDiffJobs>;
using FileInfoState = LoaderJobRecord<FileInfoJobs>;
using FastDiffModel = LoaderJobRecord<FastDiffJobs>;
using PreviewModel = LoaderJobRecord<PreviewJobs>;
using CheckmarksModel = LoaderJobRecord<CheckmarksJobs>;

}  // namespace tesselcore
