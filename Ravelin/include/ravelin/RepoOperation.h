#pragma once
// What every repository operation shares: a name for progress and time-out reports, the project it
// works on, the per-repository exclusion, the repository getter and the credential arguments of git.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Condition.h>
#include <tesselmodel/RepoCommand.h>

#include "ravelin/Git.h"

namespace ravelin {

// Opens (and when needed prepares) a project's repository; a new handle on every call.
using GetRepo = std::function<SharedRepository()>;

class WithDisplayId {
public:
    virtual ~WithDisplayId() = default;
    virtual std::string id() const = 0;
    // What progress and time-out reports call the operation; none where it has no such name.
    virtual std::optional<tessel::DisplayId> displayId() const = 0;
};

class RepoOperation : public WithDisplayId {
public:
    virtual std::string projectId() const = 0;
};

// The identifier that keeps work on one project's repository apart: "Repo: " and the project id.
fundix::UniqueIdentifier repoCondition(const std::string& projectId);
// The exclusion condition on that identifier.
fundix::ConditionPtr repoMutex(const std::string& projectId);

// Git runs that may ask for credentials clear the helpers of the user's configuration and name ours.
class WithGitCredential {
public:
    virtual ~WithGitCredential() = default;
    // "-c", "credential.helper=", "-c", "credential.helper=<helper>".
    std::vector<std::string> credentialArguments() const;
};

// Where our credential helper lives: a process-wide setting, by default the installed program.
struct GitCredentialHelper {
    static const char* const defaultPath;
    static std::string path();
    // An empty path restores the default.
    static void setPath(std::string path);
    // The value of git's "credential.helper" that runs the helper at `path` (quoted for git's shell
    // when the path holds anything but plain path characters).
    static std::string configValue(const std::string& path);
};

}  // namespace ravelin
