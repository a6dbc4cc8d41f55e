#include "cli/FilePreviewOperation.h"

#include <filesystem>

#include <fundix/Assert.h>
#include <fundix/Dependency.h>
#include <fundix/FileError.h>
#include <fundix/UUID.h>

#include "ToolOutput.h"
#include "cli/SketchtoolOperations.h"

namespace cli {

namespace fs = std::filesystem;
using fundix::URL;

FilePreviewOperation::FilePreviewOperation(URL url, tessel::FileInfo fileInfo, std::optional<URL> output,
                                           ContextPtr context, std::shared_ptr<const tessel::ApplicationLocator> locator)
    : RunTaskOperationBase("", {}, std::nullopt, {}, {}, std::nullopt, std::nullopt, context->watchdog(),
                           QualityOfService::defaultClass, true),
      context(context), url(url), locator(std::move(locator)), originalURL_(url), fileInfo_(std::move(fileInfo)),
      output_(output ? *output : context->directory(url)), previewFilename_(fundix::UUID::make().uuidString + ".png") {
    descr = "FilePreviewOperation";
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
        addCondition(std::make_shared<fundix::InjectDependency<FilePreviewOperation, URL, URL>>(
            packed.packing, &FilePreviewOperation::url));
        packedFolder_ = std::move(packed.folder);
    }
    auto lookup = std::make_shared<GetSketchtoolWithFormatVersionOperation>(
        detail::sketchtoolBundles(fileInfo_.app), fileInfo_, fileInfo_, context->sketchtoolLibPath(), this->locator);
    addCondition(std::make_shared<fundix::TransformDependency<RunTaskCore, std::string, ChosenSketchtool>>(
        lookup, &RunTaskCore::cmd, [](const ChosenSketchtool& chosen) { return chosen.first.sketchtoolURL().path(); }));
}

std::vector<fundix::ConditionPtr> FilePreviewOperation::conditions() const { return detail::readingRunConditions(); }

void FilePreviewOperation::execute() {
    if (documentMissing_) {
        FUNDIX_ASSERT(false, "Expected a file to render previews for at " + originalURL_.path());
        return reject(fundix::FileError::fileNotFound(originalURL_));
    }
    args = {"export",
            "preview",
            url.path(),
            "--max-sime=" + std::to_string(maxSize_),
            "--output=" + output_.path(),
            "--filename=" + previewFilename_};
    std::error_code ec;
    if (fs::is_directory(url.path(), ec)) args.emplace_back("--no-deflate=YES");
    reportFiles = {{"document", url}};
    fileNames = {url.lastPathComponent()};
    RunTaskOperationBase::execute();
}

URL FilePreviewOperation::processOutput(Bytes) {
    auto image = output_.appendingPathComponent(previewFilename_);
    detail::requireOutput(image);
    return image;
}

fundix::OperationPtr FilePreviewOperation::replicateBase() const {
    auto replica = std::make_shared<FilePreviewOperation>(url, fileInfo_, output_, context, locator);
    // Made from the packed copy, it holds the copy's folder too; one made before the packing packs
    // the document itself.
    if (!replica->packedFolder_) replica->packedFolder_ = packedFolder_;
    return replica;
}

}  // namespace cli
