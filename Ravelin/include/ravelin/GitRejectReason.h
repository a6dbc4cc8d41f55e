#pragma once
// Why git refused to update one ref of a push, as it prints the reason in parentheses.

#include <optional>
#include <string_view>

namespace ravelin {

enum class GitRejectReason {
    nodelete,
    nonfastforward,
    already_exists,
    fetch_first,
    needs_force,
    reject_stale,
    reject_shallow,
    expecting_report,
    atomic_push_failed,
};

// The reason as git prints it, e.g. "non-fast-forward".
std::string_view rawValue(GitRejectReason reason);
// Exact, case-sensitive match of the whole text; none for any other reason.
std::optional<GitRejectReason> gitRejectReason(std::string_view text);

}  // namespace ravelin
