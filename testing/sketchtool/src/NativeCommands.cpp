// The commands the stand-in has of its own: its version line, the list of commands and the
// preview export.

#include <fstream>
#include <iostream>

#include <fixtures/Png.h>

#include "Host.h"

namespace sketchtool {

namespace fs = std::filesystem;

namespace {

int nativeVersion(sth_engine* engine, const char* const*, size_t, void*) {
    const auto& format = identity().format;
    std::string line = "fake-sketchtool Version " + format.appVersion;
    if (format.build) line += " (" + std::to_string(*format.build) + ")";
    sketchtool_host_api()->output(engine, (line + "\n").c_str());
    return 0;
}

void listCommands(const Json& commands, const std::string& prefix, std::string& text) {
    for (const auto& [name, entry] : commands.items()) {
        if (!entry.is_object()) continue;
        if (entry.contains("class"))
            text += prefix + name + "\t" + entry.value("help", "") + "\t" + entry.value("class", "") + "\n";
        if (entry.contains("commands") && entry["commands"].is_object())
            listCommands(entry["commands"], prefix + name + " ", text);
    }
}

int help(sth_engine* engine, const char* const*, size_t, void*) {
    std::string text;
    auto table = tableCopy();
    listCommands(table["Commands"], "", text);
    text += "Options:\n";
    if (table["Options"].is_object())
        for (const auto& [name, entry] : table["Options"].items())
            text += "--" + name + "\t" + (entry.is_object() ? entry.value("help", "") : "") + "\n";
    sketchtool_host_api()->output(engine, text.c_str());
    return 0;
}

bool isSingleSegment(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

int exportPreview(sth_engine* engine, const char* documentPath, void*) {
    const auto* api = sketchtool_host_api();
    char* error = nullptr;
    sth_document* document = api->document_open(engine, documentPath, &error);
    if (!document) {
        api->output_error(engine, "SketchTool", 1, error, ("Failed to read document at " + std::string(documentPath)).c_str());
        api->free_text(error);
        return 1;
    }
    std::string image = document->document.previewPng.value_or(fixtures::solidPng(8, 8, 200, 200, 200));
    api->document_close(document);

    const char* filename = api->option(engine, "filename");
    std::string name = filename ? filename : "preview.png";
    if (const char* size = api->option(engine, "max-sime"); size && std::string(size).find_first_not_of("0123456789") != std::string::npos) {
        api->output_error(engine, "SketchTool", 4, nullptr, ("Not a size: " + std::string(size)).c_str());
        return 1;
    }
    char* folder = api->url_option(engine, "output", 1);
    fs::path target = fs::path(folder) / name;
    api->free_text(folder);
    if (!isSingleSegment(name)) {
        api->output_error(engine, "SketchTool", 2, nullptr, ("Not a file name: " + name).c_str());
        return 1;
    }
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << image;
    if (!out) {
        api->output_error(engine, "SketchTool", 2, nullptr, ("Failed to write preview to " + target.string()).c_str());
        return 3;
    }
    return 0;
}

}  // namespace

void registerNativeCommands() {
    const auto* api = sketchtool_host_api();
    if (!commandClass("STNativeVersionCommand")) api->register_command("STNativeVersionCommand", nativeVersion, nullptr);
    if (!commandClass("STHelpCommand")) api->register_command("STHelpCommand", help, nullptr);
    if (!commandClass("STExportPreviewCommand"))
        api->register_document_command("STExportPreviewCommand", exportPreview, nullptr);
}

}  // namespace sketchtool
