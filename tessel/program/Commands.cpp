// The commands of the program, each on the host as a user's clicks would drive the application's
// screens: the same actions dispatched in order, with a wait for each outcome.
#include <csignal>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <fundix/Coding.h>
#include <fundix/Log.h>
#include <fundix/Text.h>
#include <marbrel/Config.h>
#include <tesselhost/DocumentStatus.h>
#include <tesselhost/StateFile.h>
#include <tesselhost/Wording.h>

#include "Program.h"

namespace tesselprogram {

namespace fs = std::filesystem;
using tesselhost::Host;
using tesselhost::HostError;


// The id must be one of the state's projects, as `at` throws otherwise. "(switching)" stays when
// the project has no branch id at the moment or the state holds no branch of that id. A full line
// reads like "Shop [main] /work/shop  (p1)".
std::string projectLine(const marbrel::AppState& state, const tessel::ProjectId& id) {
    const auto& project = state.tesselState.projects.at(id);
    std::string branch = "(switching)";
    if (const auto* branchId = project->branch.id())
        if (auto it = state.tesselState.branches.find(*branchId); it != state.tesselState.branches.end()) branch = it->second->name();
    return project->name + " [" + branch + "] " + (project->url ? project->url->path() : std::string("(no folder)")) + "  (" + id.rawValue + ")";
}

// The state may hold projects of other users as well, so each is compared with the signed-in one.
// With nobody signed in the list is empty, and callers then do nothing for each project rather
// than fail.
std::vector<tessel::ProjectId> ownProjects(const marbrel::AppState& state) {
    std::vector<tessel::ProjectId> out;
    if (!state.tesselState.user) return out;
    for (const auto& [id, project] : state.tesselState.projects)
        if (project->userId() == *state.tesselState.user) out.push_back(id);
    return out;
}

namespace {

// A row that could not be checked is worded so whatever its state says; the state's own name still
// stands in the brackets.
void printRows(std::ostream& out, const std::vector<tesselhost::SyncRow>& rows) {
    if (rows.empty()) out << "  up to date\n";
    for (const auto& row : rows)
        out << tesselhost::documentLine(row.notChecked ? "cannot be checked" : tesselhost::inWords(row.state), row.path, tesselcore::rawValue(row.state),
                                        row.error)
            << '\n';
}

// The documents the system passes over, after the others.
void printUnreadable(std::ostream& out, const Host& host, const tessel::ProjectId& project) {
    for (const auto& document : host.unreadableDocuments(project))
        out << tesselhost::documentLine(document.state, document.path, "unreadable", document.reason) << '\n';
}

}  // namespace

// A HostError is already a finished sentence and passes unchanged. Other errors are made into one:
// "disk is full" becomes "Disk is full.", the full stop added when none is there, so that the next
// step can follow as a second sentence. The empty project name makes nextStep word its commands
// without one.
std::string failureLine(const fundix::Error& error) {
    if (error.is<HostError>()) return error.description();
    auto text = tesselhost::capitalized(tesselhost::inWords(error));
    if (!text.empty() && text.back() != '.') text += ".";
    if (auto step = tesselhost::nextStep(error, {}); !step.empty()) text += " " + step;
    return text;
}

namespace {

// Runs `work`; a failure that is not already in the host's words is told as "<what> failed: ...",
// with the next step for the project named `project`.
template <class Work>
auto telling(const std::string& what, const std::string& project, Work&& work) {
    // The three kinds rethrown first must stand before the catch-all. A HostError would otherwise
    // be wrapped as "... failed: ... failed: ...", a usage error would lose its command and usage
    // line, and an interruption would be reported as an ordinary failure. The result of `work` is
    // passed through, and a `work` that returns nothing is fine too.
    try {
        return work();
    } catch (const HostError&) {
        throw;
    } catch (const Usage&) {
        throw;
    } catch (const tesselhost::HostInterrupted&) {
        throw;
    } catch (...) {
        throw HostError(tesselhost::failureText(what, fundix::Error::current(), project));
    }
}

// "mine", "theirs", or a decisions file (a relative one taken from the folder `here`).
tesselhost::Resolution resolutionFrom(const std::string& text, const fs::path& here) {
    // A Resolution as constructed stands for "mine", so that case returns it untouched; a change
    // of its default kind would change what --mine does.
    tesselhost::Resolution resolution;
    if (text == "mine") return resolution;
    if (text == "theirs") {
        resolution.kind = tesselhost::Resolution::Kind::theirs;
        return resolution;
    }
    // An absolute path replaces `here` when joined to it. The two words are tested before this, so
    // a decisions file that is itself called "mine" has to be given as "./mine".
    std::ifstream in(here / text);
    if (!in) throw HostError("Cannot read the decisions file " + text);
    std::stringstream content;
    content << in.rdbuf();
    resolution.kind = tesselhost::Resolution::Kind::decisions;
    try {
        resolution.decisions = fundix::decodeFromString<tessel::ConflictMap>(content.str());
    } catch (const std::exception& error) {
        throw HostError("The decisions file " + text + " is not an object of change ids and decisions (\"local\", \"remote\"): " + error.what());
    }
    return resolution;
}

// Reading and saving both go through this one function, so they cannot come to use different
// files.
std::shared_ptr<marbrel::Config<tesselhost::HostSettings>> settingsFile(const tesselhost::HostFolders& folders) {
    return marbrel::Config<tesselhost::HostSettings>::make(fundix::FilePath("settings.json"),
                                                          std::make_shared<fundix::FixedDirectoryContext>(folders.settings));
}

// "; did you mean fetchInterval?" for a misspelt setting's name, else nothing.
std::string settingSuggestion(const std::string& key) {
    const auto known = nearest(key, tesselhost::HostSettings::keys());
    return known ? "; did you mean " + *known + "?" : "";
}

}  // namespace

// With no settings file yet, the settings are the defaults of HostSettings and no read is tried. A
// file that is there is read as it is, and a failure to read it reaches the caller.
tesselhost::HostSettings readSettings(const tesselhost::HostFolders& folders) {
    if (!fs::exists(folders.settings / "settings.json")) return {};
    return settingsFile(folders)->read();
}

int Command::login(Arguments& args) {
    auto user = args.value("--user");
    // Comes before the prompts, so a stray word is refused before the user is asked for anything.
    args.rest(0, 0);
    if (!user) user = console->readLine("Email: ", false);
    // Covers both no answer to the prompt and an empty one, as well as an empty value given to
    // --user.
    if (!user || user->empty()) throw args.usage("needs the user's e-mail");
    auto password = console->readLine("Password: ", true);
    // Just a missing answer stops here; an empty password goes on to the sign-in, which decides
    // about it.
    if (!password) throw HostError("No password was given");
    telling("The sign-in", {}, [&] { host->signIn(*user, *password); });
    // Read after the sign-in, since the signed-in user looked up on the next line is what signIn
    // has just set.
    const auto state = host->state();
    const auto& account = state.tesselState.users.at(*state.tesselState.user)->account;
    out() << "Signed in as " << account.name.value_or(account.email) << " <" << account.email << ">\n";
    return done;
}

int Command::status(Arguments& args) {
    auto words = args.rest(0, 1);
    const auto state = host->state();
    // Without an argument the signed-in user's projects are listed, and the list may be empty;
    // with one it holds exactly the project named, so the hint below concerns the first form.
    const auto listed = words.empty() ? ownProjects(state) : std::vector{projectNamed(words[0])};
    if (listed.empty()) out() << "No project here: \"tessel add-project\" adds one\n";
    for (const auto& id : listed) {
        out() << projectLine(state, id) << '\n';
        // A problem with the folder takes the place of the document list, and the next project
        // follows. The command still ends with `done`: it reports states, and a bad one is no
        // failure of the report.
        if (auto problem = host->folderProblem(id)) {
            out() << "  " << *problem << '\n';
            continue;
        }
        for (const auto& document : tesselhost::documentStatus(state, id))
            out() << tesselhost::documentLine(tesselhost::inWords(document.state, document.badge), document.path,
                                                  document.state ? tessel::rawValue(*document.state) : tesseloverlay::rawValue(document.badge),
                                                  document.error)
                      << '\n';
        printUnreadable(out(), *host, id);
    }
    return done;
}

int Command::sync(Arguments& args) {
    // The order of the whole run: open the screen, match the named paths to rows, download,
    // upload, then list the rows anew. Downloading first lets the upload see the sections as the
    // download left them.
    const bool download = args.flag("--download");
    const auto comment = args.value("--upload");
    auto words = args.rest(1, 100000);
    const auto project = projectNamed(words[0]);
    console->progress("Opening the sync screen...");
    // Has to come before the calls of rowAt and syncRows below; diff and resolve open the screen
    // before asking for a row as well.
    host->openSync(project);
    // The uploads of an earlier run that this command took up for the project, oldest first: a watch
    // took up others before, which were told then and are no outcome of this command's.
    std::vector<tesselhost::RecoveredUpload> earlier;
    auto readEarlier = [&] {
        // Emptied first because the list is read a second time after an upload; without this each
        // entry would be there twice.
        earlier.clear();
        const auto taken = host->takenUpUploads();
        // takenUpBefore entries are skipped: with 2 before and 5 now, the last three are looked
        // at. The min keeps the start from passing the end should the list be shorter than that
        // count.
        for (auto upload = taken.begin() + static_cast<std::ptrdiff_t>(std::min(takenUpBefore, taken.size())); upload != taken.end(); ++upload)
            if (upload->project == project) earlier.push_back(*upload);
    };
    readEarlier();
    // The last of them that changed the document at `path`, if any.
    auto tookUp = [&](const std::string& path) -> const tesselhost::RecoveredUpload* {
        // Searched from the newest, so of two earlier uploads of one document the later commit is
        // named. The pointer returned leads into `earlier` and is good until readEarlier runs
        // again.
        for (auto upload = earlier.rbegin(); upload != earlier.rend(); ++upload)
            for (const auto& changed : upload->paths)
                if (fundix::textEquals(changed, path)) return &*upload;
        return nullptr;
    };
    const bool named = words.size() > 1;
    std::vector<tessel::FileId> rows;
    // Each named document in the folder, with its row unless an upload taken up left it none.
    std::vector<std::pair<std::string, std::optional<tessel::FileId>>> namedRows;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // The path is worked out before the row is looked for, because the handler needs it when
        // there is no row.
        const auto path = host->documentPath(project, words[i]);
        try {
            rows.push_back(host->rowAt(project, words[i]));
            namedRows.emplace_back(path, rows.back());
        } catch (const HostError&) {
            // No row is an error unless an earlier upload already carried the document: then there
            // is nothing left to show for it, and it is kept without a row so that its commit can
            // be named later.
            if (!tookUp(path)) throw;
            namedRows.emplace_back(path, std::nullopt);
        }
    }
    // Asks for the rows again at each call rather than keeping them, since a download can move a
    // row from one section to another. The result holds rows the user named and no others.
    auto bySection = [&](tesselcore::SyncItemSection section) {
        std::vector<tessel::FileId> out;
        for (const auto& row : host->syncRows(project))
            if (std::find(rows.begin(), rows.end(), row.id) != rows.end() && row.section == section) out.push_back(row.id);
        return out;
    };
    // The rows a download left with a teammate's change not brought down: the command fails and names them.
    std::vector<tesselhost::SyncRow> notDownloaded;
    if (download) {
        console->progress("Downloading...");
        auto chosen = named ? bySection(tesselcore::SyncItemSection::toDownload) : rows;
        // An empty list is what the form without paths passes, to mean all rows. When documents
        // are named and none of them has anything to download, the call must therefore be left
        // out, or it would download everything.
        if (!named || !chosen.empty()) host->download(project, chosen);
        // The rows are read after the download to see what it left behind. With documents named,
        // rows of other documents do not count against the command.
        for (const auto& row : host->syncRows(project))
            if ((!named || std::find(rows.begin(), rows.end(), row.id) != rows.end()) && tesselhost::keepsADownload(row))
                notDownloaded.push_back(row);
    }
    if (comment) {
        // Set before the upload starts, while toldCommit is set once the commit has been printed;
        // keep that order on both paths below.
        uploading = true;
        console->progress("Uploading...");
        // Run again after a run killed once its upload had reached the remote: that upload is this one,
        // and what was changed since (a named document saved again, one not named then) uploads on top.
        std::string commit;
        if (named) {
            auto chosen = bySection(tesselcore::SyncItemSection::toUpload);
            // Skipped when no named document has anything to upload; `commit` then stays empty,
            // which the steps below take as a sign that this run uploaded nothing itself.
            if (!chosen.empty()) commit = host->upload(project, *comment, chosen);
            // Read again so that uploads taken up since the first reading count for the named
            // documents too.
            readEarlier();
            // Each named document is uploaded by this run's commit or by an earlier upload taken up;
            // the run names those that are neither, and the commit that took each one.
            std::vector<std::string> notUploaded;
            // The earlier commit to report when this run made none. If a went up in c5 and b in
            // c6, "Uploaded commit c5" is the printed result and b's c6 is told on the error
            // stream.
            std::string tookNamed;
            for (const auto& [path, row] : namedRows) {
                // Say a, b and c are named: a goes up now in c9, b went up earlier in c5, c is
                // unchanged. a is passed over here, b is told on the error stream with c5, and c
                // lands in notUploaded. The output then says "Uploaded commit c9" and the command
                // fails naming c.
                if (!commit.empty() && row && std::find(chosen.begin(), chosen.end(), *row) != chosen.end()) continue;
                if (const auto* with = tookUp(path)) {
                    if (!commit.empty()) err() << "tessel: " << path << " was uploaded in commit " << with->commit << " by an earlier run\n";
                    else if (tookNamed.empty()) tookNamed = with->commit;
                    else if (tookNamed != with->commit) err() << "tessel: " << path << " was uploaded in commit " << with->commit << '\n';
                    continue;
                }
                notUploaded.push_back(row ? host->whyNotUploaded(project, *row) : path + " has no changes to upload");
            }
            if (commit.empty()) commit = tookNamed;
            // Still empty means that neither this run nor an earlier one uploaded any of the named
            // documents, so there is no commit to print and the reasons gathered are the whole
            // answer.
            if (commit.empty()) {
                std::string list;
                for (const auto& line : notUploaded) list += (list.empty() ? "" : "; ") + line;
                throw HostError("None of the documents has changes to upload" + (list.empty() ? std::string() : ": " + list + "."));
            }
            console->progress("");
            out() << "Uploaded commit " << commit << '\n';
            toldCommit = commit;
            // Checked after the commit is printed: what reached the remote stays there, so the
            // user has to learn of it even though the command fails for the rest. The throw also
            // leaves out the closing list.
            if (!notUploaded.empty()) {
                std::string list;
                for (const auto& line : notUploaded) list += (list.empty() ? "" : "; ") + line;
                throw HostError("Not uploaded: " + list);
            }
        } else {
            const auto pending = host->syncRows(project);
            const bool nothingLeft =
                std::none_of(pending.begin(), pending.end(), [](const auto& row) { return row.section == tesselcore::SyncItemSection::toUpload; });
            // When an earlier upload was taken up and no row is left to upload, that upload is the
            // result and its newest commit is reported; a second call would have nothing to send.
            // In any other case the upload is asked for, even with no row to upload, and the
            // host's answer stands.
            commit = !earlier.empty() && nothingLeft ? earlier.back().commit : host->upload(project, *comment);
            console->progress("");
            out() << "Uploaded commit " << commit << '\n';
            toldCommit = commit;
        }
    }
    console->progress("");
    // The closing list is of the folder as it is at the end, a save made during the run included.
    const auto closing = host->freshSyncRows(project);
    out() << projectLine(host->state(), project) << '\n';
    printRows(out(), closing);
    printUnreadable(out(), *host, project);
    // The list is printed before the verdict, so a run that left a teammate's change behind still
    // shows the rows and returns `failed` after whatever it did upload.
    if (notDownloaded.empty()) return done;
    err() << "tessel: " << tesselhost::notDownloadedText(host->state().tesselState.projects.at(project)->name, notDownloaded) << '\n';
    return failed;
}

int Command::branch(Arguments& args) {
    auto words = args.rest(2, 3);
    const auto project = projectNamed(words[0]);
    const auto& verb = words[1];
    if (verb == "list") {
        // The command table allows two or three arguments for all verbs together, so each verb's
        // own number is checked here.
        if (words.size() != 2) throw args.usage("list takes no name");
        const auto state = host->state();
        const auto& record = state.tesselState.projects.at(project);
        const auto* active = record->branch.id();
        // Compared by id, not by name. While the project has no branch id, no line gets the star.
        for (const auto& [name, id] : record->branches) out() << (active && *active == id ? "* " : "  ") << name << '\n';
        return done;
    }
    if (words.size() != 3) throw args.usage(verb + " needs a name");
    if (verb == "create") {
        host->createBranch(project, words[2]);
        out() << "Created branch " << words[2] << '\n';
    } else if (verb == "switch") {
        console->progress("Switching...");
        // Taken before the switch, as the failure text needs the name the user knows the project
        // by.
        const auto name = host->state().tesselState.projects.at(project)->name;
        telling("Switching to the branch " + words[2], name, [&] { host->switchBranch(project, words[2]); });
        // Waits for the work the switch set off, so that "On branch" is not said while it is still
        // under way.
        host->settle();
        console->progress("");
        out() << "On branch " << words[2] << '\n';
    } else {
        throw args.usage("takes list, create or switch, not " + verb);
    }
    return done;
}

int Command::mergeBranch(Arguments& args) {
    const bool intoMain = args.flag("--into-main");
    const bool fromMain = args.flag("--from-main");
    const auto message = args.value("--message");
    const auto resolves = args.values("--resolve");
    // Checked before a project is looked up or a file is read. "=mine" is refused like a word
    // without "=", because its path would be empty.
    for (const auto& given : resolves)
        if (const auto equals = given.find('='); equals == std::string::npos || equals == 0)
            throw args.usage("--resolve takes PATH=mine, PATH=theirs or PATH=FILE");
    auto words = args.rest(2, 2);
    // One comparison refuses both cases, neither direction given and both given.
    if (intoMain == fromMain) throw args.usage("takes one of --into-main and --from-main");
    const auto project = projectNamed(words[0]);
    std::map<std::string, tesselhost::Resolution> resolutions;
    for (const auto& given : resolves) {
        // Splits at the first "=", so the file's name may contain one: "a.doc=fix=2.json" means
        // the path a.doc and the file fix=2.json.
        const auto equals = given.find('=');
        // The key is the path as documentPath returns it, not as typed. If two of them come out
        // the same, emplace keeps the first, though the second one's decisions file is still read
        // and must be valid.
        resolutions.emplace(host->documentPath(project, given.substr(0, equals)), resolutionFrom(given.substr(equals + 1), here));
    }
    console->progress("Merging...");
    const auto commit = host->mergeBranch(project, words[1], intoMain, resolutions, message.value_or(""));
    console->progress("");
    // An empty commit is the host's way of saying that there was nothing to merge, which counts as
    // success.
    if (commit.empty()) out() << "Nothing to merge: the branches are up to date\n";
    else out() << "Merged in commit " << commit << '\n';
    return done;
}

// Where each change was made, whether it conflicts, the layer's name.
void printChanges(std::ostream& out, const std::string& path, const tessel::_DocumentDiff& diff) {
    out << path << ": " << (diff.mode == tessel::DiffMode::threeWay ? "changed on both sides" : "changed") << '\n';
    for (const auto& change : diff.changes()) {
        // Ends up as "local", "remote", "local+remote", or empty when neither side lists the
        // change.
        std::string where;
        if (diff.localLayers.contains(change)) where += "local";
        if (diff.remoteLayers.contains(change)) where += where.empty() ? "remote" : "+remote";
        const bool conflict = diff.conflicts.contains(change);
        std::string name;
        // Looks for the name on the local side, then the remote one, then the base, and stops at
        // the first that is not empty. The base serves a layer that neither side holds any more.
        for (const auto* layers : {&diff.localLayers, &diff.remoteLayers, &diff.baseLayers})
            if (auto layer = layers->find(change); layer != layers->end() && name.empty())
                if (auto text = layer->second.value.find("name"); text != layer->second.value.end() && text->is_string()) name = text->get<std::string>();
        // The longest text, "local+remote", has 12 characters, so the width of 14 keeps the
        // columns apart. The width holds for the next item alone, while `left` stays set on the
        // stream.
        out << "  " << change << "  " << std::left << std::setw(14) << where << (conflict ? "conflict  " : "          ") << name << '\n';
    }
}

int Command::diff(Arguments& args) {
    const bool json = args.flag("--json");
    auto words = args.rest(2, 2);
    const auto project = projectNamed(words[0]);
    host->openSync(project);
    const auto id = host->rowAt(project, words[1]);
    // Held in a local because `row` and `diff` below are references into it. It is read after
    // openSync and rowAt, so that the row found is in it.
    const auto state = host->state();
    const auto& row = state.syncModel.at(project)->items.at(id);
    // A row may have no diff to show; that is an answer, not a failure, and the state in words
    // says why the document is listed.
    if (!row->diff) {
        out() << "No changes to show for " << words[1] << " (" << tesselhost::inWords(row->state) << ")\n";
        return done;
    }
    const auto& diff = **row->diff;
    if (json) {
        out() << fundix::encodeToString(diff, 2) << '\n';
        return done;
    }
    printChanges(out(), words[1], diff);
    return done;
}

// Fetches every project of the signed-in user; each failure names its project.
std::map<tessel::ProjectId, fundix::Error> Command::fetchEach() {
    std::map<tessel::ProjectId, fundix::Error> failures;
    // The round runs over this one snapshot, so what a fetch changes in the host's state cannot
    // disturb the loop or the names.
    const auto state = host->state();
    for (const auto& id : ownProjects(state)) {
        const auto& name = state.tesselState.projects.at(id)->name;
        try {
            host->fetch(id);
        } catch (const tesselhost::HostInterrupted&) {
            // An interruption ends the whole round. Caught with the rest, it would count as one
            // project's failure and the next fetch would start.
            throw;
        } catch (...) {
            const auto error = fundix::Error::current();
            // The log gets the error as it came; the map gets it in the host's words, ready for
            // the caller to print as it stands.
            fundix::log(error, "Fetching " + name);
            failures.emplace(id, HostError(tesselhost::failureText("Fetching " + name, error, name)));
        }
    }
    return failures;
}

// The automatic download after a fetch; each failure is told with its project. False when one failed.
bool Command::downloadAutomatically(const std::vector<tessel::ProjectId>& projects, bool wait) {
    bool all = true;
    for (const auto& id : projects) {
        try {
            // A false result is no failure: the project is noted in awaitingDownload and the
            // return value stays true.
            if (!host->downloadAutomatically(id, wait)) awaitingDownload.insert(id);
        } catch (const tesselhost::HostInterrupted&) {
            throw;
        } catch (...) {
            const auto error = fundix::Error::current();
            const auto name = host->state().tesselState.projects.at(id)->name;
            fundix::log(error, "The automatic download of " + name);
            // The host's own words name what was not written; any other failure is the download's.
            err() << "tessel: " << (error.is<HostError>() ? error.description() : tesselhost::failureText("The automatic download of " + name, error, name))
                  << '\n';
            // Noted, and the loop goes on: one project's failure does not keep the others from
            // their download.
            all = false;
        }
    }
    return all;
}

// perform may call this when there is no host, so nothing in here may use `host`.
int Command::settings(Arguments& args) {
    auto words = args.rest(0, 2);
    // The settings are read whole and one is changed in them, so saving keeps the values of the
    // others.
    auto settings = readSettings(program.folders);
    // The port shown is the one this home's watch serves: its own unless one is set.
    auto shown = [&](const std::string& key) { return key == "machServer" ? settings.portName(program.folders) : *settings.get(key); };
    if (words.empty()) {
        for (const auto& key : tesselhost::HostSettings::keys()) out() << key << " = " << shown(key) << '\n';
        return done;
    }
    // Must come before `shown`, which dereferences what `get` returns without a test; the names
    // from keys() used above need no such check.
    if (!settings.get(words[0])) throw args.usage("there is no setting " + words[0] + settingSuggestion(words[0]));
    if (words.size() == 1) {
        out() << shown(words[0]) << '\n';
        return done;
    }
    try {
        // A value the setting does not take is thrown from here as a usage error, before the file
        // is touched.
        settings.set(words[0], words[1]);
    } catch (const std::invalid_argument& error) {
        throw args.usage(error.what());
    }
    settingsFile(program.folders)->saveSync(settings);
    // The watch took its settings as it started.
    if (forClient()) err() << "tessel: the running watch takes the new value when it starts again\n";
    return done;
}

int Command::fetch(Arguments& args) {
    auto words = args.rest(0, 1);
    int result = done;
    std::vector<tessel::ProjectId> fetched;
    if (words.empty()) {
        // Noted in `projects` before the first fetch, so that they are there even if the round is
        // interrupted.
        for (const auto& id : ownProjects(host->state())) projects.insert(id);
        console->progress("Fetching...");
        const auto failures = fetchEach();
        console->progress("");
        for (const auto& [id, error] : failures) err() << "tessel: " << error.description() << '\n';
        if (!failures.empty()) result = failed;
        // The list is asked for again after the fetches, and projects that failed are left out, so
        // they get neither the automatic download nor a "Fetched" line.
        for (const auto& id : ownProjects(host->state()))
            if (!failures.contains(id)) fetched.push_back(id);
    } else {
        const auto id = projectNamed(words[0]);
        const auto name = host->state().tesselState.projects.at(id)->name;
        console->progress("Fetching " + name + "...");
        // With one project named, a failure leaves the command as an exception; the form for all
        // projects prints each failure and returns `failed` at the end.
        telling("Fetching " + name, name, [&] { host->fetch(id); });
        console->progress("");
        fetched = {id};
    }
    // A failed download changes the exit status, but the project still gets its "Fetched" line
    // below, since the fetch itself succeeded.
    if (!downloadAutomatically(fetched, true)) result = failed;
    // Lets the work that follows the downloads finish before the state is read for the closing
    // lines.
    host->settle();
    const auto state = host->state();
    for (const auto& id : fetched) out() << "Fetched " << projectLine(state, id) << '\n';
    return result;
}

int Command::resolve(Arguments& args) {
    const bool mine = args.flag("--mine");
    const bool theirs = args.flag("--theirs");
    const auto decisions = args.value("--decisions");
    auto words = args.rest(2, 2);
    // The three choices are counted, so none at all and two together are refused alike, before the
    // project is looked up.
    if (int(mine) + int(theirs) + int(decisions.has_value()) != 1) throw args.usage("takes one of --mine, --theirs and --decisions");
    const auto id = projectNamed(words[0]);
    host->openSync(id);
    const auto row = host->rowAt(id, words[1]);
    // The flags are turned into the words resolutionFrom knows, so that this command and --resolve
    // of merge-branch share one reading of a resolution.
    const auto kept = host->resolve(id, row, resolutionFrom(mine ? "mine" : theirs ? "theirs" : *decisions, here));
    // A value is the name under which the user's own version was set aside; it comes when the
    // teammate's version took the document's place. The two messages differ because the upload
    // then adds a new document instead of settling this one.
    if (kept)
        out() << "Resolved " << words[1] << ": it is your teammate's version; yours is kept beside it as " << *kept
              << ", which \"tessel sync " << words[0] << " --upload COMMENT\" uploads as a new document\n";
    else
        out() << "Resolved " << words[1] << "; \"tessel sync " << words[0] << " --upload COMMENT\" uploads it\n";
    return done;
}

// The command itself, on a host that runs (none for "settings").
int Command::perform(const std::string& command, Arguments& args) {
    // Dispatched before the others because it is the one that may run with no host; the lines
    // below use it freely.
    if (command == "settings") return settings(args);
    if (command == "login") return login(args);
    if (command == "logout") {
        const bool deleteData = args.flag("--delete-data");
        args.rest(0, 0);
        host->signOut(deleteData);
        out() << "Signed out\n";
        return done;
    }
    if (command == "projects") {
        args.rest(0, 0);
        const auto state = host->state();
        // The listing is the step that may fail, so it alone is wrapped; the list it returns lives
        // until the loop ends.
        for (const auto& remote : telling("Listing the projects", {}, [&] { return host->remoteProjects(); })) {
            // Stays empty when no project of this user here has that remote id, and the line then
            // ends after the name. A project known here whose folder is gone says "a missing
            // folder" instead.
            std::string folder;
            for (const auto& id : ownProjects(state))
                if (const auto& local = state.tesselState.projects.at(id); local->remoteId() == remote.id)
                    folder = local->url ? local->url->path() : std::string("a missing folder");
            out() << remote.id.rawValue << "  " << remote.name << (folder.empty() ? "" : "  (in " + folder + ")") << '\n';
        }
        return done;
    }
    if (command == "add-project") {
        auto words = args.rest(2, 2);
        console->progress("Adding and fetching the project...");
        // The folder is made absolute before the host gets it, so the project's place does not
        // depend on the folder the command was typed in.
        const auto id = telling("Adding the project", {}, [&] { return host->addProject(tessel::RemoteProjectId(words[0]), absolute(words[1])); });
        projects.insert(id);
        // The project's first fetch is a fetch as any: its automatic download follows.
        const int result = downloadAutomatically({id}, true) ? done : failed;
        // Waits before the line is printed, so that it shows the state after the download, and
        // does so even when that download failed.
        host->settle();
        console->progress("");
        out() << "Added " << projectLine(host->state(), id) << '\n';
        return result;
    }
    if (command == "move-project") {
        auto words = args.rest(2, 2);
        const auto id = projectNamed(words[0]);
        host->moveProject(id, absolute(words[1]));
        out() << "Moved " << projectLine(host->state(), id) << '\n';
        return done;
    }
    if (command == "remove-project") {
        auto words = args.rest(1, 1);
        const auto id = projectNamed(words[0]);
        // Read before the removal, after which the state no longer has the project to name.
        const auto named = host->state().tesselState.projects.at(id)->name;
        host->removeProject(id);
        projects.erase(id);
        out() << "Removed " << named << " from this machine; its folder keeps the documents and the remote keeps the project\n";
        return done;
    }
    if (command == "fetch") return fetch(args);
    if (command == "status") return status(args);
    if (command == "sync") return sync(args);
    if (command == "resolve") return resolve(args);
    if (command == "branch") return branch(args);
    if (command == "merge-branch") return mergeBranch(args);
    if (command == "diff") return diff(args);
    if (command == "state") {
        const bool full = args.flag("--full");
        args.rest(0, 0);
        out() << tesselhost::stateText(host->state(), full, 2) << '\n';
        return done;
    }
    if (command == "watch") {
        args.rest(0, 0);
        return watch();
    }
    // A command added to the table needs its branch above as well; without one it passes
    // checkCommand and ends here, told that it is no command.
    throw unknownCommand(command);
}

}  // namespace tesselprogram
