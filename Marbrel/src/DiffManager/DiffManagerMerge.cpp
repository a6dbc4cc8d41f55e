// The diff manager's documents made by the tool: a compressed copy, and the merge of a diff's revisions.

#include <cli/CompressPrettifyOperation.h>
#include <cli/ToolRetry.h>
#include <fundix/Assert.h>

#include "MadeFolders.h"
#include "marbrel/DiffManager/DiffManager.h"
#include "marbrel/DiffManager/DiffManagerError.h"
#include "marbrel/DiffManager/MergeOperation.h"

namespace marbrel {

using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using fundix::URL;

ResultOperationPtr<URL> DiffManager::compressPrettify(const URL& url) {
    // The tool writes an archive at a path of its own in a fresh working folder, never over the input.
    auto ctx = context;
    auto folders = std::make_shared<MadeFolders>(context);
    return ResultOperation<URL>::value(url)->chain([ctx, url, folders]() -> ResultOperationPtr<URL> {
        URL output = folders->make(url).appendingPathComponent(url.lastPathComponent());
        ResultOperationPtr<URL> tool = std::make_shared<cli::CompressPrettifyOperation>(url, output, ctx);
        return cli::retryOnCorruptedOutput(std::move(tool));
    });
}

ResultOperationPtr<URL> DiffManager::merge(const tessel::DocumentDiff& diff, const std::optional<tessel::SelectionModel>& selection,
                                           const tessel::GitProjectInfo& project) {
    ResultOperationPtr<URL> baseFile;
    ResultOperationPtr<URL> localFile;
    ResultOperationPtr<std::optional<URL>> remoteFile;
    // The getters of the inputs, which hold the copies the tool reads.
    std::shared_ptr<void> inputs;
    const auto base = diff->base.revision();
    const auto local = diff->local.revision();
    if (diff->mode == tessel::DiffMode::threeWay) {
        const auto remote = diff->remote.revision();
        if (!base || !local || !remote) {
            FUNDIX_ASSERT(false, "");
            return ResultOperation<URL>::fail(DiffManagerError::diffRevisionsNotSet());
        }
        auto getters = threeWayGetters(*base, *local, *remote, project);
        inputs = getters;
        baseFile = getters->baseURL();
        localFile = getters->localURL();
        remoteFile = getters->remoteURL()->thenConvert([](const URL& url) { return std::optional<URL>(url); });
    } else {
        if (!base || !local) {
            FUNDIX_ASSERT(false, "");
            return ResultOperation<URL>::fail(DiffManagerError::diffRevisionsNotSet());
        }
        auto getters = twoWayGetters(*base, *local, project);
        inputs = getters;
        baseFile = getters->baseURL();
        localFile = getters->editedURL();
        remoteFile = ResultOperation<std::optional<URL>>::value(std::nullopt);
    }
    auto ctx = context;
    auto folders = std::make_shared<MadeFolders>(context);
    const std::string name = local->path().lastComponent();
    auto merged = fundix::with(baseFile, localFile, remoteFile)
                      ->chain(
                          [ctx, folders, diff, selection, name](const std::tuple<URL, URL, std::optional<URL>>& files) {
                              // The merged document gets the local document's name in a fresh working folder.
                              URL output = folders->make(std::nullopt).appendingPathComponent(name);
                              const auto& [baseURL, localURL, remoteURL] = files;
                              return ResultOperationPtr<URL>(std::make_shared<MergeOperation>(
                                  baseURL, localURL, remoteURL, diff, selection, output, ctx));
                          },
                          "with");
    // The getters hold the copies the tool reads: they live until the merge is done.
    return merged->always([inputs] {})->seize(
        [](const fundix::Error& e) -> ResultOperationPtr<URL> { return ResultOperation<URL>::fail(diffError(e)); });
}

}  // namespace marbrel
