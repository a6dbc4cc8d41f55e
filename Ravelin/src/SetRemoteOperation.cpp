/*
 * Points a repository at a remote URL and returns the resulting remote. The work is done by the
 * free function `setRemote`, which the operation calls with its repository, its URL and itself as
 * logger. It looks at the first configured remote, and leaves it alone if its URL already matches.
 * New remotes get a name derived from the URL and are written straight into the git configuration.
 * libgit2 errors are logged and rethrown as repository errors.
 */
#include "ravelin/SetRemoteOperation.h"

#include <filesystem>
#include <vector>

#include <fundix/Text.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/RepoErrorMapping.h"
#include "ravelin/RepoLookups.h"

namespace ravelin {

// Turns characters other than letters, digits and hyphens into spaces, then joins the pieces with
// hyphens. A last component `My_Cool.Repo` becomes `My Cool Repo` and ends as `my-cool-repo`.
std::string remoteName(const fundix::URL& url) {
    static const fundix::CharacterSet separators =
        fundix::CharacterSet::alphanumerics().united(fundix::CharacterSet::characters("-")).inverted();
    std::string spaced = fundix::replacingCharacters(url.lastPathComponent(), separators, " ");
    std::string joined;
    std::size_t start = 0;
    while (start <= spaced.size()) {
        std::size_t end = spaced.find(' ', start);
        if (end == std::string::npos) end = spaced.size();
        // Empty pieces are skipped, so leading, trailing or repeated separators add no hyphens. A
        // name made only of separators comes out empty.
        if (end > start) joined += (joined.empty() ? "" : "-") + spaced.substr(start, end - start);
        start = end + 1;
    }
    return fundix::lowercased(joined);
}

namespace {

// What `git remote add` writes: the URL and the default fetch refspec. The library's own creation
// looks the name up as a remote first, which leaks memory in libgit2 1.5.
tessel::GitRemote createRemote(git_repository* repository, const std::string& name, const std::string& url) {
    int valid = 0;
    // Checked before anything is written, since the name becomes part of configuration keys and of
    // the refspec.
    gitCheck(git_remote_name_is_valid(&valid, name.c_str()));
    if (!valid) throw GitLibraryError(GIT_EINVALIDSPEC, GIT_ERROR_CONFIG, "'" + name + "' is not a valid remote name");
    git_config* raw = nullptr;
    gitCheck(git_repository_config(&raw, repository));
    GitConfig config(raw);
    // Either key is enough to make the name taken. Not finding one is the expected case; other
    // failures are thrown.
    for (const char* key : {".url", ".pushurl"}) {
        git_config_entry* entry = nullptr;
        const std::string variable = "remote." + name + key;
        const int rc = git_config_get_entry(&entry, config.get(), variable.c_str());
        if (rc == 0) {
            git_config_entry_free(entry);
            throw GitLibraryError(GIT_EEXISTS, GIT_ERROR_CONFIG, "remote '" + name + "' already exists");
        }
        if (rc != GIT_ENOTFOUND) gitCheck(rc);
    }
    gitCheck(git_config_set_string(config.get(), ("remote." + name + ".url").c_str(), url.c_str()));
    // For the name `app` this maps the remote's branches to `refs/remotes/app/`; the plus sign
    // lets a fetch update them even when history was rewritten.
    const std::string refspec = "+refs/heads/*:refs/remotes/" + name + "/*";
    gitCheck(git_config_set_string(config.get(), ("remote." + name + ".fetch").c_str(), refspec.c_str()));
    return gitRemote(ConfiguredRemote{name, url});
}

}  // namespace

tessel::GitRemote setRemote(git_repository* repository, const fundix::URL& url, const fundix::ResultOperationBase* logger) {
    if (logger) {
        const char* workdir = git_repository_workdir(repository);
        // The work tree path ends in a slash, so `parent_path` merely strips it: `/src/app/` gives
        // `app`. A bare repository has no work tree and yields null.
        std::string folder = workdir ? std::filesystem::path(workdir).parent_path().filename().string() : "<no work tree>";
        logger->log(fundix::LogLevel::info, [&] { return "Setting remote " + url.absoluteString() + " in " + folder; });
    }
    try {
        if (auto first = firstRemote(repository)) {
            // An empty or unparsable URL leaves `current` unset and so counts as different.
            auto current = first->url.empty() ? std::nullopt : fundix::URL::parse(first->url);
            if (current && current->absoluteString() == url.absoluteString()) return gitRemote(*first);
            gitCheck(git_remote_set_url(repository, first->name.c_str(), url.absoluteString().c_str()));
        }
        return createRemote(repository, remoteName(url), url.absoluteString());
    } catch (const GitLibraryError& error) {
        // Logged here, once: the operation's own ending sees the repository error and logs nothing more.
        if (logger) logger->log(fundix::LogLevel::info, [&] { return "Failed with " + error.description(); });
        throw repoError(error);
    }
}

SetRemoteOperation::SetRemoteOperation(std::optional<fundix::URL> url, GetRepo getRepo, std::string projectId)
    : ReplicatableRepoOperation(std::move(getRepo), std::move(projectId), tessel::DisplayId::command(tessel::Command::setRemote),
                                true),
      url_(std::move(url)) {}

tessel::GitRemote SetRemoteOperation::executeSync() {
    // Held in a local so that the repository stays available for the whole call, which works on
    // its raw pointer.
    SharedRepository repository = getRepo();
    return setRemote(repository.get(), FUNDIX_REQUIRED(url_), this);
}

}  // namespace ravelin
