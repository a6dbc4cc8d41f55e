#pragma once
// What the stand-in keeps in its data folder: settings, users, projects with their branches, and the
// digests of the tokens it issued; loaded whole and written back file by file, atomically.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/AtomicFile.h>
#include <fundix/Date.h>
#include <fundix/Error.h>

namespace webservice {

using fundix::Json;
using fundix::writeFileAtomically;

struct Settings {
    long accessTokenSeconds = 3600;
    long refreshTokenSeconds = 30L * 24 * 3600;
    long webTokenSeconds = 300;
    std::size_t pageSize = 50;
};

struct User {
    std::string id;
    std::string email;
    std::string name;
    Json password;  // {"algorithm", "iterations", "salt", "hash"}
    // The user's token at the Git host the service links ("tessel" identity); none: no identity.
    std::optional<std::string> gitToken;
};

struct Branch {
    std::string id;
    std::string name;
    std::optional<std::string> displayName;
    std::optional<std::string> parent;
    bool isRemoved = false;
};

struct Project {
    std::string id;
    std::string name;
    std::string repository;  // file URL of the bare repository
    // The address clients give git (an https:// URL of a Git server serving `repository`); none: the
    // repository's file URL.
    std::optional<std::string> address;
    std::string owner;
    std::vector<std::string> members;
    std::string mainBranch;
    std::vector<Branch> branches;

    bool hasMember(const std::string& userId) const;
    Branch* branch(const std::string& branchId);
    // The local path of the bare repository.
    std::filesystem::path repositoryPath() const;
};

struct TokenRecord {
    std::string kind;    // "access" or "refresh"
    std::string sha256;  // of the token text
    std::string user;
    fundix::Date expiresAt;
};

class ServiceData {
public:
    // Reads the folder (made when missing); throws `DataFolderError` for a file that cannot be read.
    explicit ServiceData(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    Settings settings;
    std::vector<User> users;
    std::vector<Project> projects;
    std::vector<TokenRecord> tokens;

    // Also writes "git-users", the Git server's user file ("<user id>:<token>" per line).
    void saveUsers() const;
    void saveProjects() const;
    // Leaves out the tokens that have run out.
    void saveTokens();

    const User* user(const std::string& id) const;
    // By e-mail address, compared without letter case.
    const User* userByEmail(std::string_view email) const;
    Project* project(const std::string& id);

private:
    std::filesystem::path folder_;
};

std::string readFile(const std::filesystem::path& path);

std::string sha256Hex(std::string_view bytes);
// Random bytes from OpenSSL, as hexadecimal text.
std::string randomHex(std::size_t bytes);
// A salted PBKDF2-SHA256 digest of the password, and the check of a password against one.
Json passwordDigest(std::string_view password);
bool passwordMatches(const Json& digest, std::string_view password);

// Letters, digits, "-", "_" and "." only, at most 64, not starting with ".": a name that can stand
// as one folder name in the data folder.
bool isPlainName(std::string_view text);
// Hexadecimal object name of git (SHA-1 or SHA-256), in full.
bool isObjectName(std::string_view text);
// A branch's identifier on the service: derived from its project and name, so that a branch pushed
// with git and one created through the service agree.
std::string branchIdentifier(const std::string& projectId, const std::string& name);

}  // namespace webservice
