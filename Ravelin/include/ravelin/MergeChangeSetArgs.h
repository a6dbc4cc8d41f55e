#pragma once
// The arguments of one merge change-set request: the commit whose changes come in, the commit they
// go into, the paths that count and the identities the target already knows.

#include <map>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/FilePath.h>
#include <tesselmodel/CommitLink.h>
#include <tesselmodel/FilePathFilter.h>
#include <tesselmodel/Identifier.h>

namespace ravelin {

struct MergeChangeSetArgs {
    tessel::CommitLink source;
    tessel::CommitLink target;
    tessel::FilePathFilter filter;
    std::map<fundix::FilePath, tessel::FileId> targetFiles;
};

// The JSON keys, in field order.
enum class MergeChangeSetArgsKey { source, target, filter, targetFiles };
constexpr auto caseTexts(MergeChangeSetArgsKey) { return fundix::texts("source", "target", "filter", "targetFiles"); }

// "source", "target", "filter", "targetFiles" (a flat array alternating path and file id), each
// always written and required when read.
void encodeJson(fundix::Encoder& e, const MergeChangeSetArgs& args);
MergeChangeSetArgs decodeJson(const fundix::Decoder& d, fundix::Tag<MergeChangeSetArgs>);

}  // namespace ravelin
