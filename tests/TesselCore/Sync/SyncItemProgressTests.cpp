/*
 * Checks how the enumerations of a sync row and its progress value go to JSON and back. A small
 * helper parses a text and decodes it in one step, so round trips and refusals use the same fundix
 * entry points. Some enumerations are stored as exact text and others as plain numbers, and a
 * progress value is refused when one of its three keys is absent.
 */
#include <tesselcore/Sync/SyncItemProgress.h>

#include <gtest/gtest.h>

namespace sync_item_progress_tests {

using fundix::Json;
using namespace tesselcore;

template <class T>
T readJson(const char* text) {
    return fundix::fromJson<T>(fundix::parseJson(text));
}

TEST(SyncItemEnumerations, RawValuesAndTheirCoding) {
    EXPECT_EQ(fundix::toJson(SyncItemAction::toogle), Json("toogle"));
    EXPECT_EQ(syncItemRawCase<SyncItemAction>("toogle"), SyncItemAction::toogle);
    // The stored text is `toogle`, and the lookup has no tolerance for a near spelling or for a
    // capital letter, as `Done` shows below.
    EXPECT_FALSE(syncItemRawCase<SyncItemAction>("toggle"));
    EXPECT_EQ(fundix::toJson(SyncItemSection::upToDate), Json(6));
    EXPECT_EQ(fundix::toJson(SyncItemSelectionState::mixed), Json(2));
    // The highest section is 6 and the highest selection state 2; the next number up gives an
    // empty result and isn't clamped.
    EXPECT_FALSE(syncItemSection(7));
    EXPECT_FALSE(syncItemSelectionState(3));
    EXPECT_EQ(syncItemRawCase<SyncItemState>("loading3wayDiffFailed"), SyncItemState::loading3wayDiffFailed);
    EXPECT_FALSE(syncItemRawCase<SyncItemState>("Done"));
    // Every state reads back from its own text, in declaration order.
    for (std::size_t i = 0; i < kSyncItemStateCount; ++i) {
        auto state = static_cast<SyncItemState>(i);
        EXPECT_EQ(fundix::fromJson<SyncItemState>(fundix::toJson(state)), state) << rawValue(state);
    }
    EXPECT_EQ(rawValue(SyncItemState::done), "done");

    // The last text is a digit inside a JSON string: a section must be a number, so the quotes
    // alone get it refused.
    const char* refused[] = {"7", "-1", R"("6")"};
    for (const char* json : refused) EXPECT_THROW(readJson<SyncItemSection>(json), fundix::DecodingError) << json;
    EXPECT_THROW(readJson<SyncItemAction>(R"("toggle")"), fundix::DecodingError);
    EXPECT_THROW(readJson<SyncItemProgressKind>(R"("Diff")"), fundix::DecodingError);
}

TEST(SyncItemProgress, CodingAndEquality) {
    SyncItemProgress indeterminate(SyncItemProgressKind::diff, false, ProgressModel(-1));
    // The absent description leaves no key at all, not a null.
    EXPECT_EQ(fundix::toJson(indeterminate), Json::parse(R"({"kind":"diff","isCancellable":false,"progress":{"fractionCompleted":-1.0}})"));
    EXPECT_EQ(fundix::fromJson<SyncItemProgress>(fundix::toJson(indeterminate)), indeterminate);
    SyncItemProgress described(SyncItemProgressKind::syncing, true, ProgressModel(0.5, "Getting"));
    EXPECT_EQ(fundix::fromJson<SyncItemProgress>(fundix::toJson(described)), described);

    EXPECT_NE(SyncItemProgress(SyncItemProgressKind::diff, false, ProgressModel(0.5)),
              SyncItemProgress(SyncItemProgressKind::diff, false, ProgressModel(0.5, "")))
        << "an absent description is not an empty one";
    EXPECT_NE(indeterminate, SyncItemProgress(SyncItemProgressKind::preview, false, ProgressModel(-1)));

    const char* missing[] = {
        R"({"isCancellable":false,"progress":{"fractionCompleted":0}})",
        R"({"kind":"diff","progress":{"fractionCompleted":0}})",
        R"({"kind":"diff","isCancellable":false})",
    };
    for (const char* json : missing) {
        // EXPECT_THROW can't look at the error's kind, hence the try; without ADD_FAILURE a text
        // that decoded would pass unnoticed.
        try {
            readJson<SyncItemProgress>(json);
            ADD_FAILURE() << "decoded " << json;
        } catch (const fundix::DecodingError& e) {
            EXPECT_EQ(e.kind(), fundix::DecodingError::Kind::keyNotFound) << json;
        }
    }
}

}  // namespace sync_item_progress_tests
