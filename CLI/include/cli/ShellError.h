#pragma once
// The failure of a run of an external program that had no report folder (git runs, probes).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Error.h>

namespace cli {

// How a child process ended; the values are the platform's.
enum class TerminationReason : int {
    exit = 1,            // it called exit; the code is its exit status
    uncaughtSignal = 2,  // a signal ended it; the code is the signal number
};

class ShellError final : public fundix::ErrorImpl<ShellError> {
public:
    ShellError(std::string command, std::vector<std::string> args, std::string workDir,
               TerminationReason terminationReason, std::int64_t code, std::optional<std::string> output = std::nullopt)
        : command(std::move(command)), args(std::move(args)), workDir(std::move(workDir)),
          terminationReason(terminationReason), exitCode(code), output(std::move(output)) {}

    std::string command;
    std::vector<std::string> args;
    // The absolute URL text of the launch folder, or the current folder's path when there was none.
    std::string workDir;
    TerminationReason terminationReason;
    std::int64_t exitCode;
    // Standard error of the run.
    std::optional<std::string> output;

    // `Command "<command line>" failed with code <n>[: <output>]`; elements holding a space are quoted.
    std::string description() const override;
    std::string errorDescription() const { return description(); }

    friend bool operator==(const ShellError&, const ShellError&) = default;
};

}  // namespace cli
