#pragma once
// The per-file state caches of the shared state record: diff and conflict states by pair of
// revisions, format information by revision, and the loads under way per file.
//
// The diff-state results and the format information are held in their JSON form until their records
// exist in this library; their round trip is exact.

#include <map>

#include <fundix/Cache.h>
#include <fundix/Coding.h>

#include "tesselmodel/CacheKeys.h"
#include "tesselmodel/ConflictState.h"
#include "tesselmodel/Identifier.h"

namespace tessel {

struct FileStateModel {
    fundix::Cache<DiffStateCacheKey, fundix::Json> diffStateCache;
    fundix::Cache<DiffStateCacheKey, ConflictState> conflictStateCache;
    std::map<FileId, DiffStateCacheKey> loadingDiffs;  // never coded
    fundix::Cache<ResolvedFileRevisionKey, fundix::Json> fileInfoCache;
    std::map<FileId, ResolvedFileRevisionKey> loadingInfos;  // never coded
};

// The three caches, each always written and required on reading; the maps start empty.
void encodeJson(fundix::Encoder& e, const FileStateModel& model);
FileStateModel decodeJson(const fundix::Decoder& d, fundix::Tag<FileStateModel>);

}  // namespace tessel
