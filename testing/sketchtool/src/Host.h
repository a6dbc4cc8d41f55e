#pragma once
// The sketchtool stand-in's insides: its command table, the registry of command classes, the
// engine a command runs with, and the identity it takes from the bundle it lies in.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fixtures/Document.h>

#include "../../support/Switches.h"
#include <sketchtool/HostApi.h>

struct sth_engine {
    std::map<std::string, std::string> options;
    std::filesystem::path workingDirectory;
};

struct sth_document {
    fixtures::Document document;
};

namespace sketchtool {

using fixtures::Json;

// What this copy writes, from <bundle>/Contents/Info.json when it lies in a bundle.
struct Identity {
    fixtures::FormatInfo format;
    std::map<std::string, std::string> switches;
};
Identity& identity();
Identity loadIdentity(const std::filesystem::path& executable);

// The command table, under one lock; built with the native commands on first use.
Json tableCopy();

struct CommandClass {
    sth_run_fn run = nullptr;
    sth_document_fn process = nullptr;
    void* context = nullptr;
};
std::optional<CommandClass> commandClass(const std::string& name);

// Classes an extension registered already keep its implementation.
void registerNativeCommands();

// Standard output of commands passes through the program's STDOUT switch.
void printThrough(const fakes::Switches*);

// Runs a command line against the table; returns the exit status.
int runCommandLine(const std::vector<std::string>& arguments);

}  // namespace sketchtool
