/*
 * Keeps a per-thread stack of the project ids whose exclusion the running code holds, so isHeld
 * answers for the calling thread alone and scopes must end in reverse order.
 */
#include <ravelin/RepoExclusionScope.h>

#include <algorithm>
#include <vector>

namespace ravelin {

namespace {
thread_local std::vector<std::string> heldProjects;
}

RepoExclusionScope::RepoExclusionScope(std::string projectId) { heldProjects.push_back(std::move(projectId)); }

RepoExclusionScope::~RepoExclusionScope() { heldProjects.pop_back(); }

bool RepoExclusionScope::isHeld(const std::string& projectId) {
    return std::find(heldProjects.begin(), heldProjects.end(), projectId) != heldProjects.end();
}

}  // namespace ravelin
