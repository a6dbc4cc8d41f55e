#pragma once
// The fixed requests of the Git repository service, and the display identifier of one request: one
// of those commands or a free operation name. Both are coded as one JSON string.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fundix/Coding.h>

namespace tessel {

enum class Command {
    commit,
    fetch,
    push,
    getFile,
    continueGetFile,
    getRemote,
    setRemote,
    validateRefName,
    listBranches,
    addBranch,
    deleteBranch,
    getRevision,
    validateRevision,
    findParent,
    findRecentCommonRevision,
    listFiles,
    getChangeSet,
    getMergeChangeSet,
    getCommit,
    annotateRevisions,
    cancel,
    exit,
    recreateRepo,
};

inline constexpr std::size_t commandCount = 23;
// Every command, in declaration order.
const std::array<Command, commandCount>& allCommands();

std::string_view rawValue(Command command);
// Exact, case-sensitive match of the whole text.
std::optional<Command> commandFromRawValue(std::string_view text);

void encodeJson(fundix::Encoder& e, Command command);
// A text that names no command is corrupted data.
Command decodeJson(const fundix::Decoder& d, fundix::Tag<Command>);

// What one request of the repository service is. Equal when the raw values are equal, so an operation
// named like a command equals that command.
class DisplayId {
public:
    static DisplayId operation(std::string name) { return DisplayId(std::move(name)); }
    static DisplayId command(Command command) { return DisplayId(command); }
    // A command's raw value reads as that command; every other text, the empty one included, as an
    // operation name.
    static DisplayId fromRawValue(std::string_view text);

    bool isCommand() const { return std::holds_alternative<Command>(value_); }
    std::optional<Command> asCommand() const;
    std::string rawValue() const;

    friend bool operator==(const DisplayId& a, const DisplayId& b) { return a.rawValue() == b.rawValue(); }

private:
    explicit DisplayId(std::string name) : value_(std::move(name)) {}
    explicit DisplayId(Command command) : value_(command) {}
    std::variant<std::string, Command> value_;
};

void encodeJson(fundix::Encoder& e, const DisplayId& id);
DisplayId decodeJson(const fundix::Decoder& d, fundix::Tag<DisplayId>);

}  // namespace tessel
