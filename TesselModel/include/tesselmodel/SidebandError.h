#pragma once
// One error message that git, or the Git server through git, printed during network work, classified
// so that the known failures can be told apart. Coded as one JSON string, its printed text; decoding
// classifies that text again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fundix/Coding.h>

namespace tessel {

class SidebandError {
public:
    enum class Kind {
        fileTooLarge,
        cannotLockLocal,
        cannotLockRef,
        rpcFailed,
        error,
        signal,
        unknown,
        publicEmailExposed,
        unableToRewind,
        indexPackFailed,
        secItemNotFound,
        failedToPushSomeRefs,
    };

    // Classifies one message; `descr` is the printed text of a failure already recognised in the same
    // output. Never fails: every text yields a value, at worst `unknown`.
    explicit SidebandError(std::string_view string, std::optional<std::string_view> descr = std::nullopt);

    static SidebandError fileTooLarge(std::optional<std::string> description);
    static SidebandError cannotLockLocal(std::string description);
    static SidebandError cannotLockRef(std::string description);
    static SidebandError rpcFailed(std::string description);
    static SidebandError error(std::string code, std::string description);
    static SidebandError signal(std::int32_t number);
    static SidebandError unknown(std::string text);
    static SidebandError publicEmailExposed();
    static SidebandError unableToRewind();
    static SidebandError indexPackFailed();
    static SidebandError secItemNotFound();
    static SidebandError failedToPushSomeRefs();

    Kind kind() const { return kind_; }
    // The description of fileTooLarge (optional), cannotLockLocal, cannotLockRef, rpcFailed and
    // error, and the text of unknown.
    const std::optional<std::string>& description() const { return description_; }
    // The short code of `error`, upper case.
    const std::string& code() const { return code_; }
    std::int32_t signalNumber() const { return signal_; }

    std::string toString() const;

    // The address that the printed `publicEmailExposed` text sends the user to.
    static std::string emailSettingsURL();
    static void setEmailSettingsURL(std::string url);

    // The description of `fileTooLarge` takes no part.
    friend bool operator==(const SidebandError& a, const SidebandError& b);

private:
    explicit SidebandError(Kind kind) : kind_(kind) {}
    Kind kind_ = Kind::unknown;
    std::string code_;
    std::optional<std::string> description_;
    std::int32_t signal_ = 0;
};

std::string_view toString(SidebandError::Kind kind);

void encodeJson(fundix::Encoder& e, const SidebandError& error);
// Classifies the string again; the printed "RPC failed: " prefix is taken off, so that a failed RPC
// keeps its description through any number of coding rounds.
SidebandError decodeJson(const fundix::Decoder& d, fundix::Tag<SidebandError>);

}  // namespace tessel
