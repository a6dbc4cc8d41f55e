#pragma once
// The program's command line: its commands with their arguments and options, the check of a command's
// words before anything runs (a misspelt command or option is refused, the nearest one named), the
// help pages, and the reading of a command's arguments as it runs.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tesselprogram {

// A usage error of the command `command`; of the program's own options and words when it is empty.
struct Usage : std::runtime_error {
    explicit Usage(const std::string& what, std::string command = {}) : std::runtime_error(what), command(std::move(command)) {}
    std::string command;
};

struct CommandSpec {
    std::string name;
    std::string synopsis;               // its arguments, as the help shows them
    std::string summary;                // what it does (lines of at most 66 characters)
    std::vector<std::string> flags;     // its options without a value
    std::vector<std::string> valued;    // its options that take a value
    std::size_t least = 0, most = 0;    // how many arguments it takes besides its options
};

// The command of that name; none for a name that is no command.
const CommandSpec* findCommand(const std::string& name);
// The usage error of a word that is no command, with the nearest command named (`of`: the command
// that was given the word, as `help` is).
Usage unknownCommand(const std::string& word, const std::string& of = {});

// The whole page: `tessel --help`, `tessel help`.
std::string usagePage();
// One command's usage and what it does: `tessel help COMMAND`, `tessel COMMAND --help`.
std::string commandHelp(const CommandSpec& command);
// What the program prints for a usage error: the error, named after its command, and that command's
// usage (the program's own usage line for an error of its own options).
std::string usageMessage(const Usage& error);

// The name among `candidates` nearest to `given` (a letter wrong, missing, extra or two swapped, as a
// typing slip makes them), when one is near enough to be what was meant.
std::optional<std::string> nearest(const std::string& given, const std::vector<std::string>& candidates);

// Checks a command's arguments (the words after its name) against its options and its number of
// arguments, before anything runs; throws `Usage` naming the command. True when `--help` was asked.
// Every word after "--" is an argument, whatever it looks like.
bool checkCommand(const CommandSpec& command, const std::vector<std::string>& arguments);

// Whether the command only reads: beside a watch it answers from the state as it stands, without
// waiting for the work under way.
bool readsOnly(const std::vector<std::string>& words);

// Whether the command only shows what is (those that read only, `projects`, `diff`, and `sync` without
// `--upload` or `--download`): its run writes nothing, neither into a project's folder nor the state.
bool onlyReports(const std::vector<std::string>& words);

// The arguments of one command as it runs: its options taken out one by one, then the positional words
// (every word after "--" among them).
class Arguments {
public:
    Arguments(std::string command, std::vector<std::string> words);
    const std::string& command() const { return command_; }
    // Takes `--name` (a flag) out of the words.
    bool flag(const std::string& name);
    // Takes every `--name VALUE` out of the words.
    std::vector<std::string> values(const std::string& name);
    std::optional<std::string> value(const std::string& name);
    // The positional words; an unknown option is a usage error, and so is a count outside least..most.
    std::vector<std::string> rest(std::size_t least, std::size_t most);
    // A usage error of this command.
    Usage usage(const std::string& what) const { return Usage(what, command_); }

private:
    std::string command_;
    std::vector<std::string> words_;       // before "--"
    std::vector<std::string> positional_;  // after it
};

}  // namespace tesselprogram
