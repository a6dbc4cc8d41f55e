/*
 * Escapes percent as well as colon, so distinct components stay distinct: "a:b" gives "a%3Ab",
 * while "a%3Ab" gives "a%253Ab".
 */
#include "marbrel/DiffManager/CacheKeyText.h"

namespace marbrel {

std::string escapeKeyComponent(std::string_view component) {
    std::string out;
    out.reserve(component.size());
    for (char c : component) {
        if (c == '%') out += "%25";
        else if (c == ':') out += "%3A";
        else out += c;
    }
    return out;
}

}  // namespace marbrel
