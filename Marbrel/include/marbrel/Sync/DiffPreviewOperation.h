#pragma once
// The picture side of a two-way document diff: both revisions are rendered with the document diff
// tool's "preview" command into "<output>/a" (base) and "<output>/b" (local), each holding
// "previews/<item id>.png", and the diff's summary becomes the sections the sync and merge screens
// show, their items pointing at those images.

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include <cli/CLIContext.h>
#include <fundix/GroupOperation.h>
#include <fundix/URL.h>
#include <tesselcore/Loaders/PreviewSection.h>
#include <tesselmodel/ApplicationLocator.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/Summary.h>

#include "marbrel/DiffContext.h"

namespace marbrel {

// What the diff previews need of the host: its diff service and the tool runner's settings.
class DiffPreviewContext : public DiffContext, public cli::OperationContext {};

class DiffPreviewOperation final : public fundix::GroupOperation<std::vector<tesselcore::PreviewSection>> {
public:
    // Starts nothing. `locator` finds the sketchtool the preview runs use (the default one when none).
    DiffPreviewOperation(tessel::DocumentDiff diff, tessel::GitProjectInfo project, fundix::URL output,
                         std::shared_ptr<DiffPreviewContext> context,
                         std::shared_ptr<const tessel::ApplicationLocator> locator = nullptr);

    const std::shared_ptr<DiffPreviewContext> context;
    const tessel::DocumentDiff diff;
    const tessel::GitProjectInfo project;
    const fundix::URL output;

    // The sections of a summary: one per page (its artboards, layers and symbols, flagged by the page's
    // own change), then one per non-empty kind that lies on no page. An item with an empty id is left
    // out; a deleted item's image is under "<output>/a", any other under "<output>/b". An id that is not
    // one plain file name (it comes from a teammate's document) gets no image URL.
    static std::vector<tesselcore::PreviewSection> sections(const tessel::SummaryInfo& summary, const fundix::URL& output);

protected:
    // Adds the local side's chain (into "b"), then the base side's (into "a"). A diff without the
    // local format or either revision adds none and fails with `DiffManagerError.diffRevisionsNotSet`.
    void execute() override;
    // A child's cancellation is not collected as a failure: it makes the operation end cancelled.
    void aggregateError(const fundix::Error& error, const fundix::OperationPtr& operation) override;
    // The sections; or the refusal of `execute`, the cancellation, or the `CombinedError` of the
    // collected failures, so that no sections point at images that were never written.
    std::vector<tesselcore::PreviewSection> groupFinished() override;

private:
    fundix::OperationPtr sideChain(const tessel::ResolvedFileRevision& revision, const tessel::FileInfo& format,
                                   const fundix::URL& destination) const;

    std::shared_ptr<const tessel::ApplicationLocator> locator_;
    std::optional<fundix::Error> refusal_;
    std::atomic<bool> childCancelled_{false};
};

}  // namespace marbrel
