#pragma once
// A history that offers no revision to answer with. Part of the public vocabulary of the repository
// service, for callers that look for revisions themselves; the latest-revision search reports its own
// failures as `RepoError` values.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <fundix/Error.h>

namespace ravelin {

class RevisionsError final : public fundix::ErrorImpl<RevisionsError> {
public:
    enum class Kind { noRevisions };

    static RevisionsError noRevisions() { return RevisionsError(Kind::noRevisions); }

    Kind kind() const { return kind_; }
    std::string description() const override { return "noRevisions"; }
    std::string domain() const override { return "Ravelin.RevisionsError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const RevisionsError&, const RevisionsError&) = default;

private:
    explicit RevisionsError(Kind kind) : kind_(kind) {}
    Kind kind_;
};

}  // namespace ravelin

template <>
struct std::hash<ravelin::RevisionsError> {
    std::size_t operator()(const ravelin::RevisionsError& e) const { return static_cast<std::size_t>(e.kind()); }
};
