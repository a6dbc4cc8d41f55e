#pragma once
// Converting a document to the format of another version of the design application with that
// version's sketchtool; the result is the folder holding the converted document, unpacked.

#include <memory>
#include <optional>

#include <fundix/GroupOperation.h>
#include <fundix/Replicatable.h>
#include <tesselmodel/ApplicationLocator.h>
#include <tesselmodel/FileInfo.h>

#include "cli/CLIContext.h"
#include "cli/RunTaskOperation.h"

namespace cli {

// Whether sketchtool writes its archive without compression: `archive` never, `folder` always,
// `auto` when the exported input is a folder.
enum class MigrateOperationMode { archive, folder, automatic };

// One sketchtool "export document" run; its executable comes from the sketchtool lookup it depends on.
class MigrateRawOperation final : public RunTaskOperationBase<fundix::URL>, public fundix::Replicatable {
public:
    MigrateRawOperation(std::optional<fundix::URL> url, std::optional<fundix::URL> outputURL, tessel::FileInfo fileInfo,
                        MigrateOperationMode mode, ContextPtr context,
                        std::shared_ptr<const tessel::ApplicationLocator> locator = nullptr);

    ContextPtr context;
    std::optional<fundix::URL> url;
    std::optional<fundix::URL> outputURL;
    tessel::FileInfo fileInfo;
    MigrateOperationMode mode;
    std::shared_ptr<const tessel::ApplicationLocator> locator;

    fundix::URL processOutput(Bytes output) override;
    fundix::OperationPtr replicateBase() const override;

protected:
    void execute() override;
};

class MigrateOperation final : public fundix::GroupOperation<fundix::URL> {
public:
    // Without an output folder, the context's working folder for the document.
    MigrateOperation(fundix::URL url, std::optional<fundix::URL> outputURL, tessel::FileInfo to, MigrateOperationMode mode,
                     ContextPtr context, std::shared_ptr<const tessel::ApplicationLocator> locator = nullptr);

    ContextPtr context;
    fundix::URL url;
    fundix::URL outputURL;
    tessel::FileInfo fileInfo;
    MigrateOperationMode mode;
    std::shared_ptr<const tessel::ApplicationLocator> locator;
    fundix::ResultOperationPtr<fundix::URL> zipMigrateUnzip;

    std::vector<fundix::ConditionPtr> conditions() const override;

protected:
    void execute() override;
    fundix::URL groupFinished() override;
};

}  // namespace cli
