/*
 * Supports the runs of the diff tool from start to finish. Before a run, the condition lists
 * decide which runs may overlap, and a document kept as a folder can be packed into a file. After
 * it, the checks turn bad results into errors: unreadable text becomes a corrupted-output error, a
 * missing output a file error, and dropped entries an error naming them. The entry check treats an
 * unreadable output as empty, so it reports lost entries rather than a missing file.
 */
#include "ToolOutput.h"

#include <algorithm>
#include <filesystem>

#include <fundix/ArchiveEntries.h>
#include <fundix/Condition.h>
#include <fundix/FileError.h>

#include "cli/LostEntriesError.h"

namespace cli::detail {

const fundix::UniqueIdentifier& lowPriorityDiff() {
    static const fundix::UniqueIdentifier id("lowPriorityDiff");
    return id;
}

fundix::UniqueIdentifier maxConcurrentDiff() { return fundix::UniqueIdentifier("maxConcurrentDiff"); }

std::vector<fundix::ConditionPtr> readingRunConditions() {
    // A shared blocker: it keeps the low-priority diffs waiting without excluding the other reading
    // runs, which go side by side up to the limit of "maxConcurrentDiff" (an exclusive one ran them
    // one at a time).
    return {fundix::Condition::blocking(lowPriorityDiff(), false), fundix::Condition::maxConcurrent(readingRunPlaces, maxConcurrentDiff())};
}

std::vector<fundix::ConditionPtr> writingRunConditions() {
    // Names the same two identifiers as the reading runs, in the same order, but blocks the second
    // instead of asking for one of its places.
    return {fundix::Condition::blocking(lowPriorityDiff()), fundix::Condition::blocking(maxConcurrentDiff())};
}

fundix::Error decodingFailure(const fundix::ResultOperationBase& operation, const fundix::Error& error) {
    auto* decoding = error.as<fundix::DecodingError>();
    // Other decoding kinds, such as a missing key, pass through unlogged.
    if (!decoding || decoding->kind() != fundix::DecodingError::Kind::dataCorrupted) return error;
    if (operation.logger && operation.logger->isEnabled(fundix::LogLevel::inconsistency)) {
        std::string path = "[";
        for (std::size_t i = 0; i < decoding->codingPath().size(); ++i)
            path += (i ? ", " : "") + decoding->codingPath()[i].stringValue;
        path += "]";
        operation.logger->write(fundix::LogLevel::inconsistency,
                                operation.dd() + " processOutput() failed to decode data: " + decoding->debugDescription() +
                                    " (codingPath = " + path + ", underlyingError = nil)");
    }
    // Outside the level test, so the logger is told of the failure even when the message itself
    // was filtered out.
    if (operation.logger) operation.logger->decodingFailureLogged();
    return fundix::RunError::corruptedOutput();
}

std::set<tessel::BundleId> sketchtoolBundles(const tessel::BundleId& app) {
    using tessel::BundleId;
    if (app == BundleId::sketch() || app == BundleId::sketchtool()) return {BundleId::sketch()};
    if (app == BundleId::sketchBeta()) return {BundleId::sketch(), BundleId::sketchBeta()};
    if (app == BundleId::sketchPrivate()) return {BundleId::sketch(), BundleId::sketchPrivate()};
    // An unknown application gives an empty set, so no bundle qualifies.
    return {};
}

void requireOutput(const fundix::URL& url, bool mustHoldContent) {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto status = fs::status(url.path(), ec);
    bool present = !ec && fs::exists(status);
    // The content test applies to folders only: a regular file of zero bytes still passes. `ec` is
    // read after `is_empty` has set it, so a folder that cannot be listed counts as missing.
    if (present && mustHoldContent && fs::is_directory(status)) present = !fs::is_empty(url.path(), ec) && !ec;
    if (!present) throw fundix::FileError::fileNotFound(url);
}

void requireKeptEntries(const std::string& command, const fundix::URL& output, const std::optional<fundix::URL>& base,
                        const std::vector<fundix::URL>& sides) {
    using Names = std::set<std::string>;
    auto namesOf = [](const fundix::URL& document) {
        const auto names = fundix::documentEntryNames(document);
        return Names(names.begin(), names.end());
    };
    // Inputs this cannot read (the tool's business) leave nothing to compare with.
    Names baseNames;
    std::vector<Names> sideNames;
    try {
        if (base) baseNames = namesOf(*base);
        for (const auto& side : sides) sideNames.push_back(namesOf(side));
    } catch (const std::exception&) {
        return;
    }
    auto composed = [&](const std::string& name) {
        // Without a base nothing is exempt, so a copy that drops "meta.json" is reported.
        return base && (name == "document.json" || name == "meta.json" || name.starts_with("pages/") ||
                        name.starts_with("previews/"));
    };
    // With base {a, b} and sides {a} and {a, b, c}, b counts as removed and may be absent, while c
    // must be in the output. Without a base `baseNames` is empty, so no name counts as removed.
    auto removedBySide = [&](const std::string& name) {
        return baseNames.contains(name) &&
               std::any_of(sideNames.begin(), sideNames.end(), [&](const Names& names) { return !names.contains(name); });
    };
    // An output that is no readable document has kept nothing.
    Names written;
    try {
        written = namesOf(output);
    } catch (const std::exception&) {
    }
    // A set, so an entry missing from the output but held by both sides is reported once, and the
    // names come out sorted.
    Names lost;
    for (const auto& names : sideNames)
        for (const auto& name : names)
            if (!written.contains(name) && !composed(name) && !removedBySide(name)) lost.insert(name);
    if (!lost.empty()) throw LostEntriesError(command, std::vector<std::string>(lost.begin(), lost.end()));
}

PackedDocument packingOperation(std::shared_ptr<fundix::DirectoryContext> directories, const fundix::URL& document) {
    auto folder = fundix::WorkFolder::make(std::move(directories), document);
    auto packed = fundix::URL::fileURL(folder->url().appendingPathComponent(document.lastPathComponent()).path() + ".sketch");
    // Only builds the operation. The packed file lies inside the working folder, so the caller
    // must hold `folder` until that file has been used.
    return {std::make_shared<fundix::ZipOperation>(document, packed, fundix::ArchiveFilter::all(), fundix::ZipCompression::none),
            std::move(folder)};
}

bool wantsVerbose(const std::shared_ptr<fundix::LoggerProtocol>& logger) {
    return logger && logger->level() == fundix::LogLevel::verbose;
}

}  // namespace cli::detail
