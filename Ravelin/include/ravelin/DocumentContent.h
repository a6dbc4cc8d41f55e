#pragma once
// Whether a zipped document holds what a revision keeps at its path, answered from the repository's
// object ids: nothing is restored and no tool runs. A repository is opened once per revision and its
// tree shared by every such question about that revision (a project's documents at start-up ask one
// each), so the cost of one answer follows the document, not the project.

#include <fundix/FilePath.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>

namespace ravelin {

class RepoRequestService;

// True only when the archive's files are exactly the files that `revision` keeps in the folder at
// `path`: the same relative paths, the same bytes (compared by their blob ids), nothing more on either
// side; what file systems and archivers leave behind (`ArchiveFilter::sketchArchiveFiles`) counts on
// neither. False for any difference and for whatever this comparison does not decide: a link or an
// executable file, a folder entry with no file below it, a document kept as one file, an archive or
// revision that cannot be read.
bool archiveMatchesRevision(RepoRequestService& service, const fundix::FilePath& path, const fundix::SHA& revision,
                            const fundix::URL& archive);

}  // namespace ravelin
