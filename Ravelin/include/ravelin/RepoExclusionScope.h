#pragma once
// Marks, for the current thread, that the work running on it holds a project's repository exclusion
// ("Repo: " and the project id). Repairs that must not race other work on the repository (removing a
// stale index lock) happen only inside such a scope.

#include <string>

namespace ravelin {

class RepoExclusionScope {
public:
    explicit RepoExclusionScope(std::string projectId);
    ~RepoExclusionScope();
    RepoExclusionScope(const RepoExclusionScope&) = delete;
    RepoExclusionScope& operator=(const RepoExclusionScope&) = delete;

    // Whether the current thread runs inside a scope of the project.
    static bool isHeld(const std::string& projectId);
};

}  // namespace ravelin
