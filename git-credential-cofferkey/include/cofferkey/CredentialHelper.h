#pragma once
// The git credential helper's commands. git runs the program with "get", "store" or "erase" and
// describes the credential it needs as key=value lines on standard input; "get" answers from the
// hosting-provider tokens in the keychain, "erase" removes them, "store" only checks its input.
//
// git trusts every line the program prints, so nothing reaches standard output but the answer of a
// "get" that fully succeeded, and no message ever carries a secret.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Error.h>
#include <fundix/KeychainAccessLevel.h>
#include <fundix/KeychainPair.h>
#include <fundix/KeychainQuery.h>
#include <fundix/KeychainWrite.h>

namespace cofferkey {

// The attributes of git's description the helper understands.
enum class KeychainPropertyKey { username, password, protocol, host, port, path, url };

std::string_view rawValue(KeychainPropertyKey key);
// Exact, case-sensitive match of a case name.
std::optional<KeychainPropertyKey> keychainPropertyKey(std::string_view rawValue);

// A key given twice keeps the later value.
using Properties = std::map<KeychainPropertyKey, std::string>;

class PropertyParseError final : public fundix::ErrorImpl<PropertyParseError> {
public:
    enum class Kind { invalidProperty, invalidKey, invalidValue, lineTooLong };
    // `text` is the whole line, the untrimmed text before its first "=", or the key of a value that
    // holds a NUL or a carriage return (the value itself may be a secret and is never shown).
    static PropertyParseError invalidProperty(std::string line) { return {Kind::invalidProperty, std::move(line)}; }
    static PropertyParseError invalidKey(std::string key) { return {Kind::invalidKey, std::move(key)}; }
    static PropertyParseError invalidValue(std::string key) { return {Kind::invalidValue, std::move(key)}; }
    static PropertyParseError lineTooLong() { return {Kind::lineTooLong, {}}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string description() const override;
    friend bool operator==(const PropertyParseError&, const PropertyParseError&) = default;

private:
    PropertyParseError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

class BuildQueryError final : public fundix::ErrorImpl<BuildQueryError> {
public:
    enum class Kind { invalidURL, unsupportedProtocol, invalidPort };
    static BuildQueryError invalidURL(std::string value) { return {Kind::invalidURL, std::move(value)}; }
    static BuildQueryError unsupportedProtocol(std::string value) { return {Kind::unsupportedProtocol, std::move(value)}; }
    static BuildQueryError invalidPort(std::string value) { return {Kind::invalidPort, std::move(value)}; }

    Kind kind() const { return kind_; }
    const std::string& value() const { return value_; }
    std::string description() const override;
    friend bool operator==(const BuildQueryError&, const BuildQueryError&) = default;

private:
    BuildQueryError(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
    Kind kind_;
    std::string value_;
};

// Item data that cannot be handed to git as a password. The error keeps the data's length only, so
// that no description can carry a token to git's output or to a log.
class PasswordDecodingError final : public fundix::ErrorImpl<PasswordDecodingError> {
public:
    enum class Kind {
        invalidJson,    // a JSON object without a string "token"
        invalidData,    // neither JSON nor UTF-8
        unsafePassword, // the password would add lines to git's description (CR, LF or NUL)
        unsafeUsername, // the same for the user name
    };
    static PasswordDecodingError invalidJson(std::size_t length) { return {Kind::invalidJson, length}; }
    static PasswordDecodingError invalidData(std::size_t length) { return {Kind::invalidData, length}; }
    static PasswordDecodingError unsafePassword() { return {Kind::unsafePassword, 0}; }
    static PasswordDecodingError unsafeUsername() { return {Kind::unsafeUsername, 0}; }

    Kind kind() const { return kind_; }
    std::size_t length() const { return length_; }
    std::string description() const override;
    friend bool operator==(const PasswordDecodingError&, const PasswordDecodingError&) = default;

private:
    PasswordDecodingError(Kind kind, std::size_t length) : kind_(kind), length_(length) {}
    Kind kind_;
    std::size_t length_;
};

// The program's information file ("Info.json" beside the executable) is missing, unreadable or has
// no application identifier under "MainApp".
class MainAppError final : public fundix::ErrorImpl<MainAppError> {
public:
    MainAppError(std::filesystem::path file, std::string problem) : file_(std::move(file)), problem_(std::move(problem)) {}
    std::string description() const override;
    friend bool operator==(const MainAppError&, const MainAppError&) = default;

private:
    std::filesystem::path file_;
    std::string problem_;
};

// The next bytes of the input, blocking until some arrive; none at the end of the input.
using ChunkReader = std::function<std::optional<std::string>()>;

// The value git gave for `key`, or null.
const std::string* findProperty(const Properties& properties, KeychainPropertyKey key);
// Reads key=value lines, each ended by a line feed as git writes them, up to an empty line or the end
// of the input. A carriage return is part of its line. Input that is not UTF-8 ends the input where
// the invalid bytes start; a character split between two reads is joined first. Keys other than the
// seven are ignored, as git does with attributes it does not know. Throws `PropertyParseError` for a
// line without "=", an empty key, a value holding a NUL or a carriage return, or a line longer than
// git ever writes.
Properties readProperties(const ChunkReader& next);
Properties readProperties(int fd);

// The internet-password query of git's description; `account` none matches every account.
fundix::KeychainInternetPasswordQuery buildQuery(std::optional<std::string> account, const Properties& properties);

// The member "token" of a JSON object, or else the data itself as UTF-8 text.
std::string decodePassword(const fundix::KeychainPair& pair);

// The desktop application's identifier from "MainApp" in `infoFile`; by default the "Info.json"
// beside the running executable.
std::string mainAppIdentifier();
std::string mainAppIdentifier(const std::filesystem::path& infoFile);

// The text and one line feed, written at once without buffering. False when the write failed.
bool writeLine(int fd, std::string_view text);

// The whole program: `arguments` with the program path first, the three standard descriptors.
// Returns 0, -1 (bad command or input, unusable item data), -2 (described failure) or -3.
int run(const std::vector<std::string>& arguments, int input, int output, int error);

// Stores `token` as the web-service client does: {"token": …, "expirationDate": null}. Returns the
// stored data.
fundix::KeychainData storeToken(std::string_view token, const fundix::KeychainQuery& query,
                                fundix::KeychainAccessLevel accessLevel, std::optional<std::string> accessGroup,
                                fundix::KeychainErrorLog log);

}  // namespace cofferkey
