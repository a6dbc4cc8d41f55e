#pragma once
// The diff service as the host hands it out: files of a document's revisions, as they are or in another
// format, and their format information. Each call gives an operation that has not been started.

#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/ResolvedFileRevision.h>

namespace marbrel {

class DiffManagerProtocol {
public:
    virtual ~DiffManagerProtocol() = default;
    // A readable file holding the document at the revision.
    virtual fundix::ResultOperationPtr<fundix::URL> get(const tessel::ResolvedFileRevision& revision,
                                                        const tessel::GitProjectInfo& project) = 0;
    // The same, converted to the format `target` names.
    virtual fundix::ResultOperationPtr<fundix::URL> get(const tessel::ResolvedFileRevision& revision,
                                                        const tessel::GitProjectInfo& project,
                                                        const tessel::FileInfo& target) = 0;
    // The format information of the document at the revision.
    virtual fundix::ResultOperationPtr<tessel::FileInfo> info(const tessel::ResolvedFileRevision& revision,
                                                              const tessel::GitProjectInfo& project) = 0;
};

}  // namespace marbrel
