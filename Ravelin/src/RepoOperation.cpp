#include <ravelin/RepoOperation.h>

#include <mutex>

namespace ravelin {

fundix::UniqueIdentifier repoCondition(const std::string& projectId) { return fundix::UniqueIdentifier("Repo: " + projectId); }

fundix::ConditionPtr repoMutex(const std::string& projectId) { return fundix::Condition::mutex(repoCondition(projectId)); }

std::vector<std::string> WithGitCredential::credentialArguments() const {
    return {"-c", "credential.helper=", "-c", "credential.helper=" + GitCredentialHelper::configValue(GitCredentialHelper::path())};
}

namespace {
std::mutex helperMutex;
std::string& helperPath() {
    static std::string path = GitCredentialHelper::defaultPath;
    return path;
}
}  // namespace

const char* const GitCredentialHelper::defaultPath = "/usr/libexec/tessel/git-credential-cofferkey";

std::string GitCredentialHelper::path() {
    std::lock_guard lock(helperMutex);
    return helperPath();
}

void GitCredentialHelper::setPath(std::string path) {
    std::lock_guard lock(helperMutex);
    helperPath() = path.empty() ? std::string(defaultPath) : std::move(path);
}

std::string GitCredentialHelper::configValue(const std::string& path) {
    // git runs an absolute helper path through the shell. A path with other characters is quoted, and
    // then needs the "!" form: git takes a value that does not start with "/" as a "credential-" name.
    bool plain = !path.empty();
    for (unsigned char c : path) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
                  c == '_' || c == '-' || c == '+' || c == '@';
        if (!ok) plain = false;
    }
    if (plain) return path;
    std::string quoted = "!'";
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace ravelin
