/*
 * Helps to code results that hold errors of arbitrary types: it writes an error in its own JSON
 * form or as a bridged PlatformError, and names a type that cannot be decoded.
 */
#include "tesselmodel/Result.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tessel::detail {

std::string unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as deleter. On failure the
    // mangled name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    // Cut the namespaces of the outermost name only, not those of template arguments.
    std::size_t depth = 0, cut = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '<') ++depth;
        if (c == '>' && depth > 0) --depth;
        // For "tessel::Result<std::string>" the cut lands at 8, giving "Result<std::string>"; the
        // inner "::" is at depth 1 and is skipped.
        if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') cut = i + 2;
    }
    return name.substr(cut);
}

void throwUnsupportedErrorType(const fundix::Decoder& d, const std::type_info& type) {
    d.throwDataCorrupted("Unsupported Error type for decoding: " + unqualifiedTypeName(type));
}

void encodeAnyError(fundix::Encoder& e, const fundix::Error& error) {
    std::optional<fundix::Json> own;
    try {
        // An exception here counts as having no own form.
        own = error.base().json();
    } catch (...) {
        own.reset();
    }
    if (own)
        e.encode(*own);
    else
        e.encode(fundix::PlatformError::from(error));
}

}  // namespace tessel::detail
