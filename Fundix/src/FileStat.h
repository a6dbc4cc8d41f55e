#pragma once
// The status of the item at a file URL, following symbolic links, with the failures every local-file
// value reports the same way: not a file URL, nothing there, or the system's error.

#include <sys/stat.h>

#include <string>

#include "fundix/URL.h"

namespace fundix {

struct FileStat {
    std::string path;  // the spelling the disk holds
    struct stat st;
};

FileStat statFileURL(const URL& url);

}  // namespace fundix
