#pragma once
// What the host application gives the tool operations: the tools' paths, working folders, its
// watchdog and its logger.

#include <string>

#include <fundix/DirectoryContext.h>
#include <fundix/LoggerContext.h>
#include <fundix/WatchdogContext.h>

namespace cli {

class CLIContext {
public:
    virtual ~CLIContext() = default;
    // The document diff tool: the command of each of its runs.
    virtual std::string diffToolPath() const = 0;
    // The sketchtool extension library, loaded into every sketchtool run.
    virtual std::string sketchtoolLibPath() const = 0;
};

// The context every tool operation keeps (also for its replicas).
class OperationContext : public CLIContext,
                         public fundix::DirectoryContext,
                         public fundix::WatchdogContext,
                         public fundix::LoggerContext {};

using ContextPtr = std::shared_ptr<OperationContext>;

}  // namespace cli
