#pragma once
// Ghost files: the placeholder that stands in a project folder where a document of the repository
// is not on the disk. It lies in the document's folder, is named after the document ("App.beta.sketch"
// gives "App_beta.ghostsketch") and holds the document's file id as UTF-8 text and nothing else.
//
// Ghost files are read back as outside input. Every place is reached below the project folder
// without following a symbolic link; a link at the place or on the way is refused, never written
// through; only a regular file with the ghost extension is ever removed.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fundix/Error.h>
#include <fundix/FileBookmark.h>
#include <fundix/FilePath.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <tesselmodel/Identifier.h>

namespace tesselcore {

inline constexpr std::string_view ghostExtension = "ghostsketch";
// A one-byte file of this name is a marker that the ghost-file jobs never remove.
inline constexpr std::string_view ghostMarkerName = "tesselfile.ghostsketch";
// The extended attribute a downloaded file may carry; a written ghost file never keeps it.
inline constexpr std::string_view quarantineAttribute = "com.apple.quarantine";

// Whether the URL names a ghost file by its extension (exact case). Reads nothing.
bool isGhostURL(const fundix::URL& url);
// Whether the URL names a ghost file and a regular file is there; a symbolic link is not followed.
bool isGhostFile(const fundix::URL& url);

// The ghost file's path relative to the project folder, for a document's relative path. Throws
// `PathEscapesFolderError` for a path that leaves the folder ("..", absolute, ".git").
fundix::FilePath ghostRelativePath(const fundix::FilePath& documentPath);

// Removes the item at `url` only when it is a ghost file below `projectFolder`, reached without
// following a link (the one containment step), and removes it through the folder so reached; anything
// else stays and is logged. True when a ghost file was removed; failures of the removal are logged too.
bool removeGhostFileWithin(const fundix::URL& url, const fundix::URL& projectFolder, std::string_view why);

// Why a check of a ghost file made no new one.
class GhostFileValidationError final : public fundix::ErrorImpl<GhostFileValidationError> {
public:
    enum class Case { missing, valid };
    static GhostFileValidationError missing() { return GhostFileValidationError(Case::missing); }
    static GhostFileValidationError valid() { return GhostFileValidationError(Case::valid); }
    Case value() const { return case_; }
    std::string description() const override;
    std::string domain() const override { return "TesselCore.GhostFileValidationError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(case_); }
    friend bool operator==(const GhostFileValidationError&, const GhostFileValidationError&) = default;

private:
    explicit GhostFileValidationError(Case c) : case_(c) {}
    Case case_;
};

}  // namespace tesselcore

// Hashes as its case, so equal errors hash alike.
template <>
struct std::hash<tesselcore::GhostFileValidationError> {
    std::size_t operator()(const tesselcore::GhostFileValidationError& e) const noexcept {
        return std::hash<int>{}(static_cast<int>(e.value()));
    }
};

namespace tesselcore {

// The bookmark and the URL of a ghost file.
using GhostFileResult = std::pair<fundix::FileBookmark, fundix::URL>;

// Writes (or reuses) the ghost file of one document.
class MakeGhostFileOperation final : public fundix::ResultOperation<GhostFileResult> {
public:
    MakeGhostFileOperation(fundix::URL projectURL, tessel::FileId fileId, fundix::FilePath filePath);

    // The place of a document's ghost file in the project folder; reads nothing. Throws
    // `PathEscapesFolderError` for a document path that leaves the folder.
    static fundix::URL ghostFileURL(const fundix::FilePath& documentPath, const fundix::URL& projectURL);

    struct Made {
        fundix::FileBookmark bookmark;
        fundix::URL url;
        bool wrote = false;  // false: a correct ghost file was there and was reused untouched
    };
    // Reuses a ghost file that holds exactly the id, else writes it (creating missing folders) and
    // drops the quarantine attribute. Fails for a place outside the project folder or behind a link,
    // a link or other non-file at the place, and with the write's error (a folder at the place).
    static Made makeGhostFile(const tessel::FileId& fileId, const fundix::FilePath& filePath, const fundix::URL& projectURL);
    // Undoes a make: removes the ghost file only when the make wrote it and it is still that file (a
    // reused one may be another document's at a shared place).
    static void undoMake(const Made& made);

    const fundix::URL projectURL;
    const tessel::FileId fileId;
    const fundix::FilePath filePath;

    // Test seam: runs after the ghost file is in place and before the cancellation is read.
    std::function<void()> onPlacedForTesting;

protected:
    GhostFileResult executeSync() override;
};

// Checks the ghost file found through a bookmark, and writes it anew at its expected place when it
// moved, was renamed or holds something else. Fails with `valid` when nothing needed doing and with
// `missing` when the bookmark no longer finds it.
class ValidateGhostFileOperation final : public fundix::ResultOperation<GhostFileResult> {
public:
    ValidateGhostFileOperation(fundix::FileBookmark bookmark, fundix::URL projectURL, tessel::FileId fileId,
                               fundix::FilePath filePath);

    const fundix::FileBookmark bookmark;
    const fundix::URL projectURL;
    const tessel::FileId fileId;
    const fundix::FilePath filePath;

protected:
    GhostFileResult executeSync() override;
};

}  // namespace tesselcore
