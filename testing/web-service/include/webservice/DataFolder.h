#pragma once
// Setting up the stand-in's data folder: users with a password and projects bound to a bare
// repository. Edit a folder while no service runs on it: a running service keeps its own copy and
// writes it back.
//
// The folder (JSON files, written atomically):
//   settings.json  optional {"accessTokenSeconds", "refreshTokenSeconds", "webTokenSeconds", "pageSize"}
//   users.json     {"users": [{"id", "email", "name", "password": {"algorithm", "iterations", "salt", "hash"},
//                   "gitToken"?}]}
//   git-users      the Git server's user file: "<user id>:<git token>" per line
//   projects.json  {"projects": [{"id", "name", "repository": <file URL of a bare repository>, "address"?, "owner",
//                   "members": [<user ids>], "mainBranch", "branches": [{"id", "name", "displayName"?,
//                   "parent"?, "isRemoved"}]}]}
//   tokens.json    {"tokens": [{"kind": "access" | "refresh", "sha256", "user", "expiresAt"}]}
//   drafts/<project>/<draft>.json, diffs/<project>/<to>_<from>/..., commits/<project>/<hash>.json,
//   reports/<upload>-<file name>: what clients uploaded.
// Passwords and tokens are kept only as salted or plain SHA-256 digests.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace webservice {

// A folder that cannot be read, or a request to it that contradicts what it holds. (A file that cannot
// be written fails with the utility layer's platform error.)
class DataFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NewUser {
    std::string email;
    std::string password;
    // None: the part of the e-mail address before "@".
    std::optional<std::string> name;
    // None: a fresh random identifier.
    std::optional<std::string> id;
    // The user's token at the Git host the service links (the account's "tessel" identity, which the
    // service renews); none: the account has no identity.
    std::optional<std::string> gitToken;
};

// Adds the user and returns the user's identifier. Refuses an e-mail address or identifier already
// taken, an empty password and an identifier that is no plain name (letters, digits, "-", "_", ".").
std::string addUser(const std::filesystem::path& dataFolder, const NewUser& user);

struct NewProject {
    std::string id;
    std::string name;
    // A bare repository, by path or file URL: what the service reads for its own listings.
    std::string repository;
    // Identifiers or e-mail addresses of known users; the first is the owner. At least one.
    std::vector<std::string> members;
    // None: the branch the repository's HEAD names.
    std::optional<std::string> mainBranch;
    // The address clients give git, an http(s) URL of a Git server that serves `repository`; none:
    // the repository's file URL.
    std::optional<std::string> address;
};

// Adds the project with its main branch. Refuses a taken or malformed identifier, a repository that
// is no bare git repository, and unknown members.
void addProject(const std::filesystem::path& dataFolder, const NewProject& project);

}  // namespace webservice
