#include "cofferkey/CredentialHelper.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fundix/KeychainDelete.h>
#include <fundix/KeychainError.h>
#include <fundix/KeychainRead.h>

#include "Utf8.h"

namespace cofferkey {

namespace {

using fundix::Error;
using fundix::KeychainTypeAttr;

// Item data is the client's token record, a flat object; anything nested deeper is not a token and
// is refused before the parser recurses into it.
constexpr int maxJsonDepth = 32;

struct TooDeep {};

std::optional<fundix::Json> parseObject(std::string_view data) {
    try {
        auto value = fundix::Json::parse(
            data,
            [](int depth, fundix::Json::parse_event_t, fundix::Json&) {
                if (depth > maxJsonDepth) throw TooDeep{};
                return true;
            },
            false);
        if (value.is_object()) return value;
    } catch (const TooDeep&) {
    }
    return std::nullopt;
}

// A value git would read as more than one line of its description.
bool breaksLines(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

struct Answer {
    std::string password;
    std::optional<std::string> username;
};

// What git is given for a provider's token: each provider takes it in its own user name and password
// form.
Answer answerFor(const fundix::KeychainPair& item, std::string token, const Properties& properties) {
    const bool gitSentUsername = findProperty(properties, KeychainPropertyKey::username) != nullptr;
    auto type = item.type;
    if (type == KeychainTypeAttr::bitbucket) {
        return {std::move(token), gitSentUsername ? std::nullopt : std::optional<std::string>("x-token-auth")};
    }
    if (type == KeychainTypeAttr::github || type == KeychainTypeAttr::githubenterprise) {
        return {"x-oauth-basic", std::move(token)};
    }
    if (type == KeychainTypeAttr::gitlab || type == KeychainTypeAttr::gitlabonprem) return {std::move(token), "oauth2"};
    return {std::move(token), item.account};
}

int get(const Properties& properties, int output, int error) {
    // git's description is checked before the keychain is asked anything.
    auto query = buildQuery(std::nullopt, properties);
    // A query without a server would match the user's tokens of every host: git asks for one host.
    if (!query.server) {
        writeLine(error, "No host given: no answer");
        return 0;
    }
    auto service = mainAppIdentifier();
    fundix::KeychainTextLog log = [error](std::string_view line) { writeLine(error, line); };

    std::optional<std::string> account;
    try {
        account = fundix::KeychainRead(fundix::KeychainGenericPasswordQuery{.service = service}, {.log = log})
                      .front()
                      .account;
    } catch (...) {
        // No signed-in user: answered below like a missing token.
    }
    // Without the signed-in user's id the query would match the tokens of every user of the host.
    if (!account || account->empty()) throw fundix::KeychainError(fundix::KeychainError::errSecItemNotFound);
    query.account = std::move(account);

    auto items = fundix::KeychainRead(query, {.log = log});
    const auto& item = items.front();
    auto answer = answerFor(item, decodePassword(item), properties);

    auto* gitUsername = findProperty(properties, KeychainPropertyKey::username);
    if (answer.username && gitUsername && *gitUsername == *answer.username) answer.username.reset();
    if (breaksLines(answer.password)) throw PasswordDecodingError::unsafePassword();
    if (answer.username && breaksLines(*answer.username)) throw PasswordDecodingError::unsafeUsername();

    std::string lines = "password=" + answer.password;
    if (answer.username) lines += "\nusername=" + *answer.username;
    if (!writeLine(output, lines)) {
        writeLine(error, "Could not write the answer to standard output");
        return -3;
    }
    return 0;
}

int erase(const Properties& properties, int error) {
    auto query = buildQuery(std::nullopt, properties);
    // A query without a server would match every internet password of the user, proxies included.
    if (!query.server) {
        writeLine(error, "No host given: nothing erased");
        return 0;
    }
    fundix::KeychainDelete(query, {.log = [error](std::string_view line) { writeLine(error, line); }});
    return 0;
}

int report(const Error& failure, int error) {
    if (fundix::isKeychainItemNotFound(failure)) {
        writeLine(error, "error: errSecItemNotFound");
        return 0;
    }
    writeLine(error, failure.description());
    if (failure.is<PasswordDecodingError>()) return -1;
    if (failure.is<BuildQueryError>() || failure.is<fundix::KeychainError>() ||
        failure.is<fundix::KeychainOperationError>() || failure.is<MainAppError>()) {
        return -2;
    }
    return -3;
}

}  // namespace

std::string PasswordDecodingError::description() const {
    switch (kind_) {
        case Kind::invalidJson: return "Could not read token from json object:\n" + std::to_string(length_) + " bytes";
        case Kind::invalidData: return "Could not decode password from data `" + std::to_string(length_) + " bytes`";
        case Kind::unsafePassword: return "Could not use the item's password: it holds a line break or a NUL character";
        case Kind::unsafeUsername: return "Could not use the item's username: it holds a line break or a NUL character";
    }
    return {};
}

std::string MainAppError::description() const {
    return "Cannot find the application identifier: " + file_.string() + " " + problem_;
}

std::string decodePassword(const fundix::KeychainPair& pair) {
    if (auto object = parseObject(pair.data)) {
        auto token = object->find("token");
        if (token == object->end() || !token->is_string()) throw PasswordDecodingError::invalidJson(pair.data.size());
        return token->get<std::string>();
    }
    if (!isValidUtf8(pair.data)) throw PasswordDecodingError::invalidData(pair.data.size());
    return pair.data;
}

std::string mainAppIdentifier() {
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw MainAppError("/proc/self/exe", "cannot be read");
    return mainAppIdentifier(executable.parent_path() / "Info.json");
}

std::string mainAppIdentifier(const std::filesystem::path& infoFile) {
    std::ifstream in(infoFile, std::ios::binary);
    if (!in) throw MainAppError(infoFile, "cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    auto info = parseObject(text.str());
    if (!info) throw MainAppError(infoFile, "holds no JSON object");
    auto value = info->find("MainApp");
    if (value == info->end() || !value->is_string() || value->get<std::string>().empty()) {
        throw MainAppError(infoFile, "has no application identifier under \"MainApp\"");
    }
    return value->get<std::string>();
}

bool writeLine(int fd, std::string_view text) {
    std::string line(text);
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        auto n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

int run(const std::vector<std::string>& arguments, int input, int output, int error) {
    if (arguments.size() < 2) {
        writeLine(error, "Invalid args count, expected command: get/store/erase");
        return -1;
    }
    const auto& command = arguments[1];
    if (command != "get" && command != "store" && command != "erase") {
        writeLine(error, "Invalid command `" + command + "`, expected: get/store/erase");
        return -1;
    }
    Properties properties;
    try {
        properties = readProperties(input);
    } catch (const PropertyParseError& e) {
        writeLine(error, e.description());
        return -1;
    } catch (...) {
        return report(Error::current(), error);
    }
    if (command == "store") return 0;
    try {
        return command == "get" ? get(properties, output, error) : erase(properties, error);
    } catch (...) {
        return report(Error::current(), error);
    }
}

fundix::KeychainData storeToken(std::string_view token, const fundix::KeychainQuery& query,
                                fundix::KeychainAccessLevel accessLevel, std::optional<std::string> accessGroup,
                                fundix::KeychainErrorLog log) {
    fundix::Json record;
    record["token"] = std::string(token);
    record["expirationDate"] = nullptr;
    auto data = record.dump();  // throws on text that is not UTF-8
    return fundix::KeychainWrite(query, data,
                                 {.allAccounts = false,
                                  .accessLevel = accessLevel,
                                  .accessGroup = std::move(accessGroup),
                                  .log = std::move(log)});
}

}  // namespace cofferkey
