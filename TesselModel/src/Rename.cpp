/*
 * Represents a file's move from one path to another, with its JSON form and hash; the public
 * constructor asserts that the two paths differ.
 */
#include "tesselmodel/Rename.h"

#include "CodingSupport.h"

#include <fundix/Assert.h>

namespace tessel {

Rename::Rename(fundix::FilePath from, fundix::FilePath to) : from_(std::move(from)), to_(std::move(to)) {
    FUNDIX_ASSERT(from_ != to_, "");
}

void encodeJson(fundix::Encoder& e, const Rename& rename) {
    detail::beginObject(e, 2);
    e.encode("from", rename.from());
    e.encode("to", rename.to());
}

Rename decodeJson(const fundix::Decoder& d, fundix::Tag<Rename>) {
    auto from = d.decode<fundix::FilePath>("from");
    auto to = d.decode<fundix::FilePath>("to");
    // Bypasses that assertion, so a decoded Rename may hold two equal paths.
    return Rename(Rename::Unchecked{}, std::move(from), std::move(to));
}

}  // namespace tessel

std::size_t std::hash<tessel::Rename>::operator()(const tessel::Rename& r) const {
    std::size_t h = std::hash<fundix::FilePath>{}(r.from());
    // Depends on direction: a to b and b to a normally hash differently, and equal paths don't
    // simply cancel out.
    return h ^ (std::hash<fundix::FilePath>{}(r.to()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}
