// fake-difftool: stands in for the document diff tool in tests. It compares, merges, packs and
// renders fixture documents (zip archives or folders of JSON) for real, with the command lines below.
//
//   diff <base> <local> -o <raw.json> -on <data.json> -sf <summary.json> [--verbose] [--one-thread]
//   diff -ff <base> <local> --output=std [--verbose]                   prints {"changed":bool}
//   checkmarks -a [<id>]:<state> --ld <raw> [--rd <raw>] [--state <id:state,...> | --state-file <json>]
//                                                                      prints {"act","deact","res"}
//   checks [--all] --ld <raw> --rd <raw>                               prints {"res":{id:state}}
//   meta <document>                                                    prints {"meta","details"}
//   restore <document> <output> [--verbose]      output folder: unpacked document; else an archive
//   compress <document> -o <output>
//   preview --file <doc> --output <folder> --sketchtool <path> --summary-file <summary>
//           [--revision=<rev>] [--preview-summary=<path>] [<remote summary>] [--id=<layer>]
//           [--no-previews] [--verbose]
//   merge -o <output> -b <base> <local> [<remote>] --ld <raw> [--rd <raw>] [--cp]
//         [--default-resolution <state>] [--verbose] [--state <...> | --state-file <json>]
//                                                output folder: unpacked document; else an archive
//
// Behaviour switches: the FAKE_DIFFTOOL_ variables of testing/support/Switches.h.
// Exit codes: 0 done, 1 the work failed, 64 bad command line, 65 not a readable document,
// 66 a missing input.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>

#include <fixtures/DocumentFile.h>
#include <fixtures/Png.h>

#include "../support/Switches.h"
#include "Comparison.h"
#include "Decisions.h"
#include "Merge.h"

namespace fs = std::filesystem;
using namespace difftool;
using fixtures::DocumentError;

namespace {

struct MissingInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool verbose = false;
fakes::Switches* switches = nullptr;

void note(const std::string& text) {
    if (verbose) std::cerr << "fake-difftool: " << text << '\n';
}

// Walks a command's arguments: options with a value ("-o x", "--file x", "--revision=x") and bare words.
class Arguments {
public:
    Arguments(std::vector<std::string> items, std::string command) : items_(std::move(items)), command_(std::move(command)) {}

    bool done() const { return position_ >= items_.size(); }
    const std::string& peek() const { return items_[position_]; }
    std::string next() { return items_[position_++]; }
    std::string value(const std::string& option) {
        if (done()) throw UsageError(command_ + ": " + option + " needs a value");
        return next();
    }
    [[noreturn]] void unknown(const std::string& item) const {
        throw UsageError(command_ + ": unexpected argument \"" + item + "\"");
    }

private:
    std::vector<std::string> items_;
    std::string command_;
    std::size_t position_ = 0;
};

bool takeInline(const std::string& item, const std::string& prefix, std::optional<std::string>& into) {
    if (item.compare(0, prefix.size(), prefix) != 0) return false;
    into = item.substr(prefix.size());
    return true;
}

template <typename T>
void require(const std::optional<T>& value, const std::string& command, const std::string& what) {
    if (!value) throw UsageError(command + ": missing " + what);
}

void requireInput(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) throw MissingInput("no such file: " + path.string());
}

fixtures::Document loadDocument(const fs::path& path) {
    requireInput(path);
    return fixtures::readDocument(path);
}

// Writes a document the tool made; with the switch DROP_ENTRIES it loses the entries the tool does not
// read, as a faulty tool would.
void writeMadeDocument(fixtures::Document document, const fs::path& path, const fixtures::WriteOptions& options) {
    if (switches->isSet("DROP_ENTRIES")) document.otherEntries.clear();
    fixtures::writeDocument(document, path, options);
}

void writeText(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void refuseFolder(const fs::path& path) {
    if (fs::is_directory(path)) throw std::runtime_error("the output " + path.string() + " is a folder");
}

Decisions readDecisions(const std::optional<std::string>& list, const std::optional<std::string>& file,
                        const std::string& command) {
    if (list && file) throw UsageError(command + ": --state and --state-file exclude each other");
    if (list) return parseDecisionList(*list);
    if (file) return readDecisionFile(*file);
    return {};
}

// --- diff ---------------------------------------------------------------------------------------

int fastDiff(Arguments& args) {
    std::vector<std::string> documents;
    std::optional<std::string> output;
    while (!args.done()) {
        auto item = args.next();
        if (item == "--verbose") verbose = true;
        else if (takeInline(item, "--output=", output)) {
        } else if (item.rfind("-", 0) != 0 && documents.size() < 2) documents.push_back(item);
        else args.unknown(item);
    }
    if (documents.size() != 2) throw UsageError("diff -ff: needs a base and a local document");
    if (output != "std") throw UsageError("diff -ff: only --output=std is supported");
    auto base = loadDocument(documents[0]);
    auto local = loadDocument(documents[1]);
    auto baseIndex = indexDocument(base);
    auto localIndex = indexDocument(local);
    bool changed = !compare(baseIndex, localIndex).changes.empty() || !(base.meta == local.meta);
    note(std::string("fast diff: ") + (changed ? "changed" : "same"));
    switches->print(Json{{"changed", changed}}.dump() + "\n");
    return 0;
}

int diff(Arguments& args) {
    if (!args.done() && args.peek() == "-ff") {
        args.next();
        return fastDiff(args);
    }
    std::vector<std::string> documents;
    std::optional<std::string> raw, nice, summary;
    while (!args.done()) {
        auto item = args.next();
        if (item == "-o") raw = args.value(item);
        else if (item == "-on") nice = args.value(item);
        else if (item == "-sf") summary = args.value(item);
        else if (item == "--verbose") verbose = true;
        else if (item == "--one-thread") note("one thread");
        else if (item.rfind("-", 0) != 0 && documents.size() < 2) documents.push_back(item);
        else args.unknown(item);
    }
    if (documents.size() != 2) throw UsageError("diff: needs a base and a local document");
    require(raw, "diff", "-o <raw diff>");
    require(nice, "diff", "-on <diff document>");
    require(summary, "diff", "-sf <summary>");
    auto baseIndex = indexDocument(loadDocument(documents[0]));
    auto localIndex = indexDocument(loadDocument(documents[1]));
    auto comparison = compare(baseIndex, localIndex);
    SideNames names{documents[0], documents[1]};
    writeText(*raw, rawDiff(comparison, names).dump(2));
    std::string document = diffDocument(comparison, names).dump(2);
    // A run cut short: the diff document ends half-way.
    if (switches->isSet("TRUNCATE_OUTPUT")) document.resize(document.size() / 2);
    writeText(*nice, document);
    writeText(*summary, summaryDocument(comparison).dump(2));
    note("diff: " + std::to_string(comparison.changes.size()) + " changes");
    return 0;
}

// --- checkmarks and checks ------------------------------------------------------------------------

int checkmarks(Arguments& args) {
    std::optional<std::string> action, localRaw, remoteRaw, stateList, stateFile;
    while (!args.done()) {
        auto item = args.next();
        if (item == "-a") action = args.value(item);
        else if (item == "--ld") localRaw = args.value(item);
        else if (item == "--rd") remoteRaw = args.value(item);
        else if (item == "--state") stateList = args.value(item);
        else if (item == "--state-file") stateFile = args.value(item);
        else args.unknown(item);
    }
    require(action, "checkmarks", "-a <id>:<state>");
    require(localRaw, "checkmarks", "--ld <raw diff>");
    // ":<state>" (no change id) applies the decision to every change of the diff.
    bool wholeDocument = !action->empty() && action->front() == ':';
    auto [id, state] = wholeDocument ? parseDecision("*" + *action) : parseDecision(*action);
    if (wholeDocument) id.clear();
    auto decisions = readDecisions(stateList, stateFile, "checkmarks");

    std::vector<RawChange> changes;
    for (const auto& path : {localRaw, remoteRaw}) {
        if (!path) continue;
        requireInput(*path);
        auto read = readRawDiff(*path);
        changes.insert(changes.end(), read.begin(), read.end());
    }
    // The change itself, or an item above changes, and every change below it; or every change.
    std::vector<std::string> affected;
    if (!wholeDocument) affected.push_back(id);
    bool known = wholeDocument;
    for (const auto& change : changes) {
        bool below = wholeDocument ||
                     std::find(change.ancestors.begin(), change.ancestors.end(), id) != change.ancestors.end();
        known = known || below || change.id == id;
        if (below && std::find(affected.begin(), affected.end(), change.id) == affected.end())
            affected.push_back(change.id);
    }
    if (!known) throw std::runtime_error("checkmarks: no change with id " + id);
    Json res = Json::object();
    for (const auto& [decided, decidedState] : decisions) res[decided] = decidedState;
    for (const auto& changeId : affected) res[changeId] = state;
    Json response{{"act", isSelectedState(state) ? affected : std::vector<std::string>{}},
                  {"deact", isSelectedState(state) ? std::vector<std::string>{} : affected},
                  {"res", res}};
    switches->print(response.dump() + "\n");
    return 0;
}

int checks(Arguments& args) {
    bool all = false;
    std::optional<std::string> localRaw, remoteRaw;
    while (!args.done()) {
        auto item = args.next();
        if (item == "--all") all = true;
        else if (item == "--ld") localRaw = args.value(item);
        else if (item == "--rd") remoteRaw = args.value(item);
        else args.unknown(item);
    }
    require(localRaw, "checks", "--ld <raw diff>");
    require(remoteRaw, "checks", "--rd <raw diff>");
    requireInput(*localRaw);
    requireInput(*remoteRaw);
    auto local = readRawDiff(*localRaw);
    auto remote = readRawDiff(*remoteRaw);
    Json res = Json::object();
    for (const auto& change : local) {
        auto other = std::find_if(remote.begin(), remote.end(), [&](const RawChange& c) { return c.id == change.id; });
        bool conflict = other != remote.end() && other->record != change.record;
        if (conflict || all) res[change.id] = conflict ? "conflict" : "auto";
    }
    if (all)
        for (const auto& change : remote)
            if (!res.contains(change.id)) res[change.id] = "auto";
    switches->print(Json{{"res", res}}.dump() + "\n");
    return 0;
}

// --- meta -----------------------------------------------------------------------------------------

int meta(Arguments& args) {
    if (args.done()) throw UsageError("meta: needs a document");
    fs::path path = args.next();
    if (!args.done()) args.unknown(args.peek());
    requireInput(path);
    Json output = Json::object();
    try {
        auto entries = fixtures::readEntries(path);
        try {
            auto document = fixtures::documentFromEntries(entries);
            auto index = indexDocument(document);
            Json duplicates = Json::object();
            for (const auto& [id, places] : index.duplicates) duplicates[id] = places;
            output["meta"] = fixtures::formatInfoToJson(document.meta);
            output["details"] = Json{{"isBroken", false}, {"notSketchFile", false}, {"duplicates", duplicates}};
        } catch (const DocumentError& error) {
            if (error.kind() != DocumentError::Kind::broken) throw;
            try {
                output["meta"] = fixtures::formatInfoToJson(fixtures::formatInfoFromJson(Json::parse(entries.at("meta.json"))));
            } catch (const std::exception&) {
            }
            output["details"] = Json{{"isBroken", true}};
            note(std::string("broken: ") + error.what());
        }
    } catch (const DocumentError& error) {
        if (error.kind() == DocumentError::Kind::unreadable) throw;
        output = Json{{"details", {{"notSketchFile", true}}}};
    }
    switches->print(output.dump() + "\n");
    return 0;
}

// --- restore, compress ------------------------------------------------------------------------------

int restore(Arguments& args) {
    std::vector<std::string> paths;
    while (!args.done()) {
        auto item = args.next();
        if (item == "--verbose") verbose = true;
        else if (item.rfind("-", 0) != 0 && paths.size() < 2) paths.push_back(item);
        else args.unknown(item);
    }
    if (paths.size() != 2) throw UsageError("restore: needs a document and an output location");
    auto document = loadDocument(paths[0]);
    if (fs::is_directory(paths[1])) {
        if (fs::equivalent(paths[0], paths[1])) throw std::runtime_error("restore: the output is the document itself");
        fixtures::writeDocument(document, paths[1], {fixtures::DocumentForm::folder, true, true});
    } else {
        fixtures::writeDocument(document, paths[1], {fixtures::DocumentForm::archive, true, false});
    }
    note("restored " + paths[0] + " to " + paths[1]);
    return 0;
}

int compress(Arguments& args) {
    std::optional<std::string> document, output;
    while (!args.done()) {
        auto item = args.next();
        if (item == "-o") output = args.value(item);
        else if (item.rfind("-", 0) != 0 && !document) document = item;
        else args.unknown(item);
    }
    require(document, "compress", "a document");
    require(output, "compress", "-o <output>");
    auto loaded = loadDocument(*document);
    refuseFolder(*output);
    writeMadeDocument(std::move(loaded), *output, {fixtures::DocumentForm::archive, true, false});
    return 0;
}

// --- preview ----------------------------------------------------------------------------------------

bool isSingleSegment(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string pngFor(const std::string& id) {
    auto hash = std::hash<std::string>{}(id);
    return fixtures::solidPng(16, 16, static_cast<std::uint8_t>(hash), static_cast<std::uint8_t>(hash >> 8),
                              static_cast<std::uint8_t>(hash >> 16));
}

Json readSummary(const fs::path& path) {
    requireInput(path);
    std::ifstream in(path);
    Json root;
    try {
        root = Json::parse(in);
    } catch (const Json::exception& error) {
        throw std::runtime_error("summary " + path.string() + " is not JSON: " + error.what());
    }
    if (!root.is_object() || !root["summary"].is_object())
        throw std::runtime_error(path.string() + " is not a summary");
    return root["summary"];
}

int preview(Arguments& args) {
    std::optional<std::string> file, output, sketchtool, summaryFile, revision, previewSummary, remoteSummary, id;
    bool noPreviews = false;
    while (!args.done()) {
        auto item = args.next();
        if (item == "--file") file = args.value(item);
        else if (item == "--output") output = args.value(item);
        else if (item == "--sketchtool") sketchtool = args.value(item);
        else if (item == "--summary-file") summaryFile = args.value(item);
        else if (takeInline(item, "--revision=", revision) || takeInline(item, "--preview-summary=", previewSummary) ||
                 takeInline(item, "--id=", id)) {
        } else if (item == "--no-previews") noPreviews = true;
        else if (item == "--verbose") verbose = true;
        else if (item.rfind("-", 0) != 0 && !remoteSummary) remoteSummary = item;
        else args.unknown(item);
    }
    require(file, "preview", "--file <document>");
    require(output, "preview", "--output <folder>");
    require(sketchtool, "preview", "--sketchtool <path>");
    require(summaryFile, "preview", "--summary-file <summary>");
    if (access(sketchtool->c_str(), X_OK) != 0) throw MissingInput("no sketchtool at " + *sketchtool);
    auto document = loadDocument(*file);
    auto index = indexDocument(document);
    Json summary = readSummary(*summaryFile);
    if (remoteSummary) {
        Json remote = readSummary(*remoteSummary);
        for (const auto& [kind, items] : remote.items())
            for (const auto& item : items) summary[kind].push_back(item);
    }
    std::string rev = revision.value_or("previews");
    if (!isSingleSegment(rev)) throw std::runtime_error("preview: unfit revision " + rev);
    fs::create_directories(*output);

    if (id) {
        if (!isSingleSegment(*id)) throw std::runtime_error("preview: unfit layer id " + *id);
        if (!index.find(*id)) throw std::runtime_error("preview: no layer " + *id + " in " + *file);
        writeText(fs::path(*output) / (*id + ".png"), pngFor(*id));
    }
    Json rendered = Json::object();
    std::set<std::string> seen;
    for (const auto& [kind, items] : summary.items()) {
        rendered[kind] = Json::array();
        if (!items.is_array()) continue;
        for (auto item : items) {
            std::string itemId = item.value("id", "");
            if (!seen.insert(itemId).second) continue;
            Json previews = Json::array();
            if (!noPreviews && index.find(itemId)) {
                if (!isSingleSegment(itemId)) throw std::runtime_error("preview: unfit item id " + itemId);
                writeText(fs::path(*output) / rev / (itemId + ".png"), pngFor(itemId));
                previews.push_back(Json{{"rev", rev}, {"scale", 1}, {"height", 16}, {"width", 16}, {"file", itemId + ".png"}});
            }
            item["previews"] = previews;
            rendered[kind].push_back(item);
        }
    }
    if (previewSummary) writeText(*previewSummary, Json{{"summary", rendered}}.dump(2));
    note("preview of " + *file + " into " + *output);
    return 0;
}

// --- merge ------------------------------------------------------------------------------------------

int merge(Arguments& args) {
    std::optional<std::string> output, base, localRaw, remoteRaw, resolution, stateList, stateFile;
    std::vector<std::string> documents;
    bool compressedPretty = false;
    while (!args.done()) {
        auto item = args.next();
        if (item == "-o") output = args.value(item);
        else if (item == "-b") base = args.value(item);
        else if (item == "--ld") localRaw = args.value(item);
        else if (item == "--rd") remoteRaw = args.value(item);
        else if (item == "--cp") compressedPretty = true;
        else if (item == "--default-resolution") resolution = args.value(item);
        else if (item == "--verbose") verbose = true;
        else if (item == "--state") stateList = args.value(item);
        else if (item == "--state-file") stateFile = args.value(item);
        else if (item.rfind("-", 0) != 0 && documents.size() < 2) documents.push_back(item);
        else args.unknown(item);
    }
    require(output, "merge", "-o <output>");
    require(base, "merge", "-b <base>");
    require(localRaw, "merge", "--ld <raw diff>");
    if (documents.empty()) throw UsageError("merge: needs a local document");
    if (resolution && !isCheckmarkState(*resolution))
        throw UsageError("merge: unknown checkmark state \"" + *resolution + "\"");
    MergeInput input{loadDocument(*base), loadDocument(documents[0]), std::nullopt,
                     readDecisions(stateList, stateFile, "merge"), resolution};
    if (documents.size() > 1) input.remote = loadDocument(documents[1]);
    for (const auto& raw : {localRaw, remoteRaw})
        if (raw) {
            requireInput(*raw);
            readRawDiff(*raw);
        }
    auto merged = mergeDocuments(input);
    // Into an existing folder the merged document goes unpacked, as a restore writes it.
    auto form = fs::is_directory(*output) ? fixtures::DocumentForm::folder : fixtures::DocumentForm::archive;
    writeMadeDocument(std::move(merged), *output, {form, compressedPretty, !compressedPretty});
    note("merged into " + *output);
    return 0;
}

const std::map<std::string, int (*)(Arguments&)> commands{
    {"diff", diff},       {"checkmarks", checkmarks}, {"checks", checks}, {"meta", meta},
    {"restore", restore}, {"compress", compress},     {"preview", preview}, {"merge", merge},
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // "<program>.switches" beside the path it was started as (a test's link to it) may hold switches.
    fakes::Switches theSwitches("FAKE_DIFFTOOL_", {}, std::string(argv[0]) + ".switches");
    switches = &theSwitches;
    if (auto code = theSwitches.beforeWork("fake-difftool", arguments)) return *code;
    try {
        if (arguments.empty()) throw UsageError("no command; commands: diff, checkmarks, checks, meta, restore, compress, preview, merge");
        auto command = commands.find(arguments[0]);
        if (command == commands.end()) throw UsageError("unknown command \"" + arguments[0] + "\"");
        Arguments args({arguments.begin() + 1, arguments.end()}, arguments[0]);
        return command->second(args);
    } catch (const UsageError& error) {
        std::cerr << "fake-difftool: " << error.what() << '\n';
        return 64;
    } catch (const MissingInput& error) {
        std::cerr << "fake-difftool: " << error.what() << '\n';
        return 66;
    } catch (const DocumentError& error) {
        std::cerr << "fake-difftool: not a readable document: " << error.what() << '\n';
        return error.kind() == DocumentError::Kind::unreadable ? 66 : 65;
    } catch (const std::exception& error) {
        std::cerr << "fake-difftool: " << error.what() << '\n';
        return 1;
    }
}
