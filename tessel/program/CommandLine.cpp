/*
 * Keeps one table of the commands and draws the help pages, the suggestions for slips and the
 * check of a command's words from it. checkCommand walks the words against a table row and throws
 * Usage before the command begins; Arguments then splits the same words by the same row and hands
 * them out as the command runs. A command takes its options first and calls rest last, because
 * rest refuses whatever option is still there. Usage carries the command's name, by which
 * usageMessage finds the usage line to print. An option missing from the table is refused by
 * checkCommand even when the command's own code would take it.
 */
#include "CommandLine.h"

#include <algorithm>
#include <sstream>

namespace tesselprogram {

namespace {

// commandUsage spells the same leading options again, so a change to the options before COMMAND
// belongs in both places.
constexpr const char* programUsage = "usage: tessel [--home DIR] [--answer BUTTON]... [--yes] COMMAND [ARGS]";

// The rows stand in the order the help page shows them. A newline inside a summary starts a
// further line of the page, and SIZE_MAX as the last number means no upper limit. The table is
// static and constant, so the pointers findCommand gives into it stay good for as long as the
// program runs.
const std::vector<CommandSpec>& commands() {
    static const std::vector<CommandSpec> all{
        {"login", "[--user EMAIL]", "sign in (the password is asked for, or read from standard input)", {}, {"--user"}, 0, 0},
        {"logout", "[--delete-data]", "sign out; --delete-data forgets the user's projects here", {"--delete-data"}, {}, 0, 0},
        {"projects", "", "the signed-in user's projects on the web service", {}, {}, 0, 0},
        {"add-project", "REMOTE-ID FOLDER", "keep a project in FOLDER and fetch it", {}, {}, 2, 2},
        {"move-project", "PROJECT FOLDER", "keep the project in FOLDER from now on (its folder moved there)", {}, {}, 2, 2},
        {"remove-project", "PROJECT", "forget the project on this machine; its folder and the remote stay", {}, {}, 1, 1},
        {"fetch", "[PROJECT]", "fetch one project, or every project", {}, {}, 0, 1},
        {"status", "[PROJECT]", "each document's state", {}, {}, 0, 1},
        {"sync", "PROJECT [--download] [--upload COMMENT] [PATH]...",
         "the sync screen's rows; download and upload (all rows, or PATHs)", {"--download"}, {"--upload"}, 1, SIZE_MAX},
        {"resolve", "PROJECT PATH --mine|--theirs|--decisions FILE",
         "settle a document changed on both sides, ready to upload; one\nadded here and by a teammate takes --mine or --theirs (yours\nis kept beside it)",
         {"--mine", "--theirs"}, {"--decisions"}, 2, 2},
        {"branch", "PROJECT list|create NAME|switch NAME", "the project's branches; make one, or switch to one", {}, {}, 2, 3},
        {"merge-branch", "PROJECT BRANCH --into-main|--from-main [--message TEXT] [--resolve PATH=mine|theirs|FILE]...",
         "merge a branch into the main branch, or the main branch into it", {"--into-main", "--from-main"}, {"--message", "--resolve"}, 2, 2},
        {"diff", "PROJECT PATH [--json]", "the changes of a document", {"--json"}, {}, 2, 2},
        {"state", "[--full]", "the application state as stored", {"--full"}, {}, 0, 0},
        {"settings", "[KEY [VALUE]]", "show or change a setting", {}, {}, 0, 2},
        {"watch", "", "follow the project folders until interrupted", {}, {}, 0, 0},
        {"help", "[COMMAND]", "this page, or one command's usage", {}, {}, 0, 1},
    };
    return all;
}

std::vector<std::string> names(const std::vector<CommandSpec>& all) {
    std::vector<std::string> out;
    for (const auto& command : all) out.push_back(command.name);
    return out;
}

// The command's line of the page: its usage, and what it does beside it (below it when the usage is long).
std::string pageLine(const CommandSpec& command) {
    // For logout this gives "  logout [--delete-data]", 24 characters, so pageLine adds 12 spaces
    // and the summary begins in column 36 as on the other lines.
    std::string usage = "  " + command.name + (command.synopsis.empty() ? "" : " " + command.synopsis);
    std::istringstream summary(command.summary);
    std::string out, line;
    bool first = true;
    while (std::getline(summary, line)) {
        // The comparison is strict so that at least one space parts usage and summary; a usage of
        // exactly 36 characters goes on a line of its own.
        if (first && usage.size() < 36) out += usage + std::string(36 - usage.size(), ' ') + line + '\n';
        else if (first) out += usage + '\n' + std::string(36, ' ') + line + '\n';
        else out += std::string(36, ' ') + line + '\n';
        first = false;
    }
    return out;
}

std::string commandUsage(const CommandSpec& command) {
    return "usage: tessel [--home DIR] [--answer BUTTON]... [--yes] " + command.name + (command.synopsis.empty() ? "" : " " + command.synopsis);
}

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of neighbours.
std::size_t distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i bytes of a and the first j bytes of b. The extra
    // row and column stand for the empty prefix, from which every byte is an insertion or a
    // deletion. A letter outside ASCII counts as several bytes.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours count as one slip instead of two substitutions: for "snyc"
            // and "sync" at i = j = 3 the value is d[1][1] + 1 = 1. It looks two rows and two
            // columns back, hence the test that both indexes are past 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// A bare "--" is no option, since it ends them, and a word with a single dash counts as an
// argument.
bool isOption(const std::string& word) { return word.size() > 2 && word.rfind("--", 0) == 0; }

bool contains(const std::vector<std::string>& list, const std::string& word) { return std::find(list.begin(), list.end(), word) != list.end(); }

// The list is taken by value because "--help" is added to it: checkCommand accepts that word for
// each command, while no table row lists it.
std::string unknownOption(const std::string& word, std::vector<std::string> options) {
    options.push_back("--help");
    const auto suggestion = nearest(word, options);
    return "unknown option " + word + (suggestion ? "; did you mean " + *suggestion + "?" : "");
}

// The order of the cases matters: without the first, a command with no arguments would be told it
// "takes 0 arguments". For branch with one word the last case gives "takes 2 to 3 arguments, not
// 1"; for sync with none the text is "takes at least 1 argument, not 0".
std::string argumentCount(const CommandSpec& command, std::size_t given) {
    auto plural = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); };
    std::string takes;
    if (command.most == 0) takes = "takes no arguments";
    else if (command.least == command.most) takes = "takes " + plural(command.least);
    else if (command.most == SIZE_MAX) takes = "takes at least " + plural(command.least);
    else if (command.least == 0) takes = "takes at most " + plural(command.most);
    else takes = "takes " + std::to_string(command.least) + " to " + plural(command.most);
    return takes + ", not " + std::to_string(given);
}

}  // namespace

// The match is exact, case included. An empty name finds nothing, which is how usageMessage tells
// the program's own errors from a command's.
const CommandSpec* findCommand(const std::string& name) {
    for (const auto& command : commands())
        if (command.name == name) return &command;
    return nullptr;
}

// `of` becomes the error's command, so with it set to a known command the message ends in that
// command's usage line instead of the program's.
Usage unknownCommand(const std::string& word, const std::string& of) {
    const auto suggestion = nearest(word, names(commands()));
    return Usage("\"" + word + "\" is not a tessel command" + (suggestion ? "; did you mean \"" + *suggestion + "\"?" : ""), of);
}

std::string usagePage() {
    std::string page = std::string(programUsage) + "\n       tessel --version | --help | help [COMMAND] | COMMAND --help\n\n" +
                       "Commands (while a watch runs on the home, the others run in it):\n";
    for (const auto& command : commands()) page += pageLine(command);
    page += R"(
A project is named by its id, remote id, name or folder. A document's PATH is taken from the current
folder when that folder is inside the project, else from the project's folder; a PATH that names a
file outside the project (a symbolic link out of it included) is refused. Every word after "--" is
an argument, even one that begins with "--". Dialogs are asked on a terminal, or answered by
--answer (a button's title) or --yes (each dialog's first button); a watch without either leaves a
dialog of the file manager or the editor unanswered and does not do its action.
A download that leaves a teammate's change out of the folder fails and names the documents.
An interrupt or a termination stops a command after the document being written; what was done is
kept. Exit status: 0 done, 1 failed, 2 usage, 3 a dialog left unanswered, 130 or 143 stopped by
an interrupt or a termination.
)";
    return page;
}

std::string commandHelp(const CommandSpec& command) {
    std::string out = commandUsage(command) + "\n\n";
    std::istringstream summary(command.summary);
    for (std::string line; std::getline(summary, line);) out += "  " + line + '\n';
    return out;
}

std::string usageMessage(const Usage& error) {
    const auto* command = findCommand(error.command);
    if (!command) return "tessel: " + std::string(error.what()) + "\n" + programUsage + "\nRun \"tessel help\" for the commands.\n";
    return "tessel " + command->name + ": " + error.what() + "\n" + commandUsage(*command) + "\nRun \"tessel help " + command->name +
           "\" for more.\n";
}

// The strict comparison below keeps the earlier candidate on a tie. One slip needs at least three
// letters typed and two slips at least five (2 * 2 < 5), so a word of one or two letters gets no
// suggestion. A candidate equal to the given word, distance 0, gives none either, since naming the
// same word again would not help.
std::optional<std::string> nearest(const std::string& given, const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t bestDistance = SIZE_MAX;
    for (const auto& candidate : candidates) {
        const auto d = distance(given, candidate);
        if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    // Near enough: at most two slips, and fewer than half the letters typed.
    if (!best || bestDistance == 0 || bestDistance > 2 || bestDistance * 2 >= given.size()) return std::nullopt;
    return best;
}

// A request for help wins over a wrong number of arguments, because the count is checked after it.
// It does not excuse an unknown option or a missing value: those throw while the words are still
// being walked.
bool checkCommand(const CommandSpec& command, const std::vector<std::string>& arguments) {
    bool help = false, afterOptions = false;
    std::size_t positional = 0;
    // Flags and valued options are joined here just to give unknownOption its candidates; the
    // tests below need the two lists apart.
    std::vector<std::string> options = command.flags;
    options.insert(options.end(), command.valued.begin(), command.valued.end());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& word = arguments[i];
        if (afterOptions) {
            ++positional;
        } else if (word == "--") {
            afterOptions = true;
        } else if (word == "--help") {
            help = true;
        } else if (isOption(word)) {
            if (contains(command.valued, word)) {
                if (i + 1 == arguments.size()) throw Usage(word + " needs a value", command.name);
                // Steps over the value, so that it is neither counted as an argument nor read as
                // an option, even when it is "--" or "--help".
                ++i;
            } else if (!contains(command.flags, word)) {
                throw Usage(unknownOption(word, options), command.name);
            }
        } else {
            ++positional;
        }
    }
    if (help) return true;
    if (positional < command.least || positional > command.most) throw Usage(argumentCount(command, positional), command.name);
    return false;
}

bool readsOnly(const std::vector<std::string>& words) {
    if (words.empty()) return false;
    const auto& command = words.front();
    if (command == "status" || command == "state" || command == "settings") return true;
    // The words include the command itself, so "branch PROJECT list" has three and the verb is the
    // last.
    return command == "branch" && words.size() == 3 && words[2] == "list";
}

bool onlyReports(const std::vector<std::string>& words) {
    // Changing a setting writes the settings file, so that form is sorted out before readsOnly is
    // asked, which says yes to settings in whatever form.
    if (words.empty() || (words.front() == "settings" && words.size() > 2)) return false;
    if (readsOnly(words)) return true;
    const auto& command = words.front();
    if (command == "projects" || command == "diff") return true;
    if (command != "sync") return false;
    // Options stand before "--"; a document may be named like one after it.
    const auto end = std::find(words.begin(), words.end(), "--");
    // "sync P -- --upload" reports only, since there the word is a document's path and lies beyond
    // `end`.
    return std::find(words.begin(), end, "--upload") == end && std::find(words.begin(), end, "--download") == end;
}

// Splits the words at the first "--" that is not itself an option's value: in "P --upload --
// a.txt" the "--" is the comment, and all four words stay in words_. This must agree with
// checkCommand, or words counted there as arguments would be read here as options. For a command
// missing from the table no option is known to take a value.
Arguments::Arguments(std::string command, std::vector<std::string> words) : command_(std::move(command)) {
    const auto* spec = findCommand(command_);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--") {
            positional_.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            break;
        }
        words_.push_back(words[i]);
        // The value of an option that takes one is a word of its own, whatever it looks like.
        if (spec && contains(spec->valued, words[i]) && i + 1 < words.size()) words_.push_back(words[++i]);
    }
}

// Because values are stepped over, "sync P --upload --download" has no --download flag: that word
// is the comment, whether or not the command has taken --upload out yet.
bool Arguments::flag(const std::string& name) {
    for (auto it = words_.begin(); it != words_.end(); ++it) {
        if (*it == name) {
            words_.erase(it);
            return true;
        }
        // Skips the value of an option that takes one.
        if (const auto* spec = findCommand(command_); spec && contains(spec->valued, *it) && std::next(it) != words_.end()) ++it;
    }
    return false;
}

std::vector<std::string> Arguments::values(const std::string& name) {
    std::vector<std::string> out;
    for (auto it = words_.begin(); it != words_.end();) {
        if (*it != name) {
            ++it;
            continue;
        }
        if (std::next(it) == words_.end()) throw usage(name + " needs a value");
        out.push_back(*std::next(it));
        // Option and value leave together, so the value cannot later turn up among the positional
        // words; erase returns the word after them, where the walk goes on.
        it = words_.erase(it, it + 2);
    }
    return out;
}

// A repeated option is refused rather than one of its values silently winning; options that may be
// repeated are read with values.
std::optional<std::string> Arguments::value(const std::string& name) {
    auto all = values(name);
    if (all.size() > 1) throw usage(name + " is given more than once");
    return all.empty() ? std::nullopt : std::optional(all.front());
}

// Call it after the command has taken out all its options, known ones included, since whatever
// still begins with "--" in words_ is refused as unknown. Words after "--" skip that test and
// follow the earlier ones in the order typed.
std::vector<std::string> Arguments::rest(std::size_t least, std::size_t most) {
    const auto* spec = findCommand(command_);
    for (const auto& word : words_)
        if (isOption(word)) {
            std::vector<std::string> options;
            if (spec) {
                options = spec->flags;
                options.insert(options.end(), spec->valued.begin(), spec->valued.end());
            }
            throw usage(unknownOption(word, options));
        }
    std::vector<std::string> out = words_;
    out.insert(out.end(), positional_.begin(), positional_.end());
    if (out.size() < least || out.size() > most) {
        // A spec made up on the spot, to get the same wording as checkCommand for the limits the
        // caller gave; argumentCount reads nothing of it but the two counts.
        CommandSpec counted{command_, "", "", {}, {}, least, most};
        throw usage(argumentCount(counted, out.size()));
    }
    return out;
}

}  // namespace tesselprogram
