#include "cli/ProcessPreviewOperation.h"

#include <filesystem>

#include <fundix/Assert.h>
#include <fundix/Dependency.h>
#include <fundix/FileError.h>

#include "ToolOutput.h"
#include "cli/SketchtoolOperations.h"

namespace cli {

namespace fs = std::filesystem;
using fundix::URL;

ProcessPreviewOperation::ProcessPreviewOperation(URL url, std::optional<std::string> id, std::optional<std::string> revision,
                                                 tessel::FileInfo fileInfo, URL localSummaryUrl,
                                                 std::optional<URL> remoteSummaryUrl, std::optional<URL> outputSummaryUrl,
                                                 bool noPreviews, std::optional<URL> output, ContextPtr context,
                                                 std::shared_ptr<const tessel::ApplicationLocator> locator)
    : RunTaskOperationBase(context->diffToolPath(), {}, std::nullopt, {}, {}, std::nullopt, std::nullopt,
                           context->watchdog(), QualityOfService::defaultClass, true),
      context(context), url(url), originalURL(url), id(std::move(id)), revision(std::move(revision)),
      fileInfo(std::move(fileInfo)), localSummaryUrl(std::move(localSummaryUrl)),
      remoteSummaryUrl(std::move(remoteSummaryUrl)), outputSummaryUrl(std::move(outputSummaryUrl)),
      outputUrl(output ? *output : context->directory(std::nullopt)), noPreviews(noPreviews), locator(std::move(locator)) {
    descr = "ProcessPreviewOperation";
    reportOnFailure(context);
    logger = context->logger();

    auto kind = fundix::fileExists(url);
    if (kind == fundix::FileExistence::none) {
        // Nothing to prepare for: the operation fails when it starts.
        documentMissing_ = true;
        return;
    }
    if (kind == fundix::FileExistence::other) {
        auto packed = detail::packingOperation(context, url);
        addCondition(std::make_shared<fundix::InjectDependency<ProcessPreviewOperation, URL, URL>>(
            packed.packing, &ProcessPreviewOperation::url));
        packedFolder_ = std::move(packed.folder);
        shouldCleanupTemporaryDocumentAfterwards_ = true;
    }
    auto lookup = std::make_shared<GetSketchtoolWithFormatVersionOperation>(
        detail::sketchtoolBundles(this->fileInfo.app), this->fileInfo, this->fileInfo, context->sketchtoolLibPath(),
        this->locator);
    addCondition(std::make_shared<fundix::TransformDependency<ProcessPreviewOperation, std::optional<URL>, ChosenSketchtool>>(
        lookup, &ProcessPreviewOperation::sketchtoolUrl,
        [](const ChosenSketchtool& chosen) { return std::optional<URL>(chosen.first.sketchtoolURL()); }));
}

std::vector<fundix::ConditionPtr> ProcessPreviewOperation::conditions() const { return detail::readingRunConditions(); }

void ProcessPreviewOperation::execute() {
    if (documentMissing_) {
        FUNDIX_ASSERT(false, "Expected a file to render previews for at " + originalURL.path());
        return reject(fundix::FileError::fileNotFound(originalURL));
    }
    if (!sketchtoolUrl) return reject(fundix::RunError::requirementNotSet("sketchtoolUrl", __FILE__, __LINE__));
    args = {"preview",       "--file",      url.path(),          "--output",           outputUrl.path(),
            "--sketchtool", sketchtoolUrl->path(), "--summary-file", localSummaryUrl.path()};
    if (revision) args.push_back("--revision=" + *revision);
    if (outputSummaryUrl) args.push_back("--preview-summary=" + outputSummaryUrl->path());
    if (remoteSummaryUrl) args.push_back(remoteSummaryUrl->path());
    if (id) args.push_back("--id=" + *id);
    if (noPreviews) args.push_back("--no-previews");
    if (detail::wantsVerbose(context->logger())) args.push_back("--verbose");
    reportFiles = {{"document", url}, {"local.summary.json", localSummaryUrl}};
    if (remoteSummaryUrl) reportFiles.emplace("remote.summary.json", *remoteSummaryUrl);
    fileNames = {url.lastPathComponent()};
    RunTaskOperationBase::execute();
}

URL ProcessPreviewOperation::processOutput(Bytes) {
    if (!id) {
        detail::requireOutput(outputUrl);
        return outputUrl;
    }
    // The layer id comes from the document: its picture must stay inside the output folder.
    auto picture = URL::inFolder(outputUrl, *id + ".png");
    detail::requireOutput(picture);
    return picture;
}

void ProcessPreviewOperation::didFinish(const fundix::OperationResult<URL>&) {
    if (!shouldCleanupTemporaryDocumentAfterwards_) return;
    // Only the packed copy goes; when packing failed, `url` is still the user's own document.
    if (url != originalURL) {
        std::error_code ec;
        fs::remove(url.path(), ec);
    }
    packedFolder_.reset();
}

fundix::OperationPtr ProcessPreviewOperation::replicateBase() const {
    return std::make_shared<ProcessPreviewOperation>(originalURL, id, revision, fileInfo, localSummaryUrl, remoteSummaryUrl,
                                                     outputSummaryUrl, noPreviews, outputUrl, context, locator);
}

}  // namespace cli
