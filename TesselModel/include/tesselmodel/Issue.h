#pragma once
// A reference to an item of an issue tracker.

#include <optional>
#include <string>

#include <fundix/Coding.h>
#include <fundix/URL.h>

namespace tessel {

struct Issue {
    struct Links {
        std::optional<fundix::URL> jira;
        friend bool operator==(const Links&, const Links&) = default;
    };

    std::string key;
    std::optional<Links> links;

    friend bool operator==(const Issue&, const Issue&) = default;
};

void encodeJson(fundix::Encoder& e, const Issue::Links& links);
Issue::Links decodeJson(const fundix::Decoder& d, fundix::Tag<Issue::Links>);
void encodeJson(fundix::Encoder& e, const Issue& issue);
Issue decodeJson(const fundix::Decoder& d, fundix::Tag<Issue>);

}  // namespace tessel
