#pragma once
// The document diff tool's output that lacks entries its input documents kept (images, fonts, user
// data ...). Placed, it would lose them for everyone once uploaded, so the run fails instead and the
// designer's document stays as it was.

#include <string>
#include <vector>

#include <fundix/Error.h>

namespace cli {

class LostEntriesError final : public fundix::ErrorImpl<LostEntriesError> {
public:
    LostEntriesError(std::string command, std::vector<std::string> entries)
        : command(std::move(command)), entries(std::move(entries)) {}

    std::string command;               // the tool's command: "merge", "compress"
    std::vector<std::string> entries;  // the entries missing from its output, sorted

    // `The document diff tool's merge lost entries of the document (images/a.png, ...); nothing was changed`
    std::string description() const override;
    std::string domain() const override { return "CLI.LostEntriesError"; }

    friend bool operator==(const LostEntriesError&, const LostEntriesError&) = default;
};

}  // namespace cli
