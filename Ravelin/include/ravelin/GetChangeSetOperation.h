#pragma once
// Every commit from `to` back to the child of `from`, each with the change set its trailers record.

#include <cstdint>
#include <optional>
#include <vector>

#include <fundix/Coding.h>
#include <fundix/SHA.h>
#include <tesselmodel/ExtendedCommit.h>
#include <tesselmodel/FilePathFilter.h>

#include "ravelin/RepoOperationBase.h"

namespace ravelin {

struct ChangeSetArgs {
    std::optional<fundix::SHA> from;     // where the walk stops, not part of the result
    fundix::SHA to;                      // where it starts, the first commit of the result
    tessel::FilePathFilter filter;       // for the change sets computed from diffs
    std::optional<fundix::SHA> exclude;  // hidden with all its ancestors
    std::optional<std::int64_t> limit;   // commits counted before the walk ends
};

// {"from"?, "to", "filter", "exclude"?, "limit"?}; "to" and "filter" are required.
void encodeJson(fundix::Encoder& e, const ChangeSetArgs& args);
ChangeSetArgs decodeJson(const fundix::Decoder& d, fundix::Tag<ChangeSetArgs>);

class GetChangeSetOperation final
    : public ReplicatableRepoOperation<GetChangeSetOperation, std::vector<tessel::ExtendedCommit>> {
public:
    GetChangeSetOperation(GetRepo getRepo, std::string projectId, ChangeSetArgs args);
    GetChangeSetOperation(const GetChangeSetOperation& other) = default;

    const ChangeSetArgs args;

protected:
    std::vector<tessel::ExtendedCommit> executeSync() override;
};

}  // namespace ravelin
