#pragma once
// A reference to an item of an issue tracker. It has no equality: a commit is compared by its hash
// and remote id, never by the issues it names.

#include <optional>
#include <string>

#include <fundix/Coding.h>
#include <fundix/URL.h>

namespace tessel {

struct Issue {
    struct Links {
        std::optional<fundix::URL> jira;
    };

    std::string key;
    std::optional<Links> links;
};

void encodeJson(fundix::Encoder& e, const Issue::Links& links);
Issue::Links decodeJson(const fundix::Decoder& d, fundix::Tag<Issue::Links>);
void encodeJson(fundix::Encoder& e, const Issue& issue);
Issue decodeJson(const fundix::Decoder& d, fundix::Tag<Issue>);

}  // namespace tessel
