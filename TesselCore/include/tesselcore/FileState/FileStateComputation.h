#pragma once
// The state of one file decided from its record and the file-state caches alone: what changed on the
// local side (the document on disk against `head`), on the remote side (`head` against `origin`), and
// whether the two conflict; or the one input that is still missing. Never reads a document, runs a
// diff or blocks; nothing is written.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <fundix/Box.h>
#include <fundix/Error.h>
#include <tesselmodel/ApplicationLocator.h>
#include <tesselmodel/File.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/FileStateModel.h>
#include <tesselmodel/ResolvedFileRevision.h>
#include <tesselmodel/Result.h>

namespace tesselcore {

// An input the computation lacks; the reducer loads it and computes again. An error of the family
// with the platform's defaults (the case's number as code, no text or equality of its own: carried,
// it compares as the platform's error object); it has no coding.
class GenFileStateError final : public fundix::ErrorBase {
public:
    // The outcome of the diff from a repository revision to a revision is missing (or is to be asked
    // for again).
    struct diffNeeded {
        tessel::RepoFilePtr from;
        tessel::ResolvedFileRevision to;
    };
    // The file information of a revision (always a local one) is missing.
    struct fileInfoNeeded {
        tessel::ResolvedFileRevision revision;
    };

    GenFileStateError(diffNeeded missing) : value(std::move(missing)) {}      // NOLINT: the cases read as values
    GenFileStateError(fileInfoNeeded missing) : value(std::move(missing)) {}  // NOLINT

    std::variant<diffNeeded, fileInfoNeeded> value;

    std::string description() const override;
    std::int64_t code() const override { return static_cast<std::int64_t>(value.index()); }
    fundix::Json userInfo() const override { return fundix::Json::object(); }
    bool equals(const fundix::ErrorBase& other) const override;
    std::shared_ptr<const fundix::ErrorBase> clone() const override;
    [[noreturn]] void raise() const override;
    friend bool operator==(const GenFileStateError&, const GenFileStateError&) = delete;
};

using FileStateResult = tessel::Result<tessel::FileState, tessel::FileStateError>;
using FileInfoResult = tessel::Result<tessel::FileInfo, tessel::FileInfoError>;

struct GenFileStateOutcome {
    // A decided state (or error state) of the file, or the missing input.
    tessel::Result<FileStateResult, GenFileStateError> result;
    // The diff key of a cached version mismatch that this run looked into (by asking the locator);
    // the reducer remembers it so that the same failure is never retried again.
    std::optional<tessel::DiffStateCacheKey> versionMismatchChecked;
    // A document on disk with no revision of its own that holds exactly the revision the remote keeps
    // at its path (a download that ended before its record was written, a project added over its own
    // documents): it is that revision, downloaded, and is to be recorded so.
    std::optional<fundix::LocalFilePtr> holdsOrigin;
};

// What the computation asks of the world: the cache clock and the installed applications.
struct FileStateEnvironment {
    std::function<double()> now;                                // seconds since 2001; default: the system clock
    std::shared_ptr<const tessel::ApplicationLocator> locator;  // default: the process-wide locator

    double currentTime() const;
    std::shared_ptr<const tessel::ApplicationLocator> applications() const;
};

// `fileInfo`: a file-information result handed in by the caller (a load that has just failed);
// successes otherwise come from the model's cache.
GenFileStateOutcome genFileState(const tessel::FileStateModel& model, const fundix::Box<tessel::_File>& file,
                                 const std::optional<FileInfoResult>& fileInfo, const FileStateEnvironment& environment = {});

}  // namespace tesselcore
