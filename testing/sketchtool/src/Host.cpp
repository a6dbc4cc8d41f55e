#include "Host.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>

#include <fixtures/DocumentFile.h>

namespace sketchtool {

namespace fs = std::filesystem;

namespace {

char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The native table: what this program knows without any extension.
Json nativeTable() {
    return Json::parse(R"({
      "Commands": {
        "version": {"class": "STNativeVersionCommand", "help": "Print the program's version",
                    "arguments": [], "options": {"optional": [], "required": []}},
        "help": {"class": "STHelpCommand", "help": "List the commands",
                 "arguments": [], "options": {"optional": [], "required": []}},
        "export": {"help": "Export parts of a document", "commands": {
          "preview": {"class": "STExportPreviewCommand", "help": "Export the document's preview image",
                      "arguments": [{"short": "document", "description": "Document to export"}],
                      "options": {"optional": ["output", "filename", "max-sime", "no-deflate"], "required": []}}
        }}
      },
      "Options": {
        "output": {"help": "Where to write", "mode": "required", "short": "o", "type": "string"},
        "filename": {"help": "Name of the written file", "mode": "required", "short": "f", "type": "string"},
        "max-sime": {"help": "Largest side of the image", "mode": "required", "short": "m", "type": "string"},
        "no-deflate": {"help": "The document is a folder, not an archive", "mode": "optional", "short": "+", "type": "boolean"}
      }
    })");
}

struct Table {
    std::mutex mutex;
    Json json = nativeTable();
};

Table& table() {
    static Table instance;
    return instance;
}

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        keys.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return keys;
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, CommandClass> classes;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

int tableSet(const char* keyPath, const char* jsonText) {
    Json value;
    try {
        value = Json::parse(jsonText ? jsonText : "");
    } catch (const Json::exception&) {
        return STH_INVALID;
    }
    auto keys = splitPath(keyPath ? keyPath : "");
    auto& instance = table();
    std::lock_guard lock(instance.mutex);
    Json* node = &instance.json;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        if (!node->is_object() || !node->contains(keys[i]) || !(*node)[keys[i]].is_object()) return STH_MISSING;
        node = &(*node)[keys[i]];
    }
    if (!node->is_object()) return STH_MISSING;
    (*node)[keys.back()] = std::move(value);
    return STH_OK;
}

char* tableGet(const char* keyPath) {
    auto& instance = table();
    std::lock_guard lock(instance.mutex);
    const Json* node = &instance.json;
    for (const auto& key : splitPath(keyPath ? keyPath : "")) {
        if (!node->is_object() || !node->contains(key)) return nullptr;
        node = &(*node)[key];
    }
    return copyText(node->dump());
}

int registerClass(const char* name, CommandClass commandClass) {
    if (!name) return STH_INVALID;
    auto& instance = registry();
    std::lock_guard lock(instance.mutex);
    instance.classes[name] = commandClass;
    return STH_OK;
}

int registerCommand(const char* name, sth_run_fn run, void* context) {
    return run ? registerClass(name, CommandClass{run, nullptr, context}) : STH_INVALID;
}

int registerDocumentCommand(const char* name, sth_document_fn process, void* context) {
    return process ? registerClass(name, CommandClass{nullptr, process, context}) : STH_INVALID;
}

const char* option(sth_engine* engine, const char* name) {
    auto it = engine->options.find(name);
    return it == engine->options.end() ? nullptr : it->second.c_str();
}

char* urlOption(sth_engine* engine, const char* name, int defaultingToWorkingDirectory) {
    auto it = engine->options.find(name);
    if (it == engine->options.end())
        return defaultingToWorkingDirectory ? copyText(engine->workingDirectory.string()) : nullptr;
    return copyText((engine->workingDirectory / it->second).lexically_normal().string());
}

const fakes::Switches* outputSwitches = nullptr;

void output(sth_engine*, const char* text) {
    if (outputSwitches)
        outputSwitches->print(text);
    else
        std::cout << text << std::flush;
}

void outputError(sth_engine*, const char* domain, long code, const char* underlying, const char* message) {
    std::cerr << message << " (" << domain << " error " << code << (underlying ? std::string(": ") + underlying : "")
              << ")\n";
}

sth_document* documentOpen(sth_engine* engine, const char* path, char** error) {
    try {
        return new sth_document{fixtures::readDocument(engine->workingDirectory / path)};
    } catch (const std::exception& failure) {
        if (error) *error = copyText(failure.what());
        return nullptr;
    }
}

// Reads what it can: pages listed without their entry are left out and the read is marked corrupted.
sth_document* documentRead(sth_engine* engine, const char* path, int* corrupted, char** error) {
    if (corrupted) *corrupted = 0;
    try {
        auto entries = fixtures::readEntries(engine->workingDirectory / path);
        std::string missing;
        if (auto it = entries.find("document.json"); it != entries.end()) {
            Json documentJson = Json::parse(it->second, nullptr, false);
            if (documentJson.is_object() && documentJson.contains("pages") && documentJson["pages"].is_array()) {
                Json present = Json::array();
                for (const auto& page : documentJson["pages"]) {
                    if (page.is_string() && !entries.count("pages/" + page.get<std::string>() + ".json"))
                        missing += (missing.empty() ? "" : ", ") + page.get<std::string>();
                    else
                        present.push_back(page);
                }
                documentJson["pages"] = present;
                it->second = documentJson.dump();
            }
        }
        auto* document = new sth_document{fixtures::documentFromEntries(entries)};
        if (!missing.empty()) {
            if (corrupted) *corrupted = 1;
            if (error) *error = copyText("pages without their entry: " + missing);
        }
        return document;
    } catch (const std::exception& failure) {
        if (error) *error = copyText(failure.what());
        return nullptr;
    }
}

Json metadataForNewFile() {
    Json metadata = fixtures::formatInfoToJson(identity().format);
    metadata["writer"] = "fake-sketchtool";
    return metadata;
}

int documentWrite(sth_engine* engine, sth_document* document, const char* path, char** error) {
    try {
        auto written = document->document;
        written.meta = identity().format;
        const char* noDeflate = option(engine, "no-deflate");
        bool stored = noDeflate && (std::strcmp(noDeflate, "YES") == 0 || std::strcmp(noDeflate, "1") == 0 ||
                                    std::strcmp(noDeflate, "true") == 0);
        fs::path target = engine->workingDirectory / path;
        if (fs::is_directory(target)) throw std::runtime_error(target.string() + " is a folder");
        fixtures::writeDocument(written, target, {fixtures::DocumentForm::archive, !stored, false});
        // TRUNCATE_OUTPUT=1: the archive is cut off half-way, as a run that dies while writing leaves it.
        if (outputSwitches && outputSwitches->isSet("TRUNCATE_OUTPUT")) fs::resize_file(target, fs::file_size(target) / 2);
        return 0;
    } catch (const std::exception& failure) {
        if (error) *error = copyText(failure.what());
        return 1;
    }
}

void documentClose(sth_document* document) { delete document; }

// The switch NEW_FILE_METADATA=none|garbage makes the answer absent or text that is not JSON.
char* newFileMetadata() {
    auto replaced = fakes::Switches("FAKE_SKETCHTOOL_", identity().switches).get("NEW_FILE_METADATA");
    if (replaced == "none") return nullptr;
    if (replaced == "garbage") return copyText("{\"app\": <not json>");
    return copyText(metadataForNewFile().dump());
}

void freeText(char* text) { std::free(text); }

const sth_host_api api{
    STH_API_VERSION, tableSet,   tableGet,      registerCommand, registerDocumentCommand, option,
    urlOption,       output,     outputError,   documentOpen,    documentWrite,           documentClose,
    newFileMetadata, freeText,  documentRead,
};

}  // namespace

Identity& identity() {
    static Identity instance;
    return instance;
}

Identity loadIdentity(const fs::path& executable) {
    Identity result;
    for (fs::path folder = executable.parent_path(); !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        if (folder.filename() != "Contents" || !fs::exists(folder / "Info.json")) continue;
        std::ifstream in(folder / "Info.json");
        Json info = Json::parse(in);
        result.format.app = info.value("CFBundleIdentifier", result.format.app);
        result.format.appVersion = info.value("CFBundleShortVersionString", result.format.appVersion);
        result.format.build.reset();
        if (info.contains("CFBundleVersion")) result.format.build = std::stoll(info["CFBundleVersion"].get<std::string>());
        const auto& format = info.at("DocumentFormat");
        result.format.version = format.at("version").get<std::int64_t>();
        result.format.compatibilityVersion.reset();
        if (format.contains("compatibilityVersion"))
            result.format.compatibilityVersion = format["compatibilityVersion"].get<std::int64_t>();
        if (info.contains("FakeSwitches"))
            result.switches = info["FakeSwitches"].get<std::map<std::string, std::string>>();
        break;
    }
    return result;
}

void printThrough(const fakes::Switches* switches) { outputSwitches = switches; }

Json tableCopy() {
    auto& instance = table();
    std::lock_guard lock(instance.mutex);
    return instance.json;
}

std::optional<CommandClass> commandClass(const std::string& name) {
    auto& instance = registry();
    std::lock_guard lock(instance.mutex);
    auto it = instance.classes.find(name);
    if (it == instance.classes.end()) return std::nullopt;
    return it->second;
}

}  // namespace sketchtool

extern "C" const sth_host_api* sketchtool_host_api(void) { return &sketchtool::api; }
