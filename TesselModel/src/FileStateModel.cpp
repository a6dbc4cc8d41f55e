#include "tesselmodel/FileStateModel.h"

#include "CodingSupport.h"

namespace tessel {

ReducedFileState reduced(const FileStateLoadable& state) {
    if (state.isLoading()) return ReducedFileState::processing;
    if (const auto* value = state.result()->value()) return value->reduced();
    return ReducedFileState::problem;
}

void encodeJson(fundix::Encoder& e, const FileStateModel& model) {
    detail::beginObject(e, 3);
    e.encode("diffStateCache", model.diffStateCache);
    e.encode("conflictStateCache", model.conflictStateCache);
    e.encode("fileInfoCache", model.fileInfoCache);
}

FileStateModel decodeJson(const fundix::Decoder& d, fundix::Tag<FileStateModel>) {
    FileStateModel m;
    m.diffStateCache = d.decode<decltype(m.diffStateCache)>("diffStateCache");
    m.conflictStateCache = d.decode<decltype(m.conflictStateCache)>("conflictStateCache");
    m.fileInfoCache = d.decode<decltype(m.fileInfoCache)>("fileInfoCache");
    return m;
}

}  // namespace tessel
