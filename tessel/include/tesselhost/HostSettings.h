#pragma once
// The host's settings, one JSON file ("settings.json") in the settings folder: where the web service
// is and which authorities its certificate may come from, where the closed tools are, the two
// automatic-download switches, the disk cache's limit, how often `watch` fetches and how large its log grows. Unknown keys are
// ignored and missing ones take their defaults, so a file written by another version still reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Coding.h>

#include "tesselhost/HostFolders.h"

namespace tesselhost {

struct HostSettings {
    // The web service's base URL; empty: not set (commands that need the service say so).
    std::string serverURL;
    // A PEM file of authorities trusted for the service's certificate, besides none of the system's;
    // empty: the system's store.
    std::string caFile;
    // The document diff tool.
    std::string diffToolPath;
    // The design tool's extension library, loaded into every run of the design tool.
    std::string sketchtoolLibPath;
    // Folders searched for the installed design applications (empty: the default folders).
    std::vector<std::string> applicationFolders;
    // Automatic download of documents changed or renamed on the remote side, and of removals.
    bool autoUpdateModified = false;
    bool autoDeleteRemoved = false;
    // The disk cache's size limit in bytes (0: no limit).
    std::int64_t cacheLimit = 2'000'000'000;
    // Seconds between the fetches of `watch`.
    std::int64_t fetchInterval = 60;
    // The size in bytes at which the program's log ("tessel.log") is moved aside; three old logs are
    // kept (0: no limit).
    std::int64_t logLimit = 10'000'000;
    // Seconds a transfer of git may stay below 1 KB/s (a Git host that stopped answering) before it
    // fails (0: no limit).
    std::int64_t stallTimeout = 60;
    // The name of the port `watch` serves to the file manager and the editor (their "MachServer");
    // empty: the home's own (`portName`).
    std::string machServer;

    // The name the clients' bundles carry.
    static std::string defaultMachServer();
    // The port the watch of the home with `folders` serves: `machServer` when it is set, else the
    // home's own. That is the clients' name for the home of the session (its XDG folders), and for
    // any other home that name followed by a mark of the home's state folder, so that the watches of
    // two homes of one user never contend for one port.
    std::string portName(const HostFolders& folders) const;

    friend bool operator==(const HostSettings&, const HostSettings&) = default;

    // The names `settings <key> <value>` accepts, in the file's order.
    static const std::vector<std::string>& keys();
    // The value of `key` as text; none for an unknown key.
    std::optional<std::string> get(const std::string& key) const;
    // Sets `key` from text; throws std::invalid_argument for an unknown key or a malformed value.
    void set(const std::string& key, const std::string& value);
};

void encodeJson(fundix::Encoder& e, const HostSettings& settings);
HostSettings decodeJson(const fundix::Decoder& d, fundix::Tag<HostSettings>);

}  // namespace tesselhost
