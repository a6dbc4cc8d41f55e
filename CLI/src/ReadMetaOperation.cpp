/*
 * Runs the diff tool's "meta" command on one document and turns its JSON output into a FileInfo or
 * a typed FileInfoError. execute() sets up the arguments and hands over to the base class, and
 * processOutput() decodes the tool's bytes through the decodeJson overloads here. Problems named
 * in the details outrank the info itself, so a FileInfo is returned only when none of them is
 * reported.
 */
#include "cli/ReadMetaOperation.h"

#include <tesselmodel/FileInfo.h>

#include "ToolOutput.h"

namespace cli {

void encodeJson(fundix::Encoder& e, const FileMetaDetails& details) {
    e.encodeIfPresent("isBroken", details.isBroken);
    e.encodeIfPresent("notSketchFile", details.notSketchFile);
    e.encodeIfPresent("duplicates", details.duplicates);
}

// The values are matched to the fields by position, so their order here has to follow that of
// FileMetaDetails; the first two are both optional bools and could be swapped unnoticed.
FileMetaDetails decodeJson(const fundix::Decoder& d, fundix::Tag<FileMetaDetails>) {
    return {d.decodeIfPresent<bool>("isBroken"), d.decodeIfPresent<bool>("notSketchFile"),
            d.decodeIfPresent<std::map<std::string, std::vector<std::map<std::string, std::string>>>>("duplicates")};
}

void encodeJson(fundix::Encoder& e, const FileMeta& meta) {
    e.encodeIfPresent("meta", meta.meta);
    e.encodeIfPresent("details", meta.details);
}

FileMeta decodeJson(const fundix::Decoder& d, fundix::Tag<FileMeta>) {
    return {d.decodeIfPresent<tessel::FileInfo>("meta"), d.decodeIfPresent<FileMetaDetails>("details")};
}

ReadMetaOperation::ReadMetaOperation(std::optional<fundix::URL> url, ContextPtr context)
    : RunTaskOperationBase(context->diffToolPath(), {}, std::nullopt, {}, {}, std::nullopt, std::nullopt,
                           context->watchdog(), QualityOfService::defaultClass, true),
      context(context), url(std::move(url)) {
    descr = "ReadMetaOperation";
    reportOnFailure(context);
}

std::vector<fundix::ConditionPtr> ReadMetaOperation::conditions() const { return detail::readingRunConditions(); }

void ReadMetaOperation::execute() {
    // The URL is optional at construction, so its absence is reported here, before a process is
    // started.
    if (!url) return reject(fundix::RunError::requirementNotSet("url", __FILE__, __LINE__));
    args = {"meta", url->path()};
    reportFiles = {{"document", *url}};
    fileNames = {url->lastPathComponent()};
    RunTaskOperationBase::execute();
}

tessel::FileInfo ReadMetaOperation::processOutput(Bytes output) {
    auto meta = detail::decodeToolOutput<FileMeta>(*this, output);
    if (meta.details) {
        const auto& details = *meta.details;
        // The order sets which error wins when several apply: unreadable content, then duplicates,
        // then broken. With isBroken true and one entry in duplicates the caller gets
        // duplicatedLayers; an empty duplicates map counts as none.
        if (details.notSketchFile.value_or(false)) throw tessel::FileInfoError(tessel::FileInfoError::fileContentNotReadable);
        if (details.duplicates && !details.duplicates->empty()) throw tessel::FileInfoError(tessel::FileInfoError::duplicatedLayers);
        if (details.isBroken.value_or(false)) throw tessel::FileInfoError(tessel::FileInfoError::broken);
    }
    // Output with neither info nor a reported problem still has to end in an error, as there is
    // nothing to return.
    if (!meta.meta) throw tessel::FileInfoError(tessel::FileInfoError::broken);
    return *meta.meta;
}

fundix::OperationPtr ReadMetaOperation::replicateBase() const { return std::make_shared<ReadMetaOperation>(url, context); }

}  // namespace cli
