#pragma once
// What the extension changes in the file manager, and what it reads from it. The module implements
// it on the file manager's objects; tests record the calls.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tesseloverlay/URL.h"

namespace tesseloverlay {

class FinderSyncController {
public:
    virtual ~FinderSyncController() = default;

    // The monitored folders.
    virtual std::set<URL> directoryURLs() const = 0;
    virtual void setDirectoryURLs(const std::set<URL>& urls) = 0;
    // Registers a badge: the image file, the label shown in the list view, its identifier.
    virtual void setBadgeImage(const std::string& imagePath, const std::string& label, const std::string& identifier) = 0;
    // "" removes the item's badge.
    virtual void setBadgeIdentifier(const std::string& identifier, const URL& url) = 0;
    // The folder a menu is asked for, and the items selected in it.
    virtual std::optional<URL> targetedURL() const = 0;
    virtual std::vector<URL> selectedItemURLs() const = 0;

    // A badge request for `url` could not be sent: the item will get no answer.
    virtual void badgeRequestDropped(const URL& url) { (void)url; }
    // The host stopped answering: no badge request still open will be answered.
    virtual void hostSilent() {}
};

// Whether `item` lies beneath `folder` (strictly), comparing decoded path components.
bool isDescendant(const URL& item, const URL& folder);
// The same for decoded absolute paths.
bool isDescendantPath(std::string_view item, std::string_view folder);
// Whether `item` is one of `folders` or lies beneath one of them.
bool isInsideAny(const URL& item, const std::set<URL>& folders);

// An absolute file URL with "." and ".." resolved and no trailing slash; none for any other URL.
std::optional<URL> normalizedFolderURL(const URL& url);

}  // namespace tesseloverlay
