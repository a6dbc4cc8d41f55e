#include "cli/MigrateOperation.h"

#include <filesystem>

#include <fundix/ArchiveEntries.h>
#include <fundix/Assert.h>
#include <fundix/Condition.h>
#include <fundix/Dependency.h>
#include <fundix/FileError.h>
#include <fundix/ZipOperation.h>
#include <tesselmodel/BundleId.h>

#include "ToolOutput.h"
#include "cli/SketchtoolOperations.h"
#include "cli/ToolRetry.h"

namespace cli {

namespace fs = std::filesystem;
using fundix::URL;
using tessel::FileInfo;

namespace {

URL withExtension(const URL& url, const std::string& extension) {
    return URL::fileURL(url.path() + "." + extension);
}

void removeQuietly(const URL& url) {
    std::error_code ec;
    fs::remove_all(url.path(), ec);
}

bool isInside(const URL& item, const URL& folder) { return item.relativePath(folder).has_value(); }

}  // namespace

MigrateRawOperation::MigrateRawOperation(std::optional<URL> url, std::optional<URL> outputURL, FileInfo fileInfo,
                                         MigrateOperationMode mode, ContextPtr context,
                                         std::shared_ptr<const tessel::ApplicationLocator> locator)
    : RunTaskOperationBase<URL>("", {}, Environment{{libraryInjectionVariable(), context->sketchtoolLibPath()}}, {}, {},
                                std::nullopt, std::nullopt, context->watchdog(),
                                QualityOfService::defaultClass, true),
      context(context), url(std::move(url)), outputURL(std::move(outputURL)), fileInfo(std::move(fileInfo)), mode(mode),
      locator(std::move(locator)) {
    descr = "MigrateRawOperation";
    reportOnFailure(context);
    logger = context->logger();
    auto lookup = std::make_shared<GetSketchtoolWithFormatVersionOperation>(
        detail::sketchtoolBundles(this->fileInfo.app), this->fileInfo, this->fileInfo, context->sketchtoolLibPath(), this->locator);
    addCondition(std::make_shared<fundix::TransformDependency<RunTaskCore, std::string, ChosenSketchtool>>(
        lookup, &RunTaskCore::cmd, [](const ChosenSketchtool& chosen) { return chosen.first.sketchtoolURL().path(); }));
}

void MigrateRawOperation::execute() {
    if (!url || fundix::fileExists(*url) != fundix::FileExistence::file) {
        FUNDIX_ASSERT(false, "Expected a file to migrate at " + (url ? url->path() : std::string("<none>")));
        return reject(url ? fundix::Error(fundix::FileError::fileNotFound(*url))
                          : fundix::Error(fundix::RunError::requirementNotSet("url", __FILE__, __LINE__)));
    }
    if (!outputURL) outputURL = context->directory(url);
    reportFiles = {{"document", *url}};
    fileNames = {url->lastPathComponent()};
    args = {"export", "document", url->path(), "--output=" + outputURL->path()};
    std::error_code ec;
    if (mode == MigrateOperationMode::folder || (mode == MigrateOperationMode::automatic && fs::is_directory(url->path(), ec)))
        args.push_back("--no-deflate=YES");
    RunTaskOperationBase<URL>::execute();
}

URL MigrateRawOperation::processOutput(Bytes) {
    detail::requireOutput(*outputURL);
    // The archive is this run's output: one that cannot be read is an unreadable output, which the
    // migration of a document folder runs again.
    try {
        fundix::documentEntryNames(*outputURL);
    } catch (const fundix::UnzipError& error) {
        if (error.kind() == fundix::UnzipError::Kind::unreadableArchive) throw fundix::RunError::corruptedOutput();
        throw;
    }
    return *outputURL;
}

fundix::OperationPtr MigrateRawOperation::replicateBase() const {
    return std::make_shared<MigrateRawOperation>(url, outputURL, fileInfo, mode, context, locator);
}

MigrateOperation::MigrateOperation(URL url, std::optional<URL> outputURL, FileInfo to, MigrateOperationMode mode,
                                   ContextPtr context, std::shared_ptr<const tessel::ApplicationLocator> locator)
    : GroupOperation({}, nullptr, "group", -1), context(context), url(url),
      outputURL(outputURL ? *outputURL : context->directory(url)), fileInfo(std::move(to)), mode(mode),
      locator(std::move(locator)) {
    logger = context->logger();
}

std::vector<fundix::ConditionPtr> MigrateOperation::conditions() const {
    return {fundix::Condition::blocking(fundix::UniqueIdentifier("lowPriorityDiff")),
            fundix::Condition::blocking(fundix::UniqueIdentifier("maxConcurrentDiff")),
            fundix::Condition::singleton(
                fundix::UniqueIdentifier("MigrateOperation:" + url.path() + ":" + std::to_string(fileInfo.version)))};
}

void MigrateOperation::execute() {
    auto kind = fundix::fileExists(url);
    if (kind == fundix::FileExistence::none) {
        FUNDIX_ASSERT(false, "Expected a file to migrate at " + url.path());
        return reject(fundix::FileError::fileNotFound(url));
    }
    // The intermediate archive is removed afterwards, so it may never name the input or anything
    // else that exists; the unpacked result may not land inside the input folder.
    auto refuse = [&](const URL& at, const std::string& why) { reject(fundix::FileError::fileExists(at, why)); };
    if (kind == fundix::FileExistence::file) {
        auto archive = outputURL.appendingPathComponent(url.lastPathComponent());
        if (archive == url || fundix::fileExists(archive) != fundix::FileExistence::none)
            return refuse(archive, "the output folder already holds an item of the document's name");
        auto raw = std::make_shared<MigrateRawOperation>(url, archive, fileInfo, mode, context, locator);
        auto output = outputURL;
        zipMigrateUnzip = raw->chain(
            [output](const URL& migrated) -> fundix::ResultOperationPtr<URL> {
                return std::make_shared<fundix::UnzipOperation>(migrated, output, fundix::ArchiveFilter::all());
            },
            {}, 0.5);
        zipMigrateUnzip->always([archive] { removeQuietly(archive); });
    } else {
        auto migrated = withExtension(outputURL, "sketch");
        if (isInside(outputURL, url) || isInside(url, outputURL) || fundix::fileExists(migrated) != fundix::FileExistence::none)
            return refuse(migrated, "the output folder overlaps the document or its archive name is taken");
        auto zipFolder = context->directory(url);
        auto zipped = withExtension(zipFolder.appendingPathComponent(url.lastPathComponent()), "sketch");
        auto zip = std::make_shared<fundix::ZipOperation>(url, zipped, fundix::ArchiveFilter::all(), fundix::ZipCompression::none);
        auto info = fileInfo;
        auto ctx = context;
        auto loc = locator;
        auto output = outputURL;
        zipMigrateUnzip =
            zip->chain(
                   [=](const URL& archive) -> fundix::ResultOperationPtr<URL> {
                       auto raw = std::make_shared<MigrateRawOperation>(archive, migrated, info, MigrateOperationMode::archive,
                                                                        ctx, loc);
                       return retryOnCorruptedOutput<URL>(raw);
                   },
                   {}, 0.5)
                ->chain(
                    [output](const URL& archive) -> fundix::ResultOperationPtr<URL> {
                        return std::make_shared<fundix::UnzipOperation>(archive, output, fundix::ArchiveFilter::all());
                    },
                    {}, 0.5);
        zipMigrateUnzip->always([ctx = context, zipFolder, zipped, migrated] {
            removeQuietly(zipped);
            ctx->release(zipFolder);
            removeQuietly(migrated);
        });
    }
    add(zipMigrateUnzip);
}

URL MigrateOperation::groupFinished() {
    if (!zipMigrateUnzip) throw fundix::RunError::cancelled();
    return zipMigrateUnzip->getResult();
}

}  // namespace cli
