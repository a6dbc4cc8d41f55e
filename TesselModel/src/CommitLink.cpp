/*
 * Holds a link to either a branch or a commit and converts it to and from a single JSON string.
 * Branch names are written with the heads prefix, which is how the decoder tells them from hashes.
 */
#include "tesselmodel/CommitLink.h"

namespace tessel {
namespace {
constexpr std::string_view kHeads = "refs/heads/";
}

const std::string* CommitLink::branch() const {
    auto* b = std::get_if<Branch>(&value_);
    return b ? &b->name : nullptr;
}

std::string CommitLink::refName() const { return branch() ? *branch() : commit()->rawValue; }

void encodeJson(fundix::Encoder& e, const CommitLink& link) {
    if (const auto* b = link.branch())
        e.encode(std::string(kHeads) + *b);
    else
        e.encode(*link.commit());
}

CommitLink decodeJson(const fundix::Decoder& d, fundix::Tag<CommitLink>) {
    auto text = d.decode<std::string>();
    // For "refs/heads/main" the prefix is found at 0 and its 11 characters are skipped, leaving
    // "main". Text without the prefix is taken as a hash.
    if (auto at = text.find(kHeads); at != std::string::npos) return CommitLink::targetCommit(text.substr(at + kHeads.size()));
    return CommitLink::sha(fundix::SHA(std::move(text)));
}

}  // namespace tessel

std::size_t std::hash<tessel::CommitLink>::operator()(const tessel::CommitLink& link) const {
    std::size_t h = link.caseIndex();
    std::size_t v = link.branch() ? std::hash<std::string>{}(*link.branch()) : std::hash<fundix::SHA>{}(*link.commit());
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}
