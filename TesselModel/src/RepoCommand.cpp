/*
 * Converts commands to and from their text names and JSON strings through one name table indexed
 * by enum value. Encoding looks a name up by index, and decoding searches the same table the other
 * way. A DisplayId holds either a known command or free text, and both forms are coded as a plain
 * string.
 */
#include "tesselmodel/RepoCommand.h"

namespace tessel {

namespace {
// The order must follow the enumerators of Command: value 1 maps to "fetch", so moving an entry
// changes the coded name of a command.
constexpr std::array<std::string_view, commandCount> commandNames = {
    "commit",          "fetch",        "push",        "getFile",
    "continueGetFile", "getRemote",    "setRemote",   "validateRefName",
    "listBranches",    "addBranch",    "deleteBranch", "getRevision",
    "validateRevision", "findParent",  "findRecentCommonRevision", "listFiles",
    "getChangeSet",    "getMergeChangeSet", "getCommit", "annotateRevisions",
    "cancel",          "exit",         "recreateRepo",
};
}  // namespace

const std::array<Command, commandCount>& allCommands() {
    static const auto all = [] {
        std::array<Command, commandCount> out{};
        for (std::size_t i = 0; i < commandCount; ++i) out[i] = static_cast<Command>(i);
        return out;
    }();
    return all;
}

// at() throws std::out_of_range for a value beyond the table.
std::string_view rawValue(Command command) { return commandNames.at(static_cast<std::size_t>(command)); }

std::optional<Command> commandFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < commandCount; ++i)
        if (commandNames[i] == text) return static_cast<Command>(i);
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, Command command) { e.encode(rawValue(command)); }

Command decodeJson(const fundix::Decoder& d, fundix::Tag<Command>) {
    auto text = d.decode<std::string>();
    auto command = commandFromRawValue(text);
    // An unknown name fails here, whereas DisplayId keeps it as text.
    if (!command) d.throwDataCorrupted("Cannot initialize Command from an invalid String value");
    return *command;
}

DisplayId DisplayId::fromRawValue(std::string_view text) {
    // The table is tried first, so "push" becomes a command that asCommand() can return, while
    // "job-7" stays a string.
    if (auto c = commandFromRawValue(text)) return DisplayId(*c);
    return DisplayId(std::string(text));
}

std::optional<Command> DisplayId::asCommand() const {
    if (auto* c = std::get_if<Command>(&value_)) return *c;
    return std::nullopt;
}

std::string DisplayId::rawValue() const {
    if (auto* c = std::get_if<Command>(&value_)) return std::string(tessel::rawValue(*c));
    return std::get<std::string>(value_);
}

void encodeJson(fundix::Encoder& e, const DisplayId& id) { e.encode(id.rawValue()); }

DisplayId decodeJson(const fundix::Decoder& d, fundix::Tag<DisplayId>) {
    return DisplayId::fromRawValue(d.decode<std::string>());
}

}  // namespace tessel
