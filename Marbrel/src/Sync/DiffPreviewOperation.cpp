/*
 * Renders the pictures of both sides of a document diff into one output folder and returns the
 * sections that point at them. execute() checks what the rendering needs and adds one chain per
 * side: fetch the document, run the preview tool, move the pictures into place. The sections are
 * built from the diff's summary when the group has finished, not from the files found, so the
 * folder names used for the sides here and in previewSection() must agree. Refusals and cancelled
 * children are remembered in fields and turned into errors in groupFinished().
 */
#include "marbrel/Sync/DiffPreviewOperation.h"

#include <fundix/ContainedPath.h>
#include <fundix/DirectoryContext.h>
#include <fundix/MoveOperation.h>
#include <cli/ProcessPreviewOperation.h>
#include <cli/ToolRetry.h>

#include "marbrel/DiffManager/DiffManagerError.h"

namespace marbrel {

using fundix::URL;
using tesselcore::PreviewItem;
using tesselcore::PreviewSection;
using tessel::SummaryItem;

namespace {

// Summary ids come from a teammate's document: only a plain file name may become an image's name.
bool isPlainFileName(const std::string& id) { return id.find('/') == std::string::npos && fundix::isContainedPath(id); }

// The image address is worked out from the item alone: an added item "X1" points to
// b/previews/X1.png under the output, a deleted one to a/previews/X1.png. An item whose id is no
// plain file name is still listed, but without an address.
PreviewSection previewSection(std::string title, const std::vector<SummaryItem>& items,
                              std::optional<SummaryItem::Action> change, const URL& output) {
    PreviewSection section;
    section.title = std::move(title);
    // An absent change compares unequal to each action, so sections without one, such as the
    // non-paged kinds, have all three flags false.
    section.isAdded = change == SummaryItem::Action::added;
    section.isDeleted = change == SummaryItem::Action::deleted;
    section.isModified = change == SummaryItem::Action::modified;
    for (const auto& item : items) {
        if (item.id.empty()) continue;
        auto action = item.action();
        std::optional<URL> imageUrl;
        if (isPlainFileName(item.id)) {
            // A deleted item exists only in the base revision.
            imageUrl = output.appendingPathComponent(action == SummaryItem::Action::deleted ? "a" : "b", true)
                           .appendingPathComponent("previews", true)
                           .appendingPathComponent(item.id + ".png");
        }
        // An item without a frame keeps the size 0 by 0.
        double width = 0, height = 0;
        if (item.frame) {
            auto size = item.frame->size();
            width = size.width;
            height = size.height;
        }
        std::optional<tesselcore::PreviewItemColor> background;
        if (item.background)
            background = tesselcore::PreviewItemColor{item.background->red, item.background->green, item.background->blue, item.background->alpha};
        PreviewItem preview(item.id, item.name, std::move(imageUrl), tesselcore::PreviewImage::loading(), action == SummaryItem::Action::added,
                            action == SummaryItem::Action::deleted, action == SummaryItem::Action::modified, width, height,
                            std::move(background));
        section.items.push_back(std::move(preview));
    }
    return section;
}

}  // namespace

DiffPreviewOperation::DiffPreviewOperation(tessel::DocumentDiff diff, tessel::GitProjectInfo project, URL output,
                                           std::shared_ptr<DiffPreviewContext> context,
                                           std::shared_ptr<const tessel::ApplicationLocator> locator)
    : context(std::move(context)), diff(std::move(diff)), project(std::move(project)), output(std::move(output)),
      locator_(std::move(locator)) {}

// Pages come first, in the summary's order, and a page gets its section even when it has no items.
// The other kinds follow in the order of nonPaged, and there an empty kind is left out.
std::vector<PreviewSection> DiffPreviewOperation::sections(const tessel::SummaryInfo& summary, const URL& output) {
    using Kind = tessel::SummaryInfo::ItemType;
    std::vector<PreviewSection> result;
    if (auto pages = summary.items.find(Kind::pages); pages != summary.items.end())
        for (const auto& page : pages->second)
            result.push_back(previewSection(page.name, summary.itemsOnPage(page.id), page.action(), output));
    for (auto kind : tessel::SummaryInfo::nonPaged) {
        auto items = summary.items.find(kind);
        if (items == summary.items.end() || items->second.empty()) continue;
        result.push_back(previewSection(std::string(tessel::title(kind)), items->second, std::nullopt, output));
    }
    return result;
}

void DiffPreviewOperation::execute() {
    auto localFormat = diff->local.info();
    auto baseRevision = diff->base.revision();
    auto localRevision = diff->local.revision();
    // Without them nothing can be rendered, and sections would point at images that never exist.
    if (!localFormat || !baseRevision || !localRevision) {
        // Kept rather than thrown: groupFinished() raises it before it looks at anything else.
        refusal_ = DiffManagerError::diffRevisionsNotSet();
        return;
    }
    if (!context->diffManager()) {
        refusal_ = MissingContextServiceError("diff manager");
        return;
    }
    GroupOperation::execute();
    // The pairs hold references to the local copies above, which therefore have to outlive the
    // loop. The folder letters are the ones previewSection() puts into the image addresses.
    const std::pair<const tessel::ResolvedFileRevision&, const char*> sides[] = {{*localRevision, "b"}, {*baseRevision, "a"}};
    for (const auto& [revision, folder] : sides) {
        try {
            add(sideChain(revision, *localFormat, output.appendingPathComponent(folder, true)));
        } catch (const fundix::RunError&) {
            // The group has already ended (cancelled): that side renders nothing.
        }
    }
}

// Expects a context with a diff manager, which execute() checks before the first call. The lambdas
// work on copies of the context, the locator and the summary, so they do not reach back into this
// operation.
fundix::OperationPtr DiffPreviewOperation::sideChain(const tessel::ResolvedFileRevision& revision,
                                                     const tessel::FileInfo& format, const URL& destination) const {
    auto context = this->context;
    auto locator = locator_;
    auto summary = diff->localSummaryUrl;
    // Both sides are rendered from documents in the local side's format, each with the diff's summary
    // naming the items.
    return context->diffManager()
        ->get(revision, project, format)
        ->then([context, locator, format, summary, destination](const URL& file) {
            // The pictures are moved out of their working folder, which is given back after that (or
            // after a failed run, which moves nothing).
            auto output = fundix::WorkFolder::make(context);
            return cli::retryOnCorruptedOutput<URL>(std::make_shared<cli::ProcessPreviewOperation>(
                       file, std::nullopt, std::nullopt, format, summary, std::nullopt, std::nullopt, false, output->url(),
                       context, locator))
                ->then([context, destination, output](const URL& folder) {
                    // The replacement policy lets a second run into the same output folder take
                    // the place of the earlier pictures.
                    return std::make_shared<fundix::MoveOperation>(folder, destination, fundix::ReplacementPolicy::always(),
                                                                   context);
                });
        })
        ->removeType();
}

void DiffPreviewOperation::aggregateError(const fundix::Error& error, const fundix::OperationPtr& operation) {
    // A cancelled child is noted by a flag instead of an error, so that a real failure of the
    // other side is what the caller gets to see.
    if (fundix::isCancellation(error)) {
        childCancelled_ = true;
        return;
    }
    GroupOperation::aggregateError(error, operation);
}

std::vector<PreviewSection> DiffPreviewOperation::groupFinished() {
    // The order decides which error wins. If one side fails and the other is cancelled, the
    // aggregated errors hold the failure and are thrown before childCancelled_ is looked at. With
    // a cancelled side and no other error the flag still ends the operation; without it, sections
    // would be returned whose pictures were not made.
    if (refusal_) refusal_->raise();
    if (isCancelled()) throw fundix::RunError::cancelled();
    if (auto errors = aggregatedErrors(); !errors.empty()) throw fundix::CombinedError(std::move(errors));
    if (childCancelled_) throw fundix::RunError::cancelled();
    return sections(diff->summary.summary, output);
}

}  // namespace marbrel
