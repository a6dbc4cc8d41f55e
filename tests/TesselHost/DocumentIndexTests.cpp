// The badge index the clients' service answers from: a document of an active branch gets the
// reduced state and the badge of its file state, whether that state is known, still loading or
// could not be worked out.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include <tesselmodel/File.h>
#include <tesselmodel/FileStateModel.h>

#include "ClientIndex.h"

namespace document_index_tests {

using namespace tessel;
using tesselhost::clients::DocumentIndex;
using tesselhost::clients::FileSnapshot;
using tesselhost::clients::ProjectFolder;
using tesseloverlay::Badge;

// Puts four files through one index and reads each back in two ways, by file id and by absolute
// path; both must give the same badge.
TEST(DocumentIndex, EveryDocumentHasTheBadgeOfItsReducedState) {
    struct Case {
        const char* name;
        std::optional<FileStateLoadable> state;
        // No value means that no reduced state is expected: New.sketch has neither state nor
        // reduced state, yet must show the same badge as a loading file.
        std::optional<ReducedFileState> reduced;
        Badge badge;
    } cases[] = {
        {"Loading.sketch", FileStateLoadable::loading(), ReducedFileState::processing, Badge::processing},
        {"Failed.sketch", FileStateLoadable::failure(FileStateError::diff(DiffError::broken())), ReducedFileState::problem, Badge::broken},
        {"Known.sketch", FileStateLoadable::success(FileState()), ReducedFileState::ok, Badge::ok},
        {"New.sketch", std::nullopt, std::nullopt, Badge::processing},
    };
    const BranchId branch("B");
    DocumentIndex index;
    std::set<std::string> changed;
    // The files below belong to branch B, which this call ties to its folder, so it comes before
    // update().
    index.setProjects({ProjectFolder{ProjectId("P"), RemoteProjectId("R"), "demo", "/home/ann/demo", branch, "main", {"main"}}}, true, changed);

    std::map<FileId, FileSnapshot> files;
    std::set<FileId> ids;
    for (const auto& c : cases) {
        FileId id(c.name);
        // The case name is both the id and the relative path: Known.sketch is looked up later by
        // that id and as /home/ann/demo/Known.sketch.
        auto file = makeFile(NewFile{id, branch, fundix::LocalFileRef::pathOnly(fundix::FilePath(c.name)), {}, {}});
        files[id] = FileSnapshot{file, c.state};
        ids.insert(id);
    }
    // The index fetches snapshots through the callback; at() throws if it asks for an id that was
    // not prepared.
    index.update(ids, [&](const FileId& id) { return files.at(id); }, changed);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* entry = index.document(FileId(c.name));
        // A missing entry ends the test here, before the pointer is read.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->state, c.reduced);
        EXPECT_EQ(entry->badge, c.badge);
        EXPECT_EQ(index.item("/home/ann/demo/" + std::string(c.name)).badge, c.badge);
    }
    EXPECT_TRUE(index.document(FileId("Failed.sketch"))->error);
}

}  // namespace document_index_tests
