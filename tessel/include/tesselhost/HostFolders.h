#pragma once
// Where the host keeps what it owns, following the XDG base directories: the persisted state
// ($XDG_STATE_HOME/tessel/state.json), the settings ($XDG_CONFIG_HOME/tessel/), the disk cache
// ($XDG_CACHE_HOME/tessel/) and one repository per project ($XDG_DATA_HOME/tessel/repositories/).
// A home folder given instead plays the part of $HOME with every variable unset.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesselhost {

struct HostFolders {
    std::filesystem::path state;         // holds "state.json" and the run lock
    std::filesystem::path settings;      // settings files and the user-defaults file
    std::filesystem::path cache;         // disk caches and scratch folders
    std::filesystem::path repositories;  // one repository folder per project
    std::filesystem::path projects;      // where project folders live (the home folder); a moved one stays inside

    // From the environment ($XDG_*_HOME, else below $HOME); throws when neither gives an absolute folder.
    static HostFolders fromEnvironment();
    // The XDG defaults below `home`, as if it were $HOME and no XDG variable were set.
    static HostFolders underHome(const std::filesystem::path& home);

    // The folders the program keeps its own files in, each with the word for what it holds ("state",
    // "settings", "cache", "repositories"): never a project's folder, nor inside one, nor around one.
    struct Own {
        std::string kind;
        std::filesystem::path folder;
    };
    std::vector<Own> own() const { return {{"state", state}, {"settings", settings}, {"cache", cache}, {"repositories", repositories}}; }

    std::filesystem::path stateFile() const { return state / "state.json"; }
    std::filesystem::path lockFile() const { return state / "tessel.lock"; }
    // The working folders that operations take and give back.
    std::filesystem::path workFolders() const { return cache / "work"; }
    // Where the web service's downloads are written until they are complete.
    std::filesystem::path downloads() const { return cache / "downloads"; }
    // Removes what a run that ended before its time (killed, or the machine stopped) left behind:
    // the files of downloads it had not finished. Only under the home's lock, when no other run of
    // this home can be writing them.
    void removeLeftovers() const;
    // Makes every folder (private to the user) that does not exist yet.
    void create() const;
    // Points this process's XDG variables at these folders, so every part of the system that reads
    // them (settings, user defaults, scratch folders) uses the same home. Call before any thread starts.
    void exportToEnvironment() const;
    // The state folder of the home of the user's session, as this process's environment named it
    // before any `exportToEnvironment`; none when it names no home.
    static std::optional<std::filesystem::path> sessionStateFolder();
};

}  // namespace tesselhost
