#pragma once
// The search for bookmarked items that left their recorded places, shared by many bookmarks: a scan
// that finds a thousand documents saved anew (each a new file under the old name) reads the folders
// around them once, not once per document.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "fundix/FileBookmark.h"

namespace fundix {

class BookmarkSearch {
public:
    explicit BookmarkSearch(FileBookmark::SearchLimits limits = {});
    ~BookmarkSearch();
    BookmarkSearch(const BookmarkSearch&) = delete;
    BookmarkSearch& operator=(const BookmarkSearch&) = delete;

    // What `FileBookmark::resolve` answers for the bookmark. Each folder is read from disk once per
    // search object and its listing kept; the bookmarks recorded in one folder share one walk of the
    // kept listings (the same entries in the same order, within the search's limits), each entry
    // looked at once while they come one after the other, and every item found is checked on disk
    // as it is now. Items that arrive in a folder after it was read are not seen.
    FileBookmark::Resolved resolve(const FileBookmark& bookmark);

    struct Listing;
    struct Walk;

private:
    // The kept listing of a folder, read when a walk first goes through it.
    Listing& listing(const std::string& folder);
    // Looks at the walk's next entry; false at the walk's end.
    bool advance(Walk& walk);

    FileBookmark::SearchLimits limits_;
    std::unordered_map<std::string, std::unique_ptr<Listing>> listings_;
    // The walk from the last bookmark's recorded folder.
    std::unique_ptr<Walk> walk_;
};

}  // namespace fundix
