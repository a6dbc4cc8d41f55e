#pragma once
// The host's service for work on design documents. Every call only builds an operation and returns it
// unstarted: the caller attaches its handlers, binds it to its cancellation and enqueues it. A
// cancelled operation fails with the cancellation value of `fundix::RunError`.

#include <memory>
#include <optional>

#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <tesselmodel/CacheKeys.h>
#include <tesselmodel/ConflictState.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/FilePointers.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/ResolvedFileRevision.h>
#include <tesselmodel/SelectionModel.h>

namespace tesselcore {

class TC_DiffManagerProtocol {
public:
    virtual ~TC_DiffManagerProtocol() = default;

    // The document's format description (callers pass a local revision).
    virtual fundix::ResultOperationPtr<tessel::FileInfo> info(const tessel::ResolvedFileRevision& revision,
                                                              const tessel::GitProjectInfo& project) const = 0;
    // Whether `to` differs from the repository revision `from` at all.
    virtual fundix::ResultOperationPtr<tessel::FileDiffState> fastDiff(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to,
                                                                       const tessel::GitProjectInfo& project) const = 0;
    // Whether the document on disk `local`, which has no revision of its own, is the repository
    // revision `revision` (its files compared with the revision's where they can be, else the quick
    // comparison).
    virtual fundix::ResultOperationPtr<tessel::FileDiffState> documentHoldsRevision(const tessel::RepoFilePtr& revision,
                                                                                    const fundix::LocalFilePtr& local,
                                                                                    const tessel::GitProjectInfo& project) const {
        return fastDiff(revision, tessel::ResolvedFileRevision::local(local), project);
    }
    // The two-way diff from the repository revision `from` to `to`.
    virtual fundix::ResultOperationPtr<tessel::DocumentDiff> diff(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to,
                                                                  const tessel::GitProjectInfo& project, tessel::DiffPriority priority) const = 0;
    // The three-way diff of `local` and `remote` against their common `base`.
    virtual fundix::ResultOperationPtr<tessel::DocumentDiff> diff(const tessel::RepoFilePtr& base, const tessel::ResolvedFileRevision& local,
                                                                  const tessel::RepoFilePtr& remote, const tessel::GitProjectInfo& project,
                                                                  tessel::DiffPriority priority) const = 0;
    // A document applying the selected changes of the diff (all of them without a selection) to the
    // local document.
    virtual fundix::ResultOperationPtr<fundix::URL> merge(const tessel::DocumentDiff& diff, const std::optional<tessel::SelectionModel>& selection,
                                                          const tessel::GitProjectInfo& project) const = 0;
    // The document migrated to the current format.
    virtual fundix::ResultOperationPtr<fundix::URL> migrate(const fundix::URL& url) const = 0;
    // The document repaired.
    virtual fundix::ResultOperationPtr<fundix::URL> restore(const fundix::URL& url) const = 0;
};

// Shared by the holders and every job they start.
using DiffManagerPtr = std::shared_ptr<const TC_DiffManagerProtocol>;

}  // namespace tesselcore
