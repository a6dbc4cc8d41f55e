#pragma once
// Shared pieces of the document diff tool's operations: their start conditions and the decoding of
// what the tool prints.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fundix/Coding.h>
#include <fundix/DirectoryContext.h>
#include <fundix/ZipOperation.h>
#include <fundix/OperationCondition.h>
#include <fundix/ResultOperationBase.h>

#include <tesselmodel/BundleId.h>

#include "cli/RunTaskOperation.h"

namespace cli::detail {

// The identifier that low-priority diffs are locked by; made once for the process.
const fundix::UniqueIdentifier& lowPriorityDiff();
fundix::UniqueIdentifier maxConcurrentDiff();
// The places of the reading runs in "maxConcurrentDiff".
constexpr int readingRunPlaces = 5;
// Blocking "lowPriorityDiff" (shared with the other reading runs), then one of the reading runs'
// places in "maxConcurrentDiff": the reading runs.
std::vector<fundix::ConditionPtr> readingRunConditions();
// Blocking both identifiers: the writing runs.
std::vector<fundix::ConditionPtr> writingRunConditions();

// Logs a data-corrupted decoding failure on the operation and gives the unreadable-output error;
// any other error comes back unchanged.
fundix::Error decodingFailure(const fundix::ResultOperationBase& operation, const fundix::Error& error);

template <class T>
T decodeToolOutput(const fundix::ResultOperationBase& operation, const Bytes& output) {
    try {
        return fundix::decodeFromString<T>(output);
    } catch (const fundix::DecodingError&) {
        decodingFailure(operation, fundix::Error::current()).raise();
    }
}

// The design applications whose sketchtool may read a document written by `app`.
std::set<tessel::BundleId> sketchtoolBundles(const tessel::BundleId& app);

// A tool that reports success without writing its output has failed: the output must exist, and a
// folder that `mustHoldContent` must not be empty. Throws `FileError::fileNotFound`.
void requireOutput(const fundix::URL& url, bool mustHoldContent = false);

// Throws `LostEntriesError` unless the document `output` that the tool's `command` wrote holds every
// entry its inputs kept: each entry of a side, unless the base has it and a side removed it. The
// entries the tool composes itself (document.json, meta.json, pages/, previews/) are its to decide, so only a
// merge's are left out; a compressed copy keeps every entry of its one side.
void requireKeptEntries(const std::string& command, const fundix::URL& output, const std::optional<fundix::URL>& base,
                        const std::vector<fundix::URL>& sides);

// A document kept as a folder, packed into a file of a working folder of its own: the folder's name with
// the extension "sketch" added (Poster.sketch becomes Poster.sketch.sketch). The working folder goes
// back to the context when the last holder of `folder` lets it go.
struct PackedDocument {
    std::shared_ptr<fundix::ZipOperation> packing;
    fundix::WorkFolderPtr folder;
};
PackedDocument packingOperation(std::shared_ptr<fundix::DirectoryContext> directories, const fundix::URL& document);

// "--verbose" when the logger tells everything.
bool wantsVerbose(const std::shared_ptr<fundix::LoggerProtocol>& logger);

}  // namespace cli::detail
