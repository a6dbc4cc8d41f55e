#pragma once
// Finding the installed sketchtools, probing each for the document format it writes, and choosing
// the one that fits a format.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fundix/Clock.h>
#include <fundix/GroupOperation.h>
#include <tesselmodel/ApplicationLocator.h>
#include <tesselmodel/BundleId.h>
#include <tesselmodel/FileInfo.h>

#include "cli/RunTaskOperation.h"
#include "cli/SketchLink.h"

namespace cli {

// Runs one sketchtool with "version" under its extension; the result is the format it writes.
class SkToolMetadataOperation final : public RunTaskOperationBase<tessel::FileInfo> {
public:
    // A probe that has not ended after `timeoutSeconds` (on `clock`) is stopped.
    SkToolMetadataOperation(const fundix::URL& sketchtoolURL, const std::string& sketchtoolLibPath,
                            double timeoutSeconds = 10.0, std::shared_ptr<fundix::Clock> clock = fundix::Clock::system());
    tessel::FileInfo processOutput(Bytes output) override;
};

using SketchtoolInfos = std::map<fundix::URL, tessel::FileInfo>;

class GetSketchtoolsOperation final : public fundix::GroupOperation<SketchtoolInfos> {
public:
    GetSketchtoolsOperation(std::set<tessel::BundleId> bundleIds, std::string sketchtoolLibPath,
                            std::shared_ptr<const tessel::ApplicationLocator> locator = nullptr);

    std::set<tessel::BundleId> bundleIds;
    std::string sketchtoolLibPath;
    std::shared_ptr<const tessel::ApplicationLocator> locator;
    double probeTimeoutSeconds = 10.0;

    std::vector<fundix::ConditionPtr> conditions() const override;

protected:
    void execute() override;
    SketchtoolInfos groupFinished() override;
};

using ChosenSketchtool = std::pair<SketchLink, tessel::FileInfo>;

class GetSketchtoolWithFormatVersionOperation final : public fundix::GroupOperation<ChosenSketchtool> {
public:
    GetSketchtoolWithFormatVersionOperation(std::set<tessel::BundleId> bundleIds, tessel::FileInfo appInfo,
                                            tessel::FileInfo fileInfo, std::string sketchtoolLibPath,
                                            std::shared_ptr<const tessel::ApplicationLocator> locator = nullptr);

    std::set<tessel::BundleId> bundleIds;
    tessel::FileInfo appInfo;
    tessel::FileInfo fileInfo;
    std::string sketchtoolLibPath;
    std::shared_ptr<const tessel::ApplicationLocator> locator;

    // The best candidate for `appInfo`: the same format version (preferring the same application
    // version), else the same compatibility closest below it, else the oldest newer one.
    ChosenSketchtool chooseSketchtool(const std::vector<SketchLink>& candidates) const;

protected:
    void execute() override;
    ChosenSketchtool groupFinished() override;

private:
    std::optional<std::variant<ChosenSketchtool, fundix::Error>> chosen_;
};

}  // namespace cli
