#include "tesselmodel/Issue.h"

#include "CodingSupport.h"

namespace tessel {

void encodeJson(fundix::Encoder& e, const Issue::Links& links) {
    detail::beginObject(e, 1);
    e.encodeIfPresent("jira", links.jira);
}
Issue::Links decodeJson(const fundix::Decoder& d, fundix::Tag<Issue::Links>) {
    d.requireObject();
    return {d.decodeIfPresent<fundix::URL>("jira")};
}

void encodeJson(fundix::Encoder& e, const Issue& issue) {
    detail::beginObject(e, 2);
    e.encode("key", issue.key);
    e.encodeIfPresent("links", issue.links);
}
Issue decodeJson(const fundix::Decoder& d, fundix::Tag<Issue>) {
    Issue i;
    i.key = d.decode<std::string>("key");
    i.links = d.decodeIfPresent<Issue::Links>("links");
    return i;
}

}  // namespace tessel
