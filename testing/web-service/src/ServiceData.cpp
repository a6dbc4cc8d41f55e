#include "ServiceData.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fundix/Coding.h>
#include <fundix/URL.h>

#include "Repository.h"
#include "webservice/DataFolder.h"

namespace webservice {

namespace service_data {

constexpr int passwordIterations = 20000;

std::string hexOf(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
    unsigned char digest[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof digest, digest) != 1)
        throw DataFolderError("Cannot derive a password digest");
    return hexOf(digest, sizeof digest);
}

// The JSON of a file in the folder; `fallback` when the file does not exist.
Json readJson(const std::filesystem::path& path, Json fallback) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return fallback;
    try {
        return fundix::parseJson(readFile(path));
    } catch (const std::exception& e) {
        throw DataFolderError("Cannot read " + path.string() + ": " + e.what());
    }
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
}

void setOptional(Json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

User userFrom(const Json& json) {
    return User{json.at("id").get<std::string>(), json.at("email").get<std::string>(), json.at("name").get<std::string>(),
                json.at("password"), optionalText(json, "gitToken")};
}

Branch branchFrom(const Json& json) {
    return Branch{json.at("id").get<std::string>(), json.at("name").get<std::string>(), optionalText(json, "displayName"),
                  optionalText(json, "parent"), json.value("isRemoved", false)};
}

Project projectFrom(const Json& json) {
    Project project{json.at("id").get<std::string>(),
                    json.at("name").get<std::string>(),
                    json.at("repository").get<std::string>(),
                    optionalText(json, "address"),
                    json.at("owner").get<std::string>(),
                    json.at("members").get<std::vector<std::string>>(),
                    json.at("mainBranch").get<std::string>(),
                    {}};
    for (const Json& branch : json.value("branches", Json::array())) project.branches.push_back(branchFrom(branch));
    if (!isPlainName(project.id)) throw DataFolderError("The project identifier \"" + project.id + "\" is no plain name");
    return project;
}

Json toJson(const Project& project) {
    Json branches = Json::array();
    for (const Branch& branch : project.branches) {
        Json entry = {{"id", branch.id}, {"name", branch.name}};
        setOptional(entry, "displayName", branch.displayName);
        setOptional(entry, "parent", branch.parent);
        entry["isRemoved"] = branch.isRemoved;
        branches.push_back(std::move(entry));
    }
    Json json{{"id", project.id},         {"name", project.name},       {"repository", project.repository},
              {"owner", project.owner},   {"members", project.members}, {"mainBranch", project.mainBranch},
              {"branches", std::move(branches)}};
    setOptional(json, "address", project.address);
    return json;
}

}  // namespace service_data
using namespace service_data;

bool Project::hasMember(const std::string& userId) const {
    return std::find(members.begin(), members.end(), userId) != members.end();
}

Branch* Project::branch(const std::string& branchId) {
    for (Branch& b : branches)
        if (b.id == branchId) return &b;
    return nullptr;
}

std::filesystem::path Project::repositoryPath() const {
    auto url = fundix::URL::parse(repository);
    if (!url || !url->isFileURL()) throw DataFolderError("The repository of project " + id + " is no file URL");
    return url->path();
}

ServiceData::ServiceData(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) throw DataFolderError("Cannot make the data folder " + folder_.string() + ": " + ec.message());
    try {
        Json s = readJson(folder_ / "settings.json", Json::object());
        settings.accessTokenSeconds = s.value("accessTokenSeconds", settings.accessTokenSeconds);
        settings.refreshTokenSeconds = s.value("refreshTokenSeconds", settings.refreshTokenSeconds);
        settings.webTokenSeconds = s.value("webTokenSeconds", settings.webTokenSeconds);
        settings.pageSize = std::max<std::size_t>(1, s.value("pageSize", settings.pageSize));
        for (const Json& u : readJson(folder_ / "users.json", Json::object()).value("users", Json::array())) users.push_back(userFrom(u));
        for (const Json& p : readJson(folder_ / "projects.json", Json::object()).value("projects", Json::array()))
            projects.push_back(projectFrom(p));
        for (const Json& t : readJson(folder_ / "tokens.json", Json::object()).value("tokens", Json::array())) {
            auto expires = fundix::dateFromISO8601(t.at("expiresAt").get<std::string>());
            if (!expires) throw DataFolderError("A token's expiry in tokens.json is no date");
            tokens.push_back(TokenRecord{t.at("kind").get<std::string>(), t.at("sha256").get<std::string>(),
                                         t.at("user").get<std::string>(), *expires});
        }
    } catch (const Json::exception& e) {
        throw DataFolderError("The data folder " + folder_.string() + " holds a malformed record: " + e.what());
    }
}

void ServiceData::saveUsers() const {
    Json list = Json::array();
    std::string gitUsers;
    for (const User& u : users) {
        Json entry{{"id", u.id}, {"email", u.email}, {"name", u.name}, {"password", u.password}};
        setOptional(entry, "gitToken", u.gitToken);
        list.push_back(std::move(entry));
        if (u.gitToken) gitUsers += u.id + ":" + *u.gitToken + "\n";
    }
    writeFileAtomically(folder_ / "users.json", Json{{"users", std::move(list)}}.dump(2) + "\n");
    writeFileAtomically(folder_ / "git-users", gitUsers);
}

void ServiceData::saveProjects() const {
    Json list = Json::array();
    for (const Project& p : projects) list.push_back(toJson(p));
    writeFileAtomically(folder_ / "projects.json", Json{{"projects", std::move(list)}}.dump(2) + "\n");
}

void ServiceData::saveTokens() {
    const fundix::Date now = fundix::Date::now();
    std::erase_if(tokens, [&](const TokenRecord& t) { return t.expiresAt <= now; });
    Json list = Json::array();
    for (const TokenRecord& t : tokens)
        list.push_back(Json{{"kind", t.kind}, {"sha256", t.sha256}, {"user", t.user}, {"expiresAt", fundix::iso8601(t.expiresAt, true)}});
    writeFileAtomically(folder_ / "tokens.json", Json{{"tokens", std::move(list)}}.dump(2) + "\n");
}

const User* ServiceData::user(const std::string& id) const {
    for (const User& u : users)
        if (u.id == id) return &u;
    return nullptr;
}

const User* ServiceData::userByEmail(std::string_view email) const {
    const std::string wanted = lowercase(email);
    for (const User& u : users)
        if (lowercase(u.email) == wanted) return &u;
    return nullptr;
}

Project* ServiceData::project(const std::string& id) {
    for (Project& p : projects)
        if (p.id == id) return &p;
    return nullptr;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DataFolderError("Cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hexOf(digest, sizeof digest);
}

std::string randomHex(std::size_t bytes) {
    std::string buffer(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(buffer.data()), static_cast<int>(bytes)) != 1)
        throw DataFolderError("No random bytes to be had");
    return hexOf(reinterpret_cast<const unsigned char*>(buffer.data()), bytes);
}

Json passwordDigest(std::string_view password) {
    const std::string salt = randomHex(16);
    return Json{{"algorithm", "pbkdf2-sha256"}, {"iterations", passwordIterations}, {"salt", salt},
                {"hash", pbkdf2(password, salt, passwordIterations)}};
}

bool passwordMatches(const Json& digest, std::string_view password) {
    if (!digest.is_object() || digest.value("algorithm", "") != "pbkdf2-sha256") return false;
    const int iterations = digest.value("iterations", 0);
    const std::string expected = digest.value("hash", "");
    if (iterations <= 0 || expected.empty()) return false;
    const std::string actual = pbkdf2(password, digest.value("salt", ""), iterations);
    return actual.size() == expected.size() && CRYPTO_memcmp(actual.data(), expected.data(), actual.size()) == 0;
}

bool isPlainName(std::string_view text) {
    if (text.empty() || text.size() > 64 || text.front() == '.') return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; });
}

bool isObjectName(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
}

std::string branchIdentifier(const std::string& projectId, const std::string& name) {
    return "br-" + sha256Hex(projectId + '\n' + name).substr(0, 20);
}

std::string addUser(const std::filesystem::path& dataFolder, const NewUser& newUser) {
    ServiceData data(dataFolder);
    const std::string id = newUser.id.value_or(randomHex(8));
    if (!isPlainName(id)) throw DataFolderError("The user identifier \"" + id + "\" is no plain name");
    if (newUser.email.empty() || newUser.email.find('@') == std::string::npos)
        throw DataFolderError("\"" + newUser.email + "\" is no e-mail address");
    if (newUser.password.empty()) throw DataFolderError("The password is empty");
    if (data.user(id)) throw DataFolderError("The user identifier " + id + " is taken");
    if (data.userByEmail(newUser.email)) throw DataFolderError("The e-mail address " + newUser.email + " is taken");
    const std::string name = newUser.name.value_or(newUser.email.substr(0, newUser.email.find('@')));
    data.users.push_back(User{id, newUser.email, name, passwordDigest(newUser.password), newUser.gitToken});
    data.saveUsers();
    return id;
}

void addProject(const std::filesystem::path& dataFolder, const NewProject& newProject) {
    ServiceData data(dataFolder);
    if (!isPlainName(newProject.id)) throw DataFolderError("The project identifier \"" + newProject.id + "\" is no plain name");
    if (data.project(newProject.id)) throw DataFolderError("The project identifier " + newProject.id + " is taken");
    if (newProject.members.empty()) throw DataFolderError("A project needs at least one member");
    auto url = fundix::URL::parse(newProject.repository);
    if (!url || !url->isFileURL()) {
        std::filesystem::path path = std::filesystem::absolute(newProject.repository).lexically_normal();
        url = fundix::URL::fileURL(path.string());
    }
    std::string mainBranch;
    try {
        BareRepository repository(url->path());
        mainBranch = newProject.mainBranch ? *newProject.mainBranch : repository.headBranch().value_or("main");
    } catch (const RepositoryError& e) {
        throw DataFolderError(e.what());
    }
    if (!isBranchName(mainBranch)) throw DataFolderError("\"" + mainBranch + "\" is no branch name");
    if (newProject.address) {
        auto address = fundix::URL::parse(*newProject.address);
        if (!address || (address->scheme() != "https" && address->scheme() != "http"))
            throw DataFolderError("\"" + *newProject.address + "\" is no http(s) address");
    }
    Project project{newProject.id, newProject.name, url->absoluteString(), newProject.address, {}, {}, mainBranch, {}};
    for (const std::string& member : newProject.members) {
        const User* user = data.user(member);
        if (!user) user = data.userByEmail(member);
        if (!user) throw DataFolderError("No user " + member);
        if (!project.hasMember(user->id)) project.members.push_back(user->id);
    }
    project.owner = project.members.front();
    project.branches.push_back(Branch{branchIdentifier(project.id, mainBranch), mainBranch, mainBranch, std::nullopt, false});
    data.projects.push_back(std::move(project));
    data.saveProjects();
}

}  // namespace webservice
