/*
 * Writes merge change set arguments as a JSON object and reads them back. Both directions take
 * their keys from ArgsKey, so a field added to one must be added to the other under the same key.
 */
#include "ravelin/MergeChangeSetArgs.h"

namespace ravelin {
namespace {
using ArgsKey = MergeChangeSetArgsKey;
using fundix::stringValue;
}  // namespace

void encodeJson(fundix::Encoder& e, const MergeChangeSetArgs& args) {
    e.makeObject();
    e.encode(stringValue(ArgsKey::source), args.source);
    e.encode(stringValue(ArgsKey::target), args.target);
    e.encode(stringValue(ArgsKey::filter), args.filter);
    // The file map goes through a nested encoder as a flat map, which decodeJson must read the
    // same way.
    fundix::Encoder files = e.nested(stringValue(ArgsKey::targetFiles));
    fundix::encodeFlatMap(files, args.targetFiles);
}

MergeChangeSetArgs decodeJson(const fundix::Decoder& d, fundix::Tag<MergeChangeSetArgs>) {
    auto source = d.decode<tessel::CommitLink>(stringValue(ArgsKey::source));
    auto target = d.decode<tessel::CommitLink>(stringValue(ArgsKey::target));
    auto filter = d.decode<tessel::FilePathFilter>(stringValue(ArgsKey::filter));
    auto files =
        fundix::decodeFlatMap<std::map<fundix::FilePath, tessel::FileId>>(d.nested(stringValue(ArgsKey::targetFiles)));
    return MergeChangeSetArgs{std::move(source), std::move(target), std::move(filter), std::move(files)};
}

}  // namespace ravelin
