#pragma once
// The diff services' own errors, and the mapping of any of their failures to the `DiffError` that the
// state core shows to the user.

#include <string>

#include <fundix/Error.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/FileInfo.h>

namespace marbrel {

class DiffManagerError final : public fundix::ErrorImpl<DiffManagerError> {
public:
    enum class Kind {
        notCached,            // a cache has no entry: compute the value
        sameRevisions,        // the revisions to compare match
        diffRevisionsNotSet,  // a merge of a diff that lacks its revisions
    };
    DiffManagerError(Kind kind) : kind_(kind) {}  // NOLINT: the cases read as values
    static DiffManagerError notCached() { return Kind::notCached; }
    static DiffManagerError sameRevisions() { return Kind::sameRevisions; }
    static DiffManagerError diffRevisionsNotSet() { return Kind::diffRevisionsNotSet; }

    Kind kind() const { return kind_; }
    std::string description() const override;
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const DiffManagerError&, const DiffManagerError&) = default;

private:
    Kind kind_;
};

// A document whose layers carry duplicated identifiers, on the local or the remote side.
class LocalDuplicateLayersError final : public fundix::ErrorImpl<LocalDuplicateLayersError> {
public:
    explicit LocalDuplicateLayersError(tessel::FileInfo info) : info_(std::move(info)) {}
    const tessel::FileInfo& info() const { return info_; }
    std::string description() const override;
    friend bool operator==(const LocalDuplicateLayersError&, const LocalDuplicateLayersError&) = default;

private:
    tessel::FileInfo info_;
};

class RemoteDuplicateLayersError final : public fundix::ErrorImpl<RemoteDuplicateLayersError> {
public:
    explicit RemoteDuplicateLayersError(tessel::FileInfo info) : info(std::move(info)) {}
    tessel::FileInfo info;
    std::string description() const override;
    friend bool operator==(const RemoteDuplicateLayersError&, const RemoteDuplicateLayersError&) = default;
};

// A service that the host's context was expected to supply and did not (the repository manager for a
// revision read from the repository). A configuration fault, reported as the failure of the operation.
class MissingContextServiceError final : public fundix::ErrorImpl<MissingContextServiceError> {
public:
    explicit MissingContextServiceError(std::string service) : service_(std::move(service)) {}
    const std::string& service() const { return service_; }
    std::string description() const override;
    friend bool operator==(const MissingContextServiceError&, const MissingContextServiceError&) = default;

private:
    std::string service_;
};

// Any failure as a `DiffError`: a failure that stands for exactly one error is mapped by its kind (a
// missing tool of the needed format → versionMismatch, a missing file → fileDoesNotExist, unreadable
// documents → broken or duplicatedLayers); anything else, and a failure of several errors taken
// whole, is `other`.
tessel::DiffError diffError(const fundix::Error& error);

}  // namespace marbrel
