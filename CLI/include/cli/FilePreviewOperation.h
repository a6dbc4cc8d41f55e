#pragma once
// Exports a document's preview image with sketchtool's "export preview", using a sketchtool that
// reads the document's format; a document kept as a folder is packed into a file first.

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

class FilePreviewOperation final : public RunTaskOperationBase<fundix::URL>, public fundix::Replicatable {
public:
    // Without an output folder the image goes into the context's working folder for the document.
    FilePreviewOperation(fundix::URL url, tessel::FileInfo fileInfo, std::optional<fundix::URL> output, ContextPtr context,
                         std::shared_ptr<const tessel::ApplicationLocator> locator = nullptr);

    ContextPtr context;
    // The document; the packed copy once a folder document has been packed.
    fundix::URL url;
    const fundix::URL& originalURL() const { return originalURL_; }
    const tessel::FileInfo& fileInfo() const { return fileInfo_; }
    const fundix::URL& output() const { return output_; }
    const std::string& previewFilename() const { return previewFilename_; }
    std::shared_ptr<const tessel::ApplicationLocator> locator;

    std::vector<fundix::ConditionPtr> conditions() const override;
    // The image in the output folder, once sketchtool has written it.
    fundix::URL processOutput(Bytes output) override;
    // Starts from `url`: the packed copy, when one was made, which the replica shares.
    fundix::OperationPtr replicateBase() const override;

protected:
    void execute() override;

private:
    fundix::URL originalURL_;
    tessel::FileInfo fileInfo_;
    fundix::URL output_;
    int maxSize_ = 1392;
    std::string previewFilename_;
    bool documentMissing_ = false;
    // The working folder of the packed copy, with the copy in it: kept for the replicas, and given
    // back when the last of them lets go.
    fundix::WorkFolderPtr packedFolder_;
};

}  // namespace cli
