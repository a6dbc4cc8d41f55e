#include "fundix/KeychainError.h"

#include <array>

#include <fmt/format.h>

namespace fundix {

namespace {

struct StatusText {
    KeychainError::Status status;
    std::string_view name;
    std::string_view message;
};

constexpr std::array<StatusText, 10> statusTexts{{
    {KeychainError::errSecUnimplemented, "errSecUnimplemented", "Function or operation not implemented."},
    {KeychainError::errSecParam, "errSecParam", "One or more parameters passed to a function where not valid."},
    {KeychainError::errSecAllocate, "errSecAllocate", "Failed to allocate memory."},
    {KeychainError::errSecNotAvailable, "errSecNotAvailable",
     "No keychain is available. You may need to restart your computer."},
    {KeychainError::errSecDuplicateItem, "errSecDuplicateItem", "The specified item already exists in the keychain."},
    {KeychainError::errSecItemNotFound, "errSecItemNotFound", "The specified item could not be found in the keychain."},
    {KeychainError::errSecInteractionNotAllowed, "errSecInteractionNotAllowed", "User interaction is not allowed."},
    {KeychainError::errSecDecode, "errSecDecode", "Unable to decode the provided data."},
    {KeychainError::errSecAuthFailed, "errSecAuthFailed", "The user name or passphrase you entered is not correct."},
    {KeychainError::errSecInvalidOwnerEdit, "errSecInvalidOwnerEdit",
     "An invalid attempt to change the owner of an item"},
}};

const StatusText& textOf(KeychainError::Status status) {
    for (const auto& t : statusTexts) {
        if (t.status == status) return t;
    }
    return statusTexts[0];  // unreachable: a KeychainError only holds statuses of the table
}

}  // namespace

std::optional<KeychainError> KeychainError::fromStatus(std::int32_t status) {
    for (const auto& t : statusTexts) {
        if (t.status == status) return KeychainError(t.status);
    }
    return std::nullopt;
}

std::string_view KeychainError::name() const { return textOf(status_).name; }

std::string KeychainError::description() const { return std::string(textOf(status_).message); }

std::string KeychainOperationError::description() const {
    switch (kind_) {
        case Kind::osStatus: return fmt::format("KeychainOperationError OSStatus {}", status_);
        case Kind::invalidResult: return "KeychainOperationError Invalid result: " + object_.value_or("");
        case Kind::dataNotConvertibleToString: return "KeychainOperationError: Data not convertible to String";
    }
    return {};
}

Error keychainError(std::int32_t status) {
    if (auto known = KeychainError::fromStatus(status)) return *known;
    return KeychainOperationError::osStatus(status);
}

void throwKeychainError(std::int32_t status) { keychainError(status).raise(); }

std::string keychainErrorName(const Error& error) {
    if (auto* e = error.as<KeychainError>()) return std::string(e->name());
    if (auto* e = error.as<KeychainOperationError>(); e && e->kind() == KeychainOperationError::Kind::osStatus) {
        return fmt::format("osStatus({})", e->status());
    }
    return error.description();
}

bool isKeychainItemNotFound(const Error& error) {
    auto* e = error.as<KeychainError>();
    return e && e->status() == KeychainError::errSecItemNotFound;
}

}  // namespace fundix
