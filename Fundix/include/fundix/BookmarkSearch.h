#pragma once
// The search for bookmarked items that left their recorded places, shared by many bookmarks: a scan
// that finds a thousand documents saved anew (each a new file under the old name) reads the folders
// around them once, not once per document.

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
    // search object and its listing kept; every bookmark walks the kept listings in its own order and
    // within its own limits, and every item found is checked on disk as it is now. Items that arrive
    // in a folder after it was read are not seen.
    FileBookmark::Resolved resolve(const FileBookmark& bookmark);

    struct Listing;

private:
    // The kept listing of a folder, read when a walk first goes through it.
    Listing& listing(const std::string& folder);

    FileBookmark::SearchLimits limits_;
    std::unordered_map<std::string, std::unique_ptr<Listing>> listings_;
};

}  // namespace fundix
