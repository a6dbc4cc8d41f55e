#pragma once
// The keychain layer's two error types and the rule that turns a failed status into one of them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fundix/Error.h"

namespace fundix {

// A known refusal of the keychain, by its status code.
class KeychainError final : public ErrorImpl<KeychainError> {
public:
    enum Status : std::int32_t {
        errSecUnimplemented = -4,
        errSecParam = -50,
        errSecAllocate = -108,
        errSecNotAvailable = -25291,
        errSecDuplicateItem = -25299,
        errSecItemNotFound = -25300,
        errSecInteractionNotAllowed = -25308,
        errSecDecode = -26275,
        errSecAuthFailed = -25293,
        errSecInvalidOwnerEdit = -25244,
    };

    explicit KeychainError(Status status) : status_(status) {}
    // None for a status outside the table.
    static std::optional<KeychainError> fromStatus(std::int32_t status);

    Status status() const { return status_; }
    std::int32_t rawValue() const { return status_; }
    // The case name ("errSecItemNotFound").
    std::string_view name() const;

    std::string description() const override;
    std::string domain() const override { return "Fundix.KeychainError"; }
    std::int64_t code() const override { return status_; }
    friend bool operator==(const KeychainError&, const KeychainError&) = default;

private:
    Status status_;
};

class KeychainOperationError final : public ErrorImpl<KeychainOperationError> {
public:
    enum class Kind { osStatus, invalidResult, dataNotConvertibleToString };

    static KeychainOperationError osStatus(std::int32_t status) { return {Kind::osStatus, status, std::nullopt}; }
    // `object` describes what the keychain returned instead of what was asked, when there was anything.
    static KeychainOperationError invalidResult(std::optional<std::string> object = std::nullopt) {
        return {Kind::invalidResult, 0, std::move(object)};
    }
    static KeychainOperationError dataNotConvertibleToString() { return {Kind::dataNotConvertibleToString, 0, std::nullopt}; }

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    const std::optional<std::string>& object() const { return object_; }

    std::string description() const override;
    std::string domain() const override { return "Fundix.KeychainOperationError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const KeychainOperationError&, const KeychainOperationError&) = default;

private:
    KeychainOperationError(Kind kind, std::int32_t status, std::optional<std::string> object)
        : kind_(kind), status_(status), object_(std::move(object)) {}
    Kind kind_;
    std::int32_t status_;
    std::optional<std::string> object_;
};

// A status the layer reports although it is outside `KeychainError`'s table.
inline constexpr std::int32_t errSecNoSuchKeychain = -25294;
inline constexpr std::int32_t errSecUnsupportedFormat = -25256;

// The `KeychainError` of a status in its table, otherwise `KeychainOperationError::osStatus`.
Error keychainError(std::int32_t status);
[[noreturn]] void throwKeychainError(std::int32_t status);

// The short form used in log lines: the case name of a `KeychainError`, "osStatus(<n>)" for another
// status, the description for anything else.
std::string keychainErrorName(const Error& error);

// True for `KeychainError::errSecItemNotFound`.
bool isKeychainItemNotFound(const Error& error);

}  // namespace fundix

// By the status, as equality goes.
template <>
struct std::hash<fundix::KeychainError> {
    std::size_t operator()(const fundix::KeychainError& error) const { return std::hash<std::int32_t>{}(error.rawValue()); }
};
