// libGraftwell: loaded into sketchtool with LD_PRELOAD, it adds the subcommand "export" "document"
// (rewrites a document through sketchtool's document writer), replaces "version" by a command that
// prints the format information of a new document as JSON, and declares the option "no-deflate".
//
// It writes nothing itself and reads only through the host. sketchtool's children inherit the
// preload, so in a program without the host interface it does nothing and prints nothing. Every host
// answer is checked: a failure is a report and a non-zero result, never a crash of sketchtool.

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include <graftwell/FontDescriptor.h>
#include <sketchtool/HostApi.h>

namespace {

const sth_host_api* host = nullptr;

constexpr const char* errorDomain = "SketchTool";

// Takes the host's text (which may be absent) and frees it.
std::string takeText(char* text) {
    if (!text) return {};
    std::string copy = text;
    host->free_text(text);
    return copy;
}

void report(sth_engine* engine, long code, const std::string& underlying, const std::string& message) {
    host->output_error(engine, errorDomain, code, underlying.empty() ? nullptr : underlying.c_str(), message.c_str());
}

// The export: read the document, write it to "output" (the working directory when not given) through
// the host's document writer. A read that detected corruption is a failed read: writing what was
// read would pass off a document that lost content as the migrated one.
int exportDocument(sth_engine* engine, const char* documentPath, void*) noexcept {
    std::string path = documentPath ? documentPath : "";
    try {
        int corrupted = 0;
        char* error = nullptr;
        sth_document* document = host->document_read(engine, path.c_str(), &corrupted, &error);
        std::string readError = takeText(error);
        if (!document || corrupted) {
            if (document) host->document_close(document);
            if (readError.empty()) readError = corrupted ? "the document could be read only in part" : "unreadable";
            report(engine, 1, readError, "Failed to read document at " + path);
            return 1;
        }
        char* output = host->url_option(engine, "output", 1);
        if (!output) {
            host->document_close(document);
            report(engine, 2, "no output location", "Failed to write document to " + path);
            return 3;
        }
        std::string target = takeText(output);
        error = nullptr;
        int written = host->document_write(engine, document, target.c_str(), &error);
        host->document_close(document);
        std::string writeError = takeText(error);
        if (written != 0) {
            report(engine, 2, writeError, "Failed to write document to " + target);
            return 3;
        }
        return 0;
    } catch (const std::exception& failure) {
        report(engine, 1, failure.what(), "Failed to read document at " + path);
        return 1;
    }
}

// The version: the format information of a new document, indented, in the host's key order, then a
// line feed. Missing or unreadable information is reported, with nothing on standard output.
int documentVersion(sth_engine* engine, const char* const*, size_t, void*) noexcept {
    try {
        char* metadata = host->metadata_for_new_file();
        if (!metadata) {
            report(engine, 3, "no metadata", "Failed to write the metadata of a new document as JSON");
            return 1;
        }
        std::string text = takeText(metadata);
        auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
        if (parsed.is_discarded()) {
            report(engine, 3, "not JSON: " + text.substr(0, 80),
                   "Failed to write the metadata of a new document as JSON");
            return 1;
        }
        std::string printed = parsed.dump(2) + "\n";
        host->output(engine, printed.c_str());
        return 0;
    } catch (const std::exception& failure) {
        report(engine, 3, failure.what(), "Failed to write the metadata of a new document as JSON");
        return 1;
    }
}

// The command table's entries: keys and values as sketchtool's users know them, spelling included.
constexpr const char* exportDocumentEntry = R"({
    "arguments": [{"short": "document", "description": "Sketch document to export"}],
    "help": "Export sketch document.",
    "class": "BCSTExportDocumentCommand",
    "options": {"optional": [], "required": ["output", "no-deflate"]}})";
constexpr const char* versionEntry = R"({
    "arguments": [],
    "help": "Output document format verion",
    "class": "BCSTDocumentVersionCommand",
    "options": {"optional": [], "required": []}})";
constexpr const char* noDeflateOption = R"({
    "help": "Output sketch file as directory without no zipping",
    "mode": "optional",
    "short": "+",
    "type": "boolean"})";

// A dictionary missing on the way (STH_MISSING) leaves that entry out, silently.
void swizzleSketchTool() {
    host->table_set("Commands/export/commands/document", exportDocumentEntry);
    host->table_set("Commands/version", versionEntry);
    host->table_set("Options/no-deflate", noDeflateOption);
}

__attribute__((constructor)) void load() {
    host = sth_find_host();
    if (!host || !host->document_read) return;
    swizzleSketchTool();
    host->register_document_command("BCSTExportDocumentCommand", exportDocument, nullptr);
    host->register_command("BCSTDocumentVersionCommand", documentVersion, nullptr);
}

}  // namespace
