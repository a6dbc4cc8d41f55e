#pragma once
// Renders the pictures of a document's changed items, or of one layer, with the document diff tool's
// "preview" command, which needs a sketchtool that reads the document's format.

#include <memory>
#include <optional>
#include <string>

#include <fundix/DirectoryContext.h>
#include <fundix/Replicatable.h>
#include <tesselmodel/ApplicationLocator.h>
#include <tesselmodel/FileInfo.h>

#include "cli/CLIContext.h"
#include "cli/RunTaskOperation.h"

namespace cli {

class ProcessPreviewOperation final : public RunTaskOperationBase<fundix::URL>, public fundix::Replicatable {
public:
    // Without an output folder the pictures go into a working folder of the context. A document kept
    // as a folder is packed into a temporary file first, in a working folder of its own; both are gone
    // when the operation has finished.
    ProcessPreviewOperation(fundix::URL url, std::optional<std::string> id, std::optional<std::string> revision,
                            tessel::FileInfo fileInfo, fundix::URL localSummaryUrl,
                            std::optional<fundix::URL> remoteSummaryUrl, std::optional<fundix::URL> outputSummaryUrl,
                            bool noPreviews, std::optional<fundix::URL> output, ContextPtr context,
                            std::shared_ptr<const tessel::ApplicationLocator> locator = nullptr);

    ContextPtr context;
    // The document the tool reads: the packed copy once a folder document has been packed.
    fundix::URL url;
    fundix::URL originalURL;
    // The one layer to render; also the name of its picture.
    std::optional<std::string> id;
    std::optional<std::string> revision;
    tessel::FileInfo fileInfo;
    fundix::URL localSummaryUrl;
    std::optional<fundix::URL> remoteSummaryUrl;
    std::optional<fundix::URL> outputSummaryUrl;
    fundix::URL outputUrl;
    bool noPreviews;
    // Set by the sketchtool choice before the run.
    std::optional<fundix::URL> sketchtoolUrl;
    std::shared_ptr<const tessel::ApplicationLocator> locator;

    std::vector<fundix::ConditionPtr> conditions() const override;
    // The layer's picture "<id>.png" in the output folder, or the output folder itself.
    fundix::URL processOutput(Bytes output) override;
    // A full new preparation from the original document, into the same output folder.
    fundix::OperationPtr replicateBase() const override;

protected:
    void execute() override;
    void didFinish(const fundix::OperationResult<fundix::URL>& result) override;

private:
    bool documentMissing_ = false;
    bool shouldCleanupTemporaryDocumentAfterwards_ = false;
    fundix::WorkFolderPtr packedFolder_;  // given back when the operation has finished
};

}  // namespace cli
