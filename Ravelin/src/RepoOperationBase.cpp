/*
 * Holds what repository operations share: the function that opens the repository, the project and
 * whether runs need its exclusion; it also turns library failures into repository errors.
 */
#include <ravelin/RepoOperationBase.h>

#include <fundix/Condition.h>
#include <fundix/UUID.h>

#include "ravelin/RepoErrorMapping.h"

namespace ravelin::detail {

RepoOperationCore::RepoOperationCore(GetRepo getRepo, std::string projectId, tessel::DisplayId displayId,
                                     bool mutuallyExclusive)
    : getRepo(std::move(getRepo)),
      id_(fundix::makeUUIDString()),
      projectId_(std::move(projectId)),
      displayId_(std::move(displayId)),
      mutuallyExclusive_(mutuallyExclusive) {}

// A copy takes over everything but the id, which is made anew so that the two operations can be
// told apart.
RepoOperationCore::RepoOperationCore(const RepoOperationCore& other)
    : getRepo(other.getRepo),
      id_(fundix::makeUUIDString()),
      projectId_(other.projectId_),
      displayId_(other.displayId_),
      mutuallyExclusive_(other.mutuallyExclusive_) {}

std::vector<fundix::ConditionPtr> RepoOperationCore::exclusionConditions() const {
    if (!mutuallyExclusive_) return {};
    // The mutex is named after the project, so operations of different projects do not block each
    // other.
    return {repoMutex(projectId_)};
}

// Errors that did not come from the git library pass through unchanged. The library's own
// description is logged before the mapping replaces the error.
fundix::Error RepoOperationCore::repoFailure(const fundix::Error& error, const fundix::ResultOperationBase& operation) {
    const auto* library = error.as<GitLibraryError>();
    if (library == nullptr) return error;
    operation.log(fundix::LogLevel::error, [&] { return "Failed with " + library->description(); });
    return repoError(*library);
}

std::shared_ptr<fundix::LoggerProtocol> RepoOperationCore::operationLogger() { return fundix::defaultLogger(); }

}  // namespace ravelin::detail
