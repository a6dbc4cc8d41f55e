#pragma once
// The application layer's preview service: the previews of a document diff (see
// `DiffPreviewOperation`), and one image of a whole document at one revision, kept in the disk cache
// so that a revision is rendered once. Every call gives an operation that has not been started.

#include <memory>
#include <string>
#include <vector>

#include <fundix/DiskCacheContext.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <tesselcore/Loaders/PreviewReducer.h>
#include <tesselmodel/ApplicationLocator.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/ResolvedFileRevision.h>

#include "marbrel/Sync/DiffPreviewOperation.h"

namespace marbrel {

// The diff previews' needs and the disk cache.
class PreviewServiceContext : public DiffPreviewContext, public fundix::DiskCacheContext {};

class SketchPreviewService final : public tesselcore::TC_PreviewServiceProtocol {
public:
    // `locator` finds the sketchtool of the preview runs (the default one when none).
    explicit SketchPreviewService(std::shared_ptr<PreviewServiceContext> context,
                                  std::shared_ptr<const tessel::ApplicationLocator> locator = nullptr);

    const std::shared_ptr<PreviewServiceContext> context;

    // A `DiffPreviewOperation` writing under `output`.
    fundix::ResultOperationPtr<std::vector<tesselcore::PreviewSection>> preview(const tessel::DocumentDiff& diff,
                                                                                const tessel::GitProjectInfo& project,
                                                                                const fundix::URL& output) const override;
    // The disk cache's image of the document at the revision, rendered and kept there on a miss. One
    // operation at a time works on one revision (a singleton condition on its cache name). An empty or
    // missing rendered image fails with `DiffManagerError.notCached` and keeps nothing.
    fundix::ResultOperationPtr<fundix::URL> preview(const tessel::ResolvedFileRevision& revision,
                                                    const tessel::GitProjectInfo& project) const;

    // "<path>:<revision key>.png", the path (from the repository) escaped as a key component so that
    // the first ":" always ends it.
    static std::string cacheName(const tessel::ResolvedFileRevision& revision);

private:
    std::shared_ptr<const tessel::ApplicationLocator> locator_;
};

}  // namespace marbrel
