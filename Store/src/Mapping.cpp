/*
 * Stops with a fatal error that names the publisher and how to give it a first value.
 */
#include "store/Mapping.h"

#include <fundix/Assert.h>

namespace store::detail {

void missingInitialValue(const std::string& publisher) {
    fundix::fatalError("Publisher " + publisher + " should publish an initial value. Use publisher.withDefault(value) to provide it.",
                       "Store/Mapping", __LINE__);
}

}  // namespace store::detail
