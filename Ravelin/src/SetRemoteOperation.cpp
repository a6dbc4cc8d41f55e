#include "ravelin/SetRemoteOperation.h"

#include <filesystem>
#include <vector>

#include <fundix/Text.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/RepoLookups.h"

namespace ravelin {

std::string remoteName(const fundix::URL& url) {
    static const fundix::CharacterSet separators =
        fundix::CharacterSet::alphanumerics().united(fundix::CharacterSet::characters("-")).inverted();
    std::string spaced = fundix::replacingCharacters(url.lastPathComponent(), separators, " ");
    std::string joined;
    std::size_t start = 0;
    while (start <= spaced.size()) {
        std::size_t end = spaced.find(' ', start);
        if (end == std::string::npos) end = spaced.size();
        if (end > start) joined += (joined.empty() ? "" : "-") + spaced.substr(start, end - start);
        start = end + 1;
    }
    return fundix::lowercased(joined);
}

tessel::GitRemote setRemote(git_repository* repository, const fundix::URL& url, const fundix::ResultOperationBase* logger) {
    if (logger) {
        const char* workdir = git_repository_workdir(repository);
        std::string folder = workdir ? std::filesystem::path(workdir).parent_path().filename().string() : "<no work tree>";
        logger->log(fundix::LogLevel::info, [&] { return "Setting remote " + url.absoluteString() + " in " + folder; });
    }
    try {
        if (GitRemoteHandle first = firstRemote(repository)) {
            const char* text = git_remote_url(first.get());
            auto current = text ? fundix::URL::parse(text) : std::nullopt;
            if (current && current->absoluteString() == url.absoluteString()) return gitRemote(first.get());
            gitCheck(git_remote_set_url(repository, git_remote_name(first.get()), url.absoluteString().c_str()));
        }
        git_remote* created = nullptr;
        gitCheck(git_remote_create(&created, repository, remoteName(url).c_str(), url.absoluteString().c_str()));
        GitRemoteHandle owned(created);
        return gitRemote(created);
    } catch (const GitLibraryError& error) {
        if (logger) logger->log(fundix::LogLevel::info, [&] { return "Failed with " + error.description(); });
        throw;
    }
}

SetRemoteOperation::SetRemoteOperation(std::optional<fundix::URL> url, GetRepo getRepo, std::string projectId)
    : ReplicatableRepoOperation(std::move(getRepo), std::move(projectId), tessel::DisplayId::command(tessel::Command::setRemote),
                                true),
      url_(std::move(url)) {}

tessel::GitRemote SetRemoteOperation::executeSync() {
    SharedRepository repository = getRepo();
    return setRemote(repository.get(), FUNDIX_REQUIRED(url_), this);
}

}  // namespace ravelin
