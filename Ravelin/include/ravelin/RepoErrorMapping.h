#pragma once
// Failures of libgit2 seen as the repository error that the rest of the system understands.

#include <tesselmodel/RepoError.h>

#include "ravelin/Git.h"

namespace ravelin {

// Never fails. The underlying error of a library error is the error it wraps when it has one, else
// the library's own message; the text tests ignore letter case. A code the mapping does not know is
// reported through the assertion hook and carried whole in `error(underlyingError:)`.
tessel::RepoError repoError(const GitLibraryError& error);

}  // namespace ravelin
