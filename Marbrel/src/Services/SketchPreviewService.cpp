/*
 * Makes preview pictures: sections for a whole diff, or one picture for a single revision. The
 * single picture is looked up among the kept ones first; a miss is thrown as an error, which
 * seize() answers with a render from the fetched document and its info. The result is kept under
 * the name it was looked up by, so a later request can end at the lookup.
 */
#include "marbrel/SketchPreviewService.h"

#include <tuple>

#include <cli/FilePreviewOperation.h>
#include <cli/ToolRetry.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/Condition.h>
#include <fundix/DirectoryContext.h>

#include "marbrel/DiffManager/CacheKeyText.h"
#include "marbrel/DiffManager/DiffManagerError.h"

namespace marbrel {

using fundix::URL;

SketchPreviewService::SketchPreviewService(std::shared_ptr<PreviewServiceContext> context,
                                           std::shared_ptr<const tessel::ApplicationLocator> locator)
    : context(std::move(context)), locator_(std::move(locator)) {}

fundix::ResultOperationPtr<std::vector<tesselcore::PreviewSection>> SketchPreviewService::preview(
    const tessel::DocumentDiff& diff, const tessel::GitProjectInfo& project, const URL& output) const {
    return std::make_shared<DiffPreviewOperation>(diff, project, output, context, locator_);
}

// Path and cache key both go into the name, so a document that changed at the same path gets its
// own picture as soon as its key differs.
std::string SketchPreviewService::cacheName(const tessel::ResolvedFileRevision& revision) {
    return escapeKeyComponent(revision.path().rawValue) + ":" + revision.cacheKey().rawValue + ".png";
}

fundix::ResultOperationPtr<URL> SketchPreviewService::preview(const tessel::ResolvedFileRevision& revision,
                                                              const tessel::GitProjectInfo& project) const {
    auto name = cacheName(revision);
    // Copies for the lambdas, which run later and must not depend on this service still being
    // there.
    auto context = this->context;
    auto locator = locator_;
    auto lookup = fundix::BlockResultOperation<URL>::make("block", [context, name]() -> URL {
        if (auto kept = context->keptURL(name)) return *kept;
        throw DiffManagerError::notCached();
    });
    auto render = [context, locator, name, revision, project](const fundix::Error&) -> fundix::ResultOperationPtr<URL> {
        auto manager = context->diffManager();
        if (!manager) return fundix::ResultOperation<URL>::fail(MissingContextServiceError("diff manager"));
        return fundix::with(manager->get(revision, project), manager->info(revision, project))
            ->then([context, locator, name](const std::tuple<URL, tessel::FileInfo>& input) {
                // The rendering is only a working copy, in a working folder given back once it is kept
                // (or the run has failed).
                auto output = fundix::WorkFolder::make(context, std::get<0>(input));
                return cli::retryOnCorruptedOutput<URL>(std::make_shared<cli::FilePreviewOperation>(
                           std::get<0>(input), std::get<1>(input), output->url(), context, locator))
                    ->thenConvert([context, name, output](const URL& image) {
                        // An empty picture ends the request with an error; if it were kept, it
                        // would answer later lookups.
                        if (!image.isNonEmptyFile()) throw DiffManagerError::notCached();
                        return context->take(image, name);
                    });
            });
    };
    // The condition is named after the picture, so requests for the same revision share it.
    return lookup->seize(render)->adding(fundix::Condition::singleton(fundix::UniqueIdentifier(name)));
}

}  // namespace marbrel
