#pragma once
// The services that the host hands to the repository manager: analytics of network work, placing of
// finished files, working folders, and the delegate that hears of new repository folders.

#include <memory>
#include <string>

#include <fundix/DirectoryContext.h>
#include <fundix/ReplacementPolicy.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>

namespace ravelin {

class RV_Analytics {
public:
    virtual ~RV_Analytics() = default;
    // Durations in seconds. The first report is for a fetch into a repository that had no commits yet.
    virtual void firstFetchFinished(double duration) = 0;
    virtual void fetchFinished(double duration) = 0;
    virtual void pushFinished(double duration) = 0;
};

class RV_AnalyticsContext {
public:
    virtual ~RV_AnalyticsContext() = default;
    virtual std::shared_ptr<RV_Analytics> analytics() const = 0;
};

class RV_FileManager {
public:
    virtual ~RV_FileManager() = default;
    // Puts the file at `destination` and yields where it ended up.
    virtual fundix::ResultOperationPtr<fundix::URL> move(const fundix::URL& source, const fundix::URL& destination,
                                                         fundix::ReplacementPolicy replacementPolicy) = 0;
};

class RV_FileManagerContext {
public:
    virtual ~RV_FileManagerContext() = default;
    virtual std::shared_ptr<RV_FileManager> fileManager() const = 0;
};

// The one object through which the host offers all three.
class RavelinContext : public RV_AnalyticsContext, public RV_FileManagerContext, public fundix::DirectoryContext {};

class RavelinDelegate {
public:
    virtual ~RavelinDelegate() = default;
    // A repository folder `name` (under the manager's home folder) was just created for the project.
    virtual void repoCreated(const std::string& name, const std::string& projectId) = 0;
};

}  // namespace ravelin
