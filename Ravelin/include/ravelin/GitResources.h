#pragma once
// Which git the service runs and where git finds its helper programs. A resource folder laid out as
// git/bin/git and git/libexec/git-core can be set; by default the host's git is used, found on the
// host's PATH, with the helper folder it reports itself ("git --exec-path").

#include <filesystem>
#include <optional>
#include <string>

namespace ravelin {

struct GitResources {
    std::string executable;    // the program that is started
    std::string binDirectory;  // the whole PATH of the child
    std::string execPath;      // GIT_EXEC_PATH of the child

    // git/bin/git, git/bin and git/libexec/git-core below `folder`.
    static GitResources inResourceFolder(const std::filesystem::path& folder);
    // The host's git; none when no git is on PATH or it does not report its helper folder. Looked
    // up once per process.
    static std::optional<GitResources> system();

    // The resources of every git run: the ones set, else the host's git.
    static std::optional<GitResources> current();
    // Replaces the resources of later runs; none returns to the host's git.
    static void setCurrent(std::optional<GitResources> resources);

    friend bool operator==(const GitResources&, const GitResources&) = default;
};

}  // namespace ravelin
