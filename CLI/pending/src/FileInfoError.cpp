#include "tesselmodel/FileInfoError.h"

namespace tessel {

std::string FileInfoError::rawValue() const {
    switch (kind_) {
    case Kind::oldSketchFormat: return "oldSketchFormat";
    case Kind::versionMismatch: return "versionMismatch";
    case Kind::duplicatedLayers: return "duplicatedLayers";
    case Kind::broken: return "broken";
    case Kind::fileContentNotReadable: return "fileContentNotReadable";
    case Kind::other: return "other";
    }
    return "other";
}

}  // namespace tessel
