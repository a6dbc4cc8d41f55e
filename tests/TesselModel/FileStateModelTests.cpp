/*
 * Checks how FileStateModel is stored and how a loadable file state shrinks to a single
 * ReducedFileState. The stored sample goes through fromJson into a model, whose caches are then
 * looked up by decoded keys, and back through toJson, where the text must match the sample. Only
 * the three caches belong to the stored form; the tables of running loads and decided states live
 * in memory alone.
 */
#include <gtest/gtest.h>

#include <tesselmodel/FileStateModel.h>
#include <tesselmodel/TesselState.h>

#include "ModelTestSupport.h"

namespace file_state_model_tests {

using namespace tessel;
using modeltest::json;

// A stored application state as earlier versions wrote it: the diff outcomes as bare booleans or
// diff errors, the file information as its own objects.
const char* kStored = R"({"diffStateCache":{"limit":40,"interval":3600.0,"entries":[
    {"key":{"rawValue":"AAAAAAAAAAFhYg=="},"value":true,"time":10.5},
    {"key":{"rawValue":"AAAAAAAAAAFhYw=="},"value":false,"time":11.0},
    {"key":{"rawValue":"AAAAAAAAAAFhZA=="},"value":{"name":"versionMismatch","arg":null,"arg2":{"app":"com.bohemiancoding.sketch3","version":130,"appVersion":"99.1"}},"time":12.0},
    {"key":{"rawValue":"AAAAAAAAAAFhZQ=="},"value":{"name":"broken"},"time":13.0}]},
  "conflictStateCache":{"limit":40,"interval":3600.0,"entries":[{"key":{"rawValue":"AAAAAAAAAAFhYg=="},"value":true,"time":10.5}]},
  "fileInfoCache":{"limit":40,"interval":3600.0,"entries":[
    {"key":"7:10:100","value":{"app":"com.bohemiancoding.sketch3","version":130,"compatibilityVersion":99,"appVersion":"99.1","build":170},"time":9.25}]}})";

TEST(FileStateModel, AStoredStateReadsBackAndEncodesUnchanged) {
    auto stored = json(kStored);
    auto model = fundix::fromJson<FileStateModel>(stored);
    // Comparing the dumped texts is stricter than comparing values, since it also fixes how a
    // number is written, such as 3600.0 with its fraction.
    EXPECT_EQ(fundix::toJson(model).dump(), stored.dump());

    // Cache keys are decoded from the same JSON objects that the sample holds, so a lookup
    // succeeds only if key decoding and key equality agree with what the cache stored.
    auto outcome = [&](const char* base64) { return model.diffStateCache.getNoMod(fundix::fromJson<DiffStateCacheKey>(json(base64))); };
    // A bare true in the stored entry stands for a successful diff with the result modified,
    // whereas an object in its place is read as a DiffError.
    EXPECT_EQ(outcome(R"({"rawValue":"AAAAAAAAAAFhYg=="})"), FileDiffResult::success(FileDiffState::modified));
    auto mismatch = outcome(R"({"rawValue":"AAAAAAAAAAFhZA=="})");
    // The lookup may find nothing and a found result may hold no error, so both are asserted
    // before the error is dereferenced below.
    ASSERT_TRUE(mismatch && mismatch->error());
    EXPECT_EQ(mismatch->error()->name(), DiffError::Name::versionMismatch);
    EXPECT_EQ(model.fileInfoCache.getNoMod(ResolvedFileRevisionKey{"7:10:100"})->build, 170);

    // The tables of loads and decided states are never written.
    model.loadingDiffs[FileId("F")] = DiffStateCacheKey();
    model.fileStates.insert_or_assign(FileId("F"), FileStateLoadable::loading());
    model.versionMismatchChecked.insert(DiffStateCacheKey());
    // All three tables now have an entry, so a table that slipped into the coding would change the
    // dump.
    EXPECT_EQ(fundix::toJson(model).dump(), stored.dump());
}

// A file's summarised state while it loads, after any failure, and once known.
TEST(FileStateModel, ALoadableFileStateReducesToOneWord) {
    const FileModification added(ModificationState::added), modified(ModificationState::modified);
    struct Case {
        const char* name;
        FileStateLoadable state;
        ReducedFileState reduced;
    } cases[] = {
        {"loading", FileStateLoadable::loading(), ReducedFileState::processing},
        {"format check failed", FileStateLoadable::failure(FileStateError::fileInfo(FileInfoError::broken)), ReducedFileState::problem},
        {"diff failed", FileStateLoadable::failure(FileStateError::diff(DiffError::broken())), ReducedFileState::problem},
        {"other failure", FileStateLoadable::failure(FileStateError::other(fundix::GenericError("gone"))), ReducedFileState::problem},
        {"unchanged", FileStateLoadable::success(FileState()), ReducedFileState::ok},
        {"added locally", FileStateLoadable::success(FileState(added, std::nullopt, std::nullopt)), ReducedFileState::added},
        {"in conflict", FileStateLoadable::success(FileState(modified, modified, ConflictState::conflict)), ReducedFileState::conflict},
    };
    // Each kind of failure reduces to problem, whichever error it wraps; only a success looks into
    // the FileState itself.
    for (const auto& c : cases) EXPECT_EQ(reduced(c.state), c.reduced) << c.name;
}

}  // namespace file_state_model_tests
