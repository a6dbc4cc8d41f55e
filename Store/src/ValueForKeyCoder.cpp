/*
 * Looks up a key in encoded JSON and passes what it finds to the setter.
 */
#include "store/ValueForKeyCoder.h"

namespace store {

std::string CodingError::description() const {
    switch (kind) {
        case Kind::singleValueContainer: return "singleValueContainer(forKey: " + key + ")";
        case Kind::nestedContainerRequested: return "nestedContainerRequested";
        case Kind::superEncoderRequested: return "superEncoderRequested";
    }
    return "singleValueContainer(forKey: " + key + ")";
}

void ValueForKeyCoder::lookUp(const fundix::Json& encoded) const {
    // Null arrives as nullopt, which differs from a missing key: for that, the setter isn't
    // called.
    auto hand = [this](const fundix::Json& v) { setter(v.is_null() ? std::nullopt : std::optional<fundix::Json>(v)); };
    if (encoded.is_object()) {
        // Members in the order the value wrote them; the match is exact (case-sensitive).
        for (const auto& [name, value] : encoded.items())
            if (name == key) return hand(value);
        return;
    }
    // A scalar or an array has no members, so "self" is the only key it can answer.
    if (key != "self") {
        CodingError error;
        error.key = key;
        throw error;
    }
    if (encoded.is_array()) {
        // An array gives its elements singly: [1, 2] calls the setter twice unless it throws.
        for (const auto& element : encoded) hand(element);
        return;
    }
    hand(encoded);
}

}  // namespace store
