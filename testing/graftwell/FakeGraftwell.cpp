// libfake-graftwell: a test-only stand-in for the sketchtool extension. Loaded into the sketchtool
// stand-in with LD_PRELOAD, it adds "export document" (with the option "no-deflate") and replaces
// "version" by a command that prints the format information of a new document as JSON.
// In any other program it does nothing.

#include <string>

#include <nlohmann/json.hpp>

#include <sketchtool/HostApi.h>

namespace {

const sth_host_api* host = nullptr;

void report(sth_engine* engine, long code, char* underlying, const std::string& message) {
    host->output_error(engine, "SketchTool", code, underlying, message.c_str());
    host->free_text(underlying);
}

int exportDocument(sth_engine* engine, const char* documentPath, void*) {
    char* error = nullptr;
    sth_document* document = host->document_open(engine, documentPath, &error);
    if (!document) {
        report(engine, 1, error, std::string("Failed to read document at ") + documentPath);
        return 1;
    }
    char* output = host->url_option(engine, "output", 1);
    std::string target = output;
    host->free_text(output);
    int written = host->document_write(engine, document, target.c_str(), &error);
    host->document_close(document);
    if (written != 0) {
        report(engine, 2, error, "Failed to write document to " + target);
        return 3;
    }
    return 0;
}

int documentVersion(sth_engine* engine, const char* const*, size_t, void*) {
    char* metadata = host->metadata_for_new_file();
    std::string text = nlohmann::ordered_json::parse(metadata).dump(2) + "\n";
    host->free_text(metadata);
    host->output(engine, text.c_str());
    return 0;
}

__attribute__((constructor)) void graft() {
    host = sth_find_host();
    if (!host) return;
    host->table_set("Commands/export/commands/document", R"({
        "arguments": [{"short": "document", "description": "Sketch document to export"}],
        "help": "Export sketch document.",
        "class": "BCSTExportDocumentCommand",
        "options": {"optional": [], "required": ["output", "no-deflate"]}})");
    host->table_set("Commands/version", R"({
        "arguments": [], "help": "Output document format verion", "class": "BCSTDocumentVersionCommand",
        "options": {"optional": [], "required": []}})");
    host->table_set("Options/no-deflate", R"({
        "help": "Output sketch file as directory without no zipping", "mode": "optional", "short": "+",
        "type": "boolean"})");
    host->register_document_command("BCSTExportDocumentCommand", exportDocument, nullptr);
    host->register_command("BCSTDocumentVersionCommand", documentVersion, nullptr);
}

}  // namespace
