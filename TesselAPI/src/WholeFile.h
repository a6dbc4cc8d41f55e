#pragma once
#include <string>

#include <fundix/URL.h>

namespace tesselapi::detail {

// The whole file as it is now. Only a regular file reads: a folder in its place fails like a missing
// file (with the system's error) rather than reading as empty.
std::string readWholeFile(const fundix::URL& file);

}  // namespace tesselapi::detail
