#include "tesselmodel/FileStateModel.h"

#include "CodingSupport.h"

namespace tessel {
namespace {
using StateCachesKey = FileStateModel::CodingKeys;
using fundix::stringValue;
}  // namespace

ReducedFileState reduced(const FileStateLoadable& state) {
    if (state.isLoading()) return ReducedFileState::processing;
    if (const auto* value = state.result()->value()) return value->reduced();
    return ReducedFileState::problem;
}

void encodeJson(fundix::Encoder& e, const FileStateModel& model) {
    detail::beginObject(e, 3);
    e.encode(stringValue(StateCachesKey::diffStateCache), model.diffStateCache);
    e.encode(stringValue(StateCachesKey::conflictStateCache), model.conflictStateCache);
    e.encode(stringValue(StateCachesKey::fileInfoCache), model.fileInfoCache);
}

FileStateModel decodeJson(const fundix::Decoder& d, fundix::Tag<FileStateModel>) {
    FileStateModel m;
    m.diffStateCache = d.decode<decltype(m.diffStateCache)>(stringValue(StateCachesKey::diffStateCache));
    m.conflictStateCache = d.decode<decltype(m.conflictStateCache)>(stringValue(StateCachesKey::conflictStateCache));
    m.fileInfoCache = d.decode<decltype(m.fileInfoCache)>(stringValue(StateCachesKey::fileInfoCache));
    return m;
}

}  // namespace tessel
