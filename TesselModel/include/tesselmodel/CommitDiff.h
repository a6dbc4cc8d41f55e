#pragma once
// The web service's diff jobs between two commits: the job's state, the two commits and one entry per
// changed design document with its change summary.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Box.h>
#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Date.h>
#include <fundix/Error.h>
#include <fundix/FilePath.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>

#include "tesselmodel/DocumentDiff.h"
#include "tesselmodel/PendingRecords.h"
#include "tesselmodel/Summary.h"

namespace tessel {

enum class DiffStatus { new_, queued, processing, ready, error, rejected, diffEmpty, diffNotGenerated };

std::string_view rawValue(DiffStatus status);
// Exact texts only; none for any other.
std::optional<DiffStatus> diffStatusFromRawValue(std::string_view text);
// Read only: a text outside the eight reads as `error`; anything but a text fails.
DiffStatus decodeJson(const fundix::Decoder& d, fundix::Tag<DiffStatus>);

enum class CommitDesignStatus { deleted, renamed, added, modified };  // "D", "R", "A", "M"

std::string_view rawValue(CommitDesignStatus status);
std::optional<CommitDesignStatus> commitDesignStatusFromRawValue(std::string_view text);
void encodeJson(fundix::Encoder& e, CommitDesignStatus status);
CommitDesignStatus decodeJson(const fundix::Decoder& d, fundix::Tag<CommitDesignStatus>);

// One changed design document of a diff job. A design is its id.
struct CommitDiffDesign {
    std::string id;
    CommitDesignStatus status;
    std::string name;
    fundix::FilePath path;
    std::optional<std::string> oldName;
    std::optional<fundix::FilePath> oldPath;
    std::optional<SummaryInfo> summary;
    std::optional<FileFormatMigrationInDiff> fileFormatMigrated;

    friend bool operator==(const CommitDiffDesign& a, const CommitDiffDesign& b) { return a.id == b.id; }
};

void encodeJson(fundix::Encoder& e, const CommitDiffDesign& design);
CommitDiffDesign decodeJson(const fundix::Decoder& d, fundix::Tag<CommitDiffDesign>);

struct DiffCommitParent {
    fundix::SHA hash;
};

void encodeJson(fundix::Encoder& e, const DiffCommitParent& parent);
DiffCommitParent decodeJson(const fundix::Decoder& d, fundix::Tag<DiffCommitParent>);

// The issue's preferred link: its tracker link.
inline std::optional<fundix::URL> preffered(const Issue::Links& links) { return links.jira; }

struct DiffCommit {
    fundix::SHA hash;
    std::string date;
    std::string message;
    Author author;
    std::optional<std::vector<Issue>> issues;
    std::optional<std::vector<DiffCommitParent>> parents;

    // `date` read by four formats in turn: with milliseconds and a zone, with whole seconds and a
    // zone, ISO 8601 with fractional seconds, plain ISO 8601. An unreadable date is reported to the
    // assertion hook and gives none.
    std::optional<fundix::Date> commitDate() const;
};

void encodeJson(fundix::Encoder& e, const DiffCommit& commit);
DiffCommit decodeJson(const fundix::Decoder& d, fundix::Tag<DiffCommit>);

// The diff job. Read from the service's answer only; `error` is never coded.
struct _DiffResponse {
    // The JSON keys, in field order (`error` has none).
    enum class CodingKeys { repository, a, b, createdAt, updatedAt, status, storagePrefix, designs, id, aCommit, bCommit };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::texts("repository", "a", "b", "createdAt", "updatedAt", "status", "storagePrefix", "designs", "id",
                             "aCommit", "bCommit");
    }

    std::string repository;
    std::optional<fundix::SHA> a;
    fundix::SHA b;
    std::string createdAt;
    std::string updatedAt;
    DiffStatus status;
    std::string storagePrefix;
    std::vector<CommitDiffDesign> designs;
    std::string id;
    std::optional<DiffCommit> aCommit;
    std::optional<DiffCommit> bCommit;
    std::optional<fundix::Error> error;
};

_DiffResponse decodeJson(const fundix::Decoder& d, fundix::Tag<_DiffResponse>);

using DiffResponse = fundix::Box<_DiffResponse>;

DiffResponse makeDiffResponse(_DiffResponse response);

}  // namespace tessel

template <>
struct std::hash<tessel::CommitDiffDesign> {
    std::size_t operator()(const tessel::CommitDiffDesign& d) const { return std::hash<std::string>{}(d.id); }
};
