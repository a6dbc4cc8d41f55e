/*
 * Converts push rejection reasons to their texts and back through one constant table, so both
 * directions stay in step.
 */
#include "ravelin/GitRejectReason.h"

#include <array>
#include <utility>

namespace ravelin {

namespace {
// Each value and each text appears once, so either column identifies its row. The array size is
// written out, so a new row needs the 9 raised too.
constexpr std::array<std::pair<GitRejectReason, std::string_view>, 9> kReasons{{
    {GitRejectReason::nodelete, "remote does not support deleting refs"},
    {GitRejectReason::nonfastforward, "non-fast-forward"},
    {GitRejectReason::already_exists, "already exists"},
    {GitRejectReason::fetch_first, "fetch first"},
    {GitRejectReason::needs_force, "needs force"},
    {GitRejectReason::reject_stale, "stale info"},
    {GitRejectReason::reject_shallow, "new shallow roots not allowed"},
    {GitRejectReason::expecting_report, "remote failed to report status"},
    {GitRejectReason::atomic_push_failed, "atomic push failed"},
}};
}  // namespace

std::string_view rawValue(GitRejectReason reason) {
    for (const auto& [value, text] : kReasons)
        if (value == reason) return text;
    // A value without a row gives an empty view.
    return {};
}

std::optional<GitRejectReason> gitRejectReason(std::string_view text) {
    for (const auto& [value, raw] : kReasons)
        if (raw == text) return value;
    return std::nullopt;
}

}  // namespace ravelin
