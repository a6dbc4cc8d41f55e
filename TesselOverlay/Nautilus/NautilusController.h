#pragma once
// The extension's controller on the file manager's objects: the monitored folders, the badges as
// emblems and a "Tessel" column, and the open info updates that wait for the host's answer.

#include "NautilusHeaders.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tesseloverlay/FinderSyncController.h>

namespace tesseloverlay::nautilus {

inline constexpr const char* kEmblemPrefix = "emblem-tessel-";
inline constexpr const char* kColumnAttribute = "tessel";

class NautilusController final : public FinderSyncController {
public:
    ~NautilusController() override;

    std::set<URL> directoryURLs() const override { return folders_; }
    void setDirectoryURLs(const std::set<URL>& urls) override;
    void setBadgeImage(const std::string& imagePath, const std::string& label, const std::string& identifier) override;
    void setBadgeIdentifier(const std::string& identifier, const URL& url) override;
    std::optional<URL> targetedURL() const override { return targeted_; }
    std::vector<URL> selectedItemURLs() const override { return selected_; }
    void badgeRequestDropped(const URL& url) override;
    void hostSilent() override;

    void setMenuContext(std::optional<URL> targeted, std::vector<URL> selected) {
        targeted_ = std::move(targeted);
        selected_ = std::move(selected);
    }
    // Items strictly beneath a monitored folder count.
    bool monitors(const URL& item) const;
    bool monitors(const std::string& path) const;

    // An answer pushed before the file manager asked is taken here without a new request.
    bool takeFresh(const std::string& path, NautilusFileInfo* file);
    // The file being updated, so that an answer given during its update applies to it directly.
    void beginUpdate(const std::string& path, NautilusFileInfo* file) {
        updatingPath_ = path;
        updatingFile_ = file;
    }
    void endUpdate() {
        updatingPath_.clear();
        updatingFile_ = nullptr;
    }
    NautilusOperationHandle* waitForAnswer(const std::string& path, NautilusInfoProvider* provider, NautilusFileInfo* file,
                                           GClosure* complete);
    void cancel(NautilusOperationHandle* handle);
    // Ends every open update without invoking it (the module is going away).
    void abandonAll();
    std::size_t openUpdates() const;

private:
    struct Update;
    void apply(NautilusFileInfo* file, const std::string& identifier);
    void completeOpen(const std::string& path, const std::optional<std::string>& identifier);
    void complete(Update* update, const std::optional<std::string>& identifier);

    std::set<URL> folders_;
    std::vector<std::string> folderPaths_;  // decoded, for the check made for every item
    std::optional<URL> targeted_;
    std::vector<URL> selected_;
    std::map<std::string, std::string> labels_;   // identifier → label
    // By path; hashed, as a folder's thousands of paths share long beginnings.
    std::unordered_map<std::string, std::string> shown_;  // path → identifier applied last
    std::unordered_map<std::string, std::string> fresh_;  // path → identifier not yet asked for
    std::unordered_map<std::string, std::vector<Update*>> open_;
    std::unordered_set<Update*> handles_;  // every update in `open_`, so a cancel finds its own at once
    std::string updatingPath_;
    NautilusFileInfo* updatingFile_ = nullptr;
};

}  // namespace tesseloverlay::nautilus
