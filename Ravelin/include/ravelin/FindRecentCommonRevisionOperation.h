#pragma once
// The most recent place where the histories of two remote-tracking branches meet: a join between a
// commit of the first branch's history and a commit of the second branch's walk (`merge`), or the
// commit at which the second walk enters the first history (`created`).

#include <optional>
#include <string>
#include <variant>

#include <fundix/SHA.h>

#include "ravelin/RepoOperationBase.h"

namespace ravelin {

// Which joins count.
enum class RecentCommitOptions { updatesOnly, mergesOnly, updatesAndMerges };

struct RecentCommonRevisionResult {
    enum class Kind { merge, created };
    Kind kind;
    fundix::SHA first;                  // merge: the first branch's side; created: the commit
    std::optional<fundix::SHA> second;  // merge: the second branch's side

    static RecentCommonRevisionResult merge(fundix::SHA first, fundix::SHA second) {
        return {Kind::merge, std::move(first), std::move(second)};
    }
    static RecentCommonRevisionResult created(fundix::SHA commit) { return {Kind::created, std::move(commit), std::nullopt}; }
    friend bool operator==(const RecentCommonRevisionResult&, const RecentCommonRevisionResult&) = default;
};

std::string describe(const RecentCommonRevisionResult& result);

class FindRecentCommonRevisionOperation final
    : public ReplicatableRepoOperation<FindRecentCommonRevisionOperation, std::optional<RecentCommonRevisionResult>> {
public:
    FindRecentCommonRevisionOperation(GetRepo getRepo, std::string projectId, std::string firstBranch,
                                      std::string secondBranch, RecentCommitOptions options);
    FindRecentCommonRevisionOperation(const FindRecentCommonRevisionOperation& other) = default;

    const std::string firstBranch;
    const std::string secondBranch;
    const RecentCommitOptions options;

protected:
    std::optional<RecentCommonRevisionResult> executeSync() override;
};

}  // namespace ravelin
