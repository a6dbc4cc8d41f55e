#pragma once
// The full two-way diff of two documents: the document diff tool writes its three files into an
// output folder, and the diff mapper reads them into a diff.

#include <fundix/Clock.h>
#include <fundix/Replicatable.h>
#include <tesselmodel/DocumentDiff.h>

#include "cli/CLIContext.h"
#include "cli/RunTaskOperation.h"

namespace cli {

class DiffOperation final : public RunTaskOperationBase<tessel::DocumentDiff>, public fundix::Replicatable {
public:
    // A low-priority diff waits 5 s, yields to the other runs of the tool, runs in the background and
    // asks the tool for one thread.
    DiffOperation(fundix::URL base, tessel::_DocumentDiff::Info baseInfo, fundix::URL local,
                  tessel::_DocumentDiff::Info localInfo, const fundix::URL& outputDir, bool lowPriority, ContextPtr context);

    ContextPtr context;
    fundix::URL base;
    tessel::_DocumentDiff::Info baseInfo;
    fundix::URL local;
    tessel::_DocumentDiff::Info localInfo;
    // "raw.json", "data.json" and "summary.json" in the output folder.
    fundix::URL rawUrl;
    fundix::URL niceUrl;
    fundix::URL summaryUrl;
    bool lowPriority;
    // The clock of a low-priority diff's wait before it starts; replicas keep it.
    std::shared_ptr<fundix::Clock> clock = fundix::Clock::system();

    std::vector<fundix::ConditionPtr> conditions() const override;
    // Reads the three files; standard output is not read.
    tessel::DocumentDiff processOutput(Bytes output) override;
    fundix::OperationPtr replicateBase() const override;

protected:
    void execute() override;
};

}  // namespace cli
