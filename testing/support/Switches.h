#pragma once
// Behaviour switches of the stand-in programs, read from the environment (and, for sketchtool
// copies, from their bundle). Names are given without the program's prefix:
//   RECORD=<file>        append {"program","argv","cwd","pid"} as one JSON line to <file>, always
//   ONLY=<command>       the switches below act only when the command ("diff", "export preview") matches
//   FIRST_RUNS=<n>       with RUN_COUNTER=<file>: the switches below act in the first n runs only
//                        (those that ONLY lets through), counted in the file
//   IGNORE_SIGTERM=1     ignore the termination request
//   STDERR=<text>        write <text> to standard error at once, also on success (a sign of life)
//   STDERR_BYTES=<n>     write n bytes "x" and then "<end>\n" to standard error at once
//   SLEEP_MS=<n>         sleep n milliseconds before working
//   WAIT_FOR=<file>      wait (at most two minutes) until <file> exists before working
//   ERROR_LOG=<folder>   write <folder>/error.log with one line
//   RAISE=<n>            end by signal n before working
//   FAIL_CODE=<n>        write FAIL_STDERR (or a default text) to standard error and exit with n
//   SKIP_OUTPUT=1        exit 0 without doing anything (no output files, no standard output)
//   TRUNCATE_OUTPUT=1    the difftool's "diff" cuts its diff document off half-way, sketchtool the
//                        document archive it writes
//   DROP_ENTRIES=1       the difftool's "merge" and "compress" lose the entries the model does not read
//   STDOUT=garbage|empty|text:<text> replace what the command prints (garbage: not JSON, not UTF-8;
//                        text: the given text and a line feed)
//   LEAD_STDOUT_BYTES=<n> print n spaces before what the command prints (JSON stays valid)
// A program may also read its switches from a file, one NAME=value line each (without the prefix),
// which wins over the environment: a test changes switches there while other threads of its own
// process start programs, instead of changing its environment under them.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fakes {

class Switches {
public:
    // Values from `defaults` (a bundle's own switches), overridden by <prefix><NAME> variables, then
    // by the lines of `file` when it exists.
    Switches(std::string prefix, std::map<std::string, std::string> defaults = {}, const std::string& file = {});

    std::optional<std::string> get(const std::string& name) const;
    bool isSet(const std::string& name) const;

    // Runs the switches that act before the work. Returns the exit code when the program must stop.
    std::optional<int> beforeWork(const std::string& program, const std::vector<std::string>& arguments);
    // Writes `text` to standard output unless STDOUT replaces it.
    void print(const std::string& text) const;

private:
    std::map<std::string, std::string> values_;
    bool active_ = true;
};

}  // namespace fakes
