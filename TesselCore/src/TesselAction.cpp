#include "tesselcore/TesselAction.h"

#include <fundix/PlatformError.h>
#include <store/ActionCoding.h>

namespace tesselcore {

void encodeJson(fundix::Encoder& e, const ReportedError& value) {
    auto own = value.error.base().json();
    if (!own)
        throw fundix::EncodingError(value.error.description(),
                                    "The error of type " + value.error.base().domain() + " has no JSON coding of its own.");
    e.encode(*own);
}

ReportedError decodeJson(const fundix::Decoder& d, fundix::Tag<ReportedError>) { return {d.decode<fundix::Error>()}; }

STORE_ACTION_DEFINE(TesselAction)

}  // namespace tesselcore
