#pragma once
// The per-file state caches of the shared state record: diff and conflict states by pair of
// revisions, format information by revision, the loads under way per file, and the decided state of
// every followed file.

#include <map>
#include <set>

#include <fundix/Cache.h>
#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>

#include "tesselmodel/CacheKeys.h"
#include "tesselmodel/ConflictState.h"
#include "tesselmodel/DiffError.h"
#include "tesselmodel/FileInfo.h"
#include "tesselmodel/FileState.h"
#include "tesselmodel/FileStateError.h"
#include "tesselmodel/Identifier.h"
#include "tesselmodel/Loadable.h"
#include "tesselmodel/Result.h"

namespace tesselcore {
struct FileStateAction;
}

namespace tessel {

using FileDiffResult = Result<FileDiffState, DiffError>;
using FileStateLoadable = Loadable<FileState, FileStateError>;

// The one summarised state of a file whatever its load: `processing` while it loads, `problem` after
// any failure, else the state's own reduction.
ReducedFileState reduced(const FileStateLoadable& state);

struct FileStateModel {
    // A store of the model dispatches the file-state reducer's actions.
    using DefaultAction = tesselcore::FileStateAction;
    // The coded fields; the others have no key.
    enum class CodingKeys { diffStateCache, conflictStateCache, fileInfoCache };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::texts("diffStateCache", "conflictStateCache", "fileInfoCache");
    }

    fundix::Cache<DiffStateCacheKey, FileDiffResult> diffStateCache;
    fundix::Cache<DiffStateCacheKey, ConflictState> conflictStateCache;
    std::map<FileId, DiffStateCacheKey> loadingDiffs;  // never coded
    fundix::Cache<ResolvedFileRevisionKey, FileInfo> fileInfoCache;
    std::map<FileId, ResolvedFileRevisionKey> loadingInfos;  // never coded
    std::map<FileId, FileStateLoadable> fileStates;          // never coded
    // Diff keys whose cached version mismatch was looked into once (asked again, or found without a
    // newer application): a second identical failure is the file's error, never another load.
    std::set<DiffStateCacheKey> versionMismatchChecked;  // never coded
};

// The three caches, each always written and required on reading; the maps start empty.
void encodeJson(fundix::Encoder& e, const FileStateModel& model);
FileStateModel decodeJson(const fundix::Decoder& d, fundix::Tag<FileStateModel>);

}  // namespace tessel
