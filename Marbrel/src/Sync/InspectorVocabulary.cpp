/*
 * Supplies the wording, links and file locations an inspector for comparing document versions
 * needs. Pane titles and resolution labels are chosen from the inspect mode, with branch names
 * taking over in a merge, and error text embeds a support address that can be replaced at run
 * time. That address is the only mutable state shared here, and a mutex covers both its reads and
 * its writes. The archive helpers build a timestamped zip name, find the user's downloads folder
 * from the environment and the XDG settings, and copy report files into a folder while noting the
 * names they ended up with.
 */
#include "marbrel/Sync/InspectorVocabulary.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fundix/Assert.h>
#include <tesselapi/BaseRequests.h>

namespace marbrel {

namespace fs = std::filesystem;

namespace {

std::mutex supportEmailMutex;
// Hands out a reference, so callers must hold supportEmailMutex for as long as they use it. The
// function-local static is built on first use, which keeps it valid even when called during static
// initialisation elsewhere.
std::string& supportEmailValue() {
    static std::string value = "support@tessel.app";
    return value;
}

bool isThreeWay(tessel::DiffMode mode) { return mode == tessel::DiffMode::threeWay; }

}  // namespace

// The copy is made before the lock is released, so a later set cannot change the string the caller
// holds.
std::string inspectorSupportEmail() {
    std::lock_guard lock(supportEmailMutex);
    return supportEmailValue();
}

void setInspectorSupportEmail(std::string address) {
    std::lock_guard lock(supportEmailMutex);
    supportEmailValue() = std::move(address);
}

std::string InspectorError::description() const {
    switch (kind_) {
    case Kind::outOfDate:
        return "The data about changes you inspect became outdated. Probably new changes were uploaded to the project. "
               "Inspector window should be reopened.";
    case Kind::broken:
        // The address is read on each call, so an error created before the address was changed
        // still shows the new one.
        return "Something went wrong while processing your file. Please contact " + inspectorSupportEmail();
    }
    return {};
}

// The three-way test comes first: a merge shown in three panes gets "Merged version" here, and the
// target branch name appears only in other diff modes.
std::string InspectorTitles::basePane(const InspectMode& mode, tessel::DiffMode diffMode) {
    if (isThreeWay(diffMode)) return "Merged version";
    if (auto* merge = mode.as<InspectMode::merge>()) return merge->target;
    return mode.as<InspectMode::download>() ? "Local version" : "Old version";
}

std::string InspectorTitles::localPane(const InspectMode& mode, tessel::DiffMode diffMode) {
    if (isThreeWay(diffMode)) return "Local version";
    if (auto* merge = mode.as<InspectMode::merge>()) return merge->source;
    return mode.as<InspectMode::download>() ? "Version being downloaded" : "Version being uploaded";
}

// Valid only for a three-way diff, the one mode with a remote pane.
std::string InspectorTitles::remotePane(tessel::DiffMode diffMode) {
    FUNDIX_ASSERT(isThreeWay(diffMode), "");
    return "Remote version";
}

// In a merge, "mine" is the target branch and "theirs" the source, matching the base and local
// pane titles of a diff that is not three-way.
std::string InspectorTitles::mineResolution(const InspectMode& mode) {
    if (auto* merge = mode.as<InspectMode::merge>()) return merge->target;
    return "Mine";
}

std::string InspectorTitles::revertResolution() { return "Revert"; }

std::string InspectorTitles::theirsResolution(const InspectMode& mode) {
    if (auto* merge = mode.as<InspectMode::merge>()) return merge->source;
    return "Theirs";
}

// The local path wins over the origin path; a null file, or one with neither path, falls back to
// "Document".
std::string InspectorTitles::fileName(const tessel::_File* file) {
    if (file) {
        if (auto path = file->local().path()) return path->text();
        if (auto path = file->origin().path()) return path->text();
    }
    return "Document";
}

std::optional<fundix::URL> avatarURL(const fundix::URL& baseURL, const std::optional<std::string>& email) {
    if (!email || email->empty()) return std::nullopt;
    std::string base = baseURL.absoluteString();
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Trailing slashes were stripped above so the join yields exactly one. The email passes
    // through pathSegment because it has to fit in a single segment of the path.
    return fundix::URL::parse(base + "/api/v2/users/" + tesselapi::pathSegment(*email) + "/avatar?size=32");
}

std::shared_ptr<const tessel::KVBCommit> kvbCommit(const tessel::Commit& commit, const fundix::URL& baseURL,
                                                   std::optional<tessel::BranchName> branchName) {
    return std::make_shared<const tessel::KVBCommit>(commit.hash, commit.message, std::move(branchName),
                                                     commit.author.name, commit.author.email,
                                                     avatarURL(baseURL, commit.author.email), commit.parents,
                                                     std::nullopt, commit.date);
}

// Uses the local time zone and drops fractions of a second, so two archives made within the same
// second get equal names. The formatted stamp takes 17 characters plus the terminator, well inside
// the buffer.
std::string InspectorArchive::name(fundix::Date at) {
    auto seconds = static_cast<std::time_t>(at.timeIntervalSince1970());
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m-%d-%y_%H-%M-%S", &local);
    return std::string(text) + "_inspector-logs.zip";
}

// Puts the number before the last extension: "logs.zip" with 2 gives "logs_2.zip". A name without
// a dot, or with only a leading one, gets it at the end, so ".zip" gives ".zip_2". Zero or less
// leaves the name as it is.
std::string InspectorArchive::numberedName(const std::string& name, int n) {
    if (n <= 0) return name;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "_" + std::to_string(n);
    return name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
}

fundix::URL InspectorArchive::downloadsFolder() {
    auto value = [](const char* name) -> std::optional<std::string> {
        const char* text = std::getenv(name);
        return text ? std::optional<std::string>(text) : std::nullopt;
    };
    return downloadsFolder(value("HOME"), value("XDG_CONFIG_HOME"));
}

fundix::URL InspectorArchive::downloadsFolder(const std::optional<std::string>& homeValue, const std::optional<std::string>& configValue) {
    // Only an absolute home counts: a relative one (or none) would put the folder under the working
    // folder of the process.
    const std::string home = homeValue && homeValue->starts_with('/') ? *homeValue : "";
    std::optional<fs::path> config;
    if (configValue && configValue->starts_with('/'))
        config = fs::path(*configValue);
    else if (!home.empty())
        config = fs::path(home) / ".config";
    // If there is no config folder or the file cannot be opened, the first getline fails and the
    // loop is skipped, leaving the default at the end.
    std::ifstream dirs;
    if (config) dirs.open(*config / "user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
        const std::string key = "XDG_DOWNLOAD_DIR=";
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() >= 2 && value.front() == '"') {
            auto close = value.find('"', 1);
            if (close == std::string::npos) continue;
            value = value.substr(1, close - 1);
        }
        // With a home of "/home/u", "$HOME/Files" becomes "/home/u/Files"; 5 is the length of
        // "$HOME". Without a usable home the line is passed over.
        if (value.rfind("$HOME", 0) == 0) {
            if (home.empty()) continue;
            value = home + value.substr(5);
        }
        // The home folder itself means the user keeps no Downloads folder of its own.
        auto normal = [](const std::string& text) {
            auto path = fs::path(text).lexically_normal();
            // Normalising "/home/u/" keeps the trailing slash as an empty filename, so the parent
            // is taken to make it equal "/home/u". The root "/" has no relative path and stays
            // unchanged.
            return path.has_relative_path() && !path.has_filename() ? path.parent_path() : path;
        };
        if (value.empty() || value.front() != '/' || (!home.empty() && normal(value) == normal(home))) continue;
        return fundix::URL::fileURL(value, true);
    }
    // Checked only after the settings were read, since an absolute XDG_DOWNLOAD_DIR is enough even
    // without a home.
    if (home.empty())
        throw fundix::GenericError("The support archive has no Downloads folder to go to: HOME is not an absolute path and "
                                   "XDG_DOWNLOAD_DIR names none");
    return fundix::URL::fileURL((fs::path(home) / "Downloads").string(), true);
}

// Returns the names actually used, relative to the report folder and in map key order. Missing
// sources and failed copies are left out without an error.
std::vector<std::string> InspectorArchive::copyReportFiles(const std::map<std::string, fundix::URL>& reportFiles,
                                                           const fundix::URL& reportFolder) {
    std::vector<std::string> used;
    for (const auto& [name, source] : reportFiles) {
        // Files already in the folder go into the archive with it.
        if (source.relativePath(reportFolder)) continue;
        std::error_code ec;
        auto status = fs::status(source.path(), ec);
        if (ec || !fs::exists(status)) continue;
        bool isFile = fs::is_regular_file(status);
        bool addExtension = isFile && fs::path(name).extension().empty();
        try {
            for (int n = 0;; ++n) {
                // For a file named "report", "report.sketch" is tried first, then
                // "report_1.sketch" and so on until a name is free. Folders never get the
                // extension.
                std::string candidate = (n > 0 ? name + "_" + std::to_string(n) : name) + (addExtension ? ".sketch" : "");
                // Report names come from tool runs: they stay inside the folder.
                auto destination = fundix::URL::inFolder(reportFolder, candidate);
                std::error_code taken;
                // symlink_status does not follow links, so even a dangling link counts as taken.
                if (fs::exists(fs::symlink_status(destination.path(), taken))) continue;
                // A name may contain subfolders, which must exist before the copy. A failure here
                // is cleared because the copy then reports its own.
                fs::create_directories(fs::path(destination.path()).parent_path(), ec);
                ec.clear();
                if (isFile)
                    fs::copy_file(source.path(), destination.path(), fs::copy_options::none, ec);
                else
                    fs::copy(source.path(), destination.path(), fs::copy_options::recursive, ec);
                // Only a taken name leads to another try; a failed copy ends the loop with nothing
                // recorded.
                if (!ec) used.push_back(candidate);
                break;
            }
        } catch (const fundix::PathEscapesFolderError&) {
            continue;
        }
    }
    return used;
}

}  // namespace marbrel
