#include "cli/CheckmarkOperations.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <fundix/FileError.h>
#include <fundix/PlatformError.h>

#include "ToolOutput.h"

namespace cli {

namespace fs = std::filesystem;
using tessel::CheckmarkState;

StateArguments stateArguments(const CheckmarkStates& states, const std::function<fundix::URL()>& folder) {
    if (states.empty()) return {};
    bool plain = states.size() <= 100;
    for (const auto& [id, state] : states)
        if (id.find_first_of(":,") != std::string::npos) plain = false;
    if (plain) {
        std::string pairs;
        for (const auto& [id, state] : states) pairs += (pairs.empty() ? "" : ",") + id + ":" + std::string(rawValue(state));
        return {{"--state", pairs}, std::nullopt};
    }
    // Each run writes its file into a folder of its own made inside the one the context gives, so
    // concurrent runs never read each other's decisions, even from a context that gives them all one.
    std::string pattern = (fs::path(folder().path()) / "state-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw fundix::PlatformError("NSPOSIXErrorDomain", errno,
                                    fundix::Json{{fundix::PlatformError::localizedDescriptionKey, "No folder for the decisions"}});
    auto file = fs::path(pattern) / "state.json";
    fundix::Json json = fundix::Json::object();
    for (const auto& [id, state] : states) json[id] = std::string(rawValue(state));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << json.dump();
    out.close();
    if (!out) {
        std::error_code ec;
        fs::remove_all(file.parent_path(), ec);
        throw fundix::PlatformError("NSPOSIXErrorDomain", EIO,
                                    fundix::Json{{fundix::PlatformError::localizedDescriptionKey, "The decisions could not be written"}});
    }
    auto url = fundix::URL::fileURL(file.string());
    return {{"--state-file", url.path()}, url};
}

void removeStateFile(const std::optional<fundix::URL>& stateFile, fundix::DirectoryContext& context) {
    if (!stateFile) return;
    const auto own = fs::path(stateFile->path()).parent_path();
    std::error_code ec;
    fs::remove_all(own, ec);
    context.release(fundix::URL::fileURL(own.parent_path().string(), true));
}

CheckmarksOperation::CheckmarksOperation(std::string id, CheckmarkState action, CheckmarkStates state,
                                         fundix::URL localRawDiffUrl, std::optional<fundix::URL> remoteRawDiffUrl,
                                         ContextPtr context)
    : RunTaskOperationBase(context->diffToolPath(), {}, std::nullopt, {{"local.raw.json", localRawDiffUrl}},
                           {"local.raw.json"}, std::nullopt, std::nullopt, context->watchdog(),
                           QualityOfService::defaultClass, true),
      context(context), id(std::move(id)), action(action), checkmarkState(std::move(state)),
      localRawDiffUrl(std::move(localRawDiffUrl)), remoteRawDiffUrl(std::move(remoteRawDiffUrl)) {
    descr = "CheckmarksOperation";
    reportOnFailure(context);
}

std::vector<fundix::ConditionPtr> CheckmarksOperation::conditions() const { return detail::writingRunConditions(); }

void CheckmarksOperation::execute() {
    args = {"checkmarks", "-a", id + ":" + std::string(rawValue(action)), "--ld", localRawDiffUrl.path()};
    if (remoteRawDiffUrl) {
        args.insert(args.end(), {"--rd", remoteRawDiffUrl->path()});
        reportFiles.insert_or_assign("remote.raw.json", *remoteRawDiffUrl);
        fileNames.push_back("remote.raw.json");
    }
    try {
        auto state = stateArguments(checkmarkState, [this] { return context->directory(std::nullopt); });
        args.insert(args.end(), state.args.begin(), state.args.end());
        if (state.stateFile) {
            stateFile_ = state.stateFile;
            reportFiles.insert_or_assign("state.json", *state.stateFile);
            fileNames.push_back("state.json");
        }
    } catch (...) {
        return reject(fundix::Error::current());
    }
    RunTaskOperationBase::execute();
}

void CheckmarksOperation::didFinish(const fundix::OperationResult<tessel::CheckmarkResponse>&) {
    removeStateFile(stateFile_, *context);
}

tessel::CheckmarkResponse CheckmarksOperation::processOutput(Bytes output) {
    return detail::decodeToolOutput<tessel::CheckmarkResponse>(*this, output);
}

fundix::OperationPtr CheckmarksOperation::replicateBase() const {
    return std::make_shared<CheckmarksOperation>(id, action, checkmarkState, localRawDiffUrl, remoteRawDiffUrl, context);
}

ConflictListOperation::ConflictListOperation(fundix::URL localRaw, fundix::URL remoteRaw, ContextPtr context)
    : RunTaskOperationBase(context->diffToolPath(), {}, std::nullopt, {}, {}, std::nullopt, std::nullopt,
                           context->watchdog(), QualityOfService::defaultClass, true),
      context(context), localRaw(std::move(localRaw)), remoteRaw(std::move(remoteRaw)) {
    descr = "ConflictListOperation";
    reportOnFailure(context);
}

std::vector<fundix::ConditionPtr> ConflictListOperation::conditions() const { return detail::writingRunConditions(); }

void ConflictListOperation::execute() {
    for (const auto& raw : {localRaw, remoteRaw}) {
        std::error_code ec;
        if (!fs::exists(raw.path(), ec)) return reject(fundix::FileError::fileNotFound(raw));
    }
    reportFiles = {{"local.raw.json", localRaw}, {"remote.raw.json", remoteRaw}};
    args = {"checks", "--all", "--ld", localRaw.path(), "--rd", remoteRaw.path()};
    RunTaskOperationBase::execute();
}

CheckmarkStates ConflictListOperation::processOutput(Bytes output) {
    auto response = detail::decodeToolOutput<tessel::CheckmarkResponse>(*this, output);
    CheckmarkStates states;
    if (response.res)
        for (const auto& [id, state] : *response.res)
            if (state != CheckmarkState::auto_) states.emplace(id, state);
    return states;
}

fundix::OperationPtr ConflictListOperation::replicateBase() const {
    return std::make_shared<ConflictListOperation>(localRaw, remoteRaw, context);
}

}  // namespace cli
