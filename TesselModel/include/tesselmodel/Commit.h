#pragma once
// One Git commit of a project's repository, as every layer above the repository sees it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Coding.h>
#include <fundix/Date.h>
#include <fundix/SHA.h>

#include "tesselmodel/FilePointers.h"
#include "tesselmodel/Issue.h"

namespace tessel {

struct Commit {
    fundix::SHA hash;
    std::vector<fundix::SHA> parents;
    std::string message;  // without the trailer block
    Author author;
    fundix::Date date;
    std::optional<std::vector<Issue>> issues;
    std::optional<std::vector<std::string>> trailers;  // "key: value" each
    std::optional<std::string> remoteId;

    // Arguments in the order of the record's constructor; a commit made here has an empty (present)
    // `remoteId` unless one is given.
    static Commit make(fundix::SHA revision, std::string message, std::vector<fundix::SHA> parents, Author author,
                       fundix::Date date, std::optional<std::vector<Issue>> issues = std::nullopt,
                       std::optional<std::vector<std::string>> trailers = std::nullopt,
                       std::optional<std::string> remoteId = std::string());
    static const Commit& empty();

    // The first line of the message.
    std::string summary() const;

    // By hash and remote id alone.
    friend bool operator==(const Commit& a, const Commit& b) { return a.hash == b.hash && a.remoteId == b.remoteId; }
};

// "remoteId" is always written, as null when absent.
void encodeJson(fundix::Encoder& e, const Commit& commit);
Commit decodeJson(const fundix::Decoder& d, fundix::Tag<Commit>);

}  // namespace tessel

template <>
struct std::hash<tessel::Commit> {
    std::size_t operator()(const tessel::Commit& c) const { return std::hash<fundix::SHA>{}(c.hash); }
};
