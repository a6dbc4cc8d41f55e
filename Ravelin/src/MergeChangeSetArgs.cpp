#include "ravelin/MergeChangeSetArgs.h"

#include <array>

namespace ravelin {
namespace {
constexpr std::array<std::string_view, 4> keyTexts{"source", "target", "filter", "targetFiles"};
}

std::string_view rawValue(MergeChangeSetArgsKey key) { return keyTexts[static_cast<std::size_t>(key)]; }

std::optional<MergeChangeSetArgsKey> mergeChangeSetArgsKey(std::string_view text) {
    for (std::size_t i = 0; i < keyTexts.size(); ++i)
        if (keyTexts[i] == text) return static_cast<MergeChangeSetArgsKey>(i);
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, const MergeChangeSetArgs& args) {
    e.makeObject();
    e.encode("source", args.source);
    e.encode("target", args.target);
    e.encode("filter", args.filter);
    fundix::Encoder files = e.nested("targetFiles");
    fundix::encodeFlatMap(files, args.targetFiles);
}

MergeChangeSetArgs decodeJson(const fundix::Decoder& d, fundix::Tag<MergeChangeSetArgs>) {
    auto source = d.decode<tessel::CommitLink>("source");
    auto target = d.decode<tessel::CommitLink>("target");
    auto filter = d.decode<tessel::FilePathFilter>("filter");
    auto files = fundix::decodeFlatMap<std::map<fundix::FilePath, tessel::FileId>>(d.nested("targetFiles"));
    return MergeChangeSetArgs{std::move(source), std::move(target), std::move(filter), std::move(files)};
}

}  // namespace ravelin
