/*
 * Pins down the text forms, equality and ordering of the values that describe a file download: the
 * model of running jobs, a job's progress, the error that ends it and the progress shown to the
 * user. Values go through the encoding helpers and are compared with literal JSON, then literal
 * JSON is decoded and compared with values, so a changed key or word fails here. The last test
 * leaves coding aside and checks which of several progress values is picked to stand for the rest.
 */
#include <tesselcore/FileActions/DownloadRecords.h>

#include <gtest/gtest.h>
#include <fundix/PlatformError.h>
#include <tesselmodel/DiffError.h>

#include <cmath>

namespace download_records_tests {

using tesselcore::GetFileError;
using tesselcore::GetFileModel;
using tesselcore::ProgressModel;
using Kind = GetFileModel::ProgressKind;

// Tests compare this text exactly, so key order and the absence of spaces count.
std::string encoded(const auto& value) { return fundix::encodeToString(value); }
template <class T>
T decoded(const std::string& text) {
    // Parsing and decoding are separate steps. The texts used below are well-formed JSON, so an
    // expected DecodingError comes from the shape of the data, not from its syntax.
    return fundix::fromJson<T>(fundix::parseJson(text));
}

TEST(GetFileModel, RunningIdsOnlyUnderTheFullStateFlag) {
    GetFileModel model;
    // The two entries differ in progress and flag, which lets the expected text show that neither
    // is written.
    model.running.emplace(tessel::FileId("A"), GetFileModel::DownloadState{{Kind::waiting}, true, [] {}});
    model.running.emplace(tessel::FileId("B"), GetFileModel::DownloadState{{Kind::getting, 0.5}, false, [] {}});
    EXPECT_EQ(encoded(model), "{}");
    {
        // The flag holds while this object lives. The inner block ends it, so the decoding checks
        // below run without it.
        fundix::EncodingFullStateScope full;
        EXPECT_EQ(encoded(model), R"({"running":["A","B"]})");
    }
    // Ids alone could not restore a job's progress or callback, so decoding yields no jobs even
    // when the text lists some.
    EXPECT_EQ(decoded<GetFileModel>(R"({"running":["A"]})").running.size(), 0u);
    // A bare number is accepted too: the model does not insist on an object.
    EXPECT_EQ(decoded<GetFileModel>("17").running.size(), 0u);
}

TEST(GetFileModel, ProgressCoding) {
    // A missing fraction leaves its key out instead of writing null, but null is accepted on
    // reading.
    EXPECT_EQ(encoded(GetFileModel::Progress{Kind::getting}), R"({"kind":"getting"})");
    EXPECT_EQ(encoded(GetFileModel::Progress{Kind::merging, 0.25}), R"({"kind":"merging","fraction":0.25})");
    EXPECT_EQ(decoded<GetFileModel::Progress>(R"({"kind":"renaming","fraction":null})"), GetFileModel::Progress{Kind::renaming});
    // The integer 1 reads as the fraction 1.0. The extra parentheses keep the comma inside the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(decoded<GetFileModel::Progress>(R"({"kind":"removing","fraction":1})"), (GetFileModel::Progress{Kind::removing, 1.0}));
    EXPECT_NE((GetFileModel::Progress{Kind::getting, 0.5}), GetFileModel::Progress{Kind::getting});
    // An unknown word counts as corrupted data and an absent key as not found. "Getting" fails
    // because case matters.
    const std::pair<std::string, fundix::DecodingError::Kind> bad[] = {
        {R"({"kind":"downloading"})", fundix::DecodingError::Kind::dataCorrupted},
        {R"({"fraction":0.5})", fundix::DecodingError::Kind::keyNotFound},
        {R"({"kind":"Getting"})", fundix::DecodingError::Kind::dataCorrupted},
    };
    for (const auto& [json, kind] : bad) {
        SCOPED_TRACE(json);
        try {
            decoded<GetFileModel::Progress>(json);
            ADD_FAILURE() << "decoded";
        } catch (const fundix::DecodingError& e) {
            // The description must also name the key at fault, so the message helps to locate the
            // bad field.
            EXPECT_EQ(e.kind(), kind);
            EXPECT_NE(e.description().find("kind"), std::string::npos) << e.description();
        }
    }
}

// A kind is built from its exact text only; a progress keeps its kind and takes a new fraction.
TEST(GetFileModel, ProgressKindsFromTheirTexts) {
    // Writing a kind and reading the text back must give the same kind.
    for (auto kind : {Kind::waiting, Kind::removing, Kind::getting, Kind::renaming, Kind::merging})
        EXPECT_EQ(fundix::caseOfText<Kind>(fundix::rawValue(kind)), kind);
    for (auto text : {"Waiting", "get", "downloading", " merging", ""}) EXPECT_EQ(fundix::caseOfText<Kind>(text), std::nullopt) << text;

    GetFileModel::Progress progress(Kind::getting);
    progress.fraction = 0.5;
    EXPECT_EQ(progress.kind(), Kind::getting);
    EXPECT_EQ(progress, (GetFileModel::Progress{Kind::getting, 0.5}));
}

TEST(GetFileError, CodingAndEquality) {
    // The expected JSON below embeds this error's own encoding, so its inner layout is not fixed
    // here.
    const auto platform = fundix::PlatformError("Domain", 7, fundix::Json{{"NSLocalizedDescription", "broken"}});
    struct Case {
        GetFileError error;
        std::string json;
    };
    // The written names differ from the factory names: cancelled() is stored as "cancel" and
    // fileExists() as "exists".
    const Case cases[] = {
        {GetFileError::cancelled(), R"({"name":"cancel"})"},
        {GetFileError::fileExists(fundix::FilePath("a.sketch")), R"({"name":"exists","path":"a.sketch"})"},
        {GetFileError::nameConflict(fundix::FilePath("b.sketch")), R"({"name":"conflict","path":"b.sketch"})"},
        {GetFileError::other(platform), R"({"name":"other","error":)" + encoded(platform) + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(encoded(c.error), c.json);
        EXPECT_EQ(decoded<GetFileError>(c.json), c.error);
    }
    // An error with a form of its own is written in it; one without goes through the platform object
    // and reads back as one.
    auto diff = GetFileError::other(tessel::DiffError::broken());
    EXPECT_EQ(encoded(diff), R"({"name":"other","error":)" + encoded(tessel::DiffError::broken()) + "}");
    auto generic = GetFileError::other(fundix::GenericError("disk full"));
    auto back = decoded<GetFileError>(encoded(generic));
    // Asserted, because the next line dereferences it.
    ASSERT_TRUE(back.carried());
    EXPECT_TRUE(back.carried()->as<fundix::PlatformError>());

    // Two separately built errors are equal when their contents are, not only when they share an
    // object.
    EXPECT_EQ(GetFileError::other(fundix::GenericError("same")), GetFileError::other(fundix::GenericError("same")));
    EXPECT_NE(GetFileError::other(fundix::GenericError("one")), GetFileError::other(fundix::GenericError("two")));
    EXPECT_NE(GetFileError::fileExists(fundix::FilePath("a")), GetFileError::nameConflict(fundix::FilePath("a")));
    // In turn: the factory's name instead of the stored one, a missing path, a missing name and a
    // missing carried error.
    for (const char* json : {R"({"name":"cancelled"})", R"({"name":"exists"})", R"({})", R"({"name":"other"})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(decoded<GetFileError>(json), fundix::DecodingError);
    }
}

TEST(ProgressModel, CodingAndIndeterminate) {
    EXPECT_TRUE(ProgressModel(-1).isIndeterminate());
    EXPECT_FALSE(ProgressModel(0).isIndeterminate());
    // NaN counts as determinate, so it can reach the ordering tested below.
    EXPECT_FALSE(ProgressModel(std::nan("")).isIndeterminate());
    EXPECT_EQ(encoded(ProgressModel(0.5)), R"({"fractionCompleted":0.5})");
    EXPECT_EQ(encoded(ProgressModel(0.5, "Getting")), R"({"fractionCompleted":0.5,"description":"Getting"})");
    EXPECT_EQ(decoded<ProgressModel>(R"({"fractionCompleted":0.5})"), ProgressModel(0.5));
    EXPECT_EQ(decoded<ProgressModel>(R"({"fractionCompleted":0.5,"description":null})"), ProgressModel(0.5));
    // The fraction is required, and text in its place is not converted.
    EXPECT_THROW(decoded<ProgressModel>(R"({"description":"x"})"), fundix::DecodingError);
    EXPECT_THROW(decoded<ProgressModel>(R"({"fractionCompleted":"x"})"), fundix::DecodingError);
}

// The leading progress is well defined whatever the values: described ones first, then the largest
// fraction, ties in the given order.
TEST(ProgressModel, LeadingProgress) {
    using V = std::vector<std::optional<ProgressModel>>;
    struct Case {
        std::string name;
        V values;
        std::optional<ProgressModel> leading;
    };
    // A description outweighs any fraction: 0.1 with "b" beats a bare 0.9. Fractions decide only
    // between values that are alike in this, so 0.6 "b" beats 0.3 "a".
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"only absent values", {std::nullopt, std::nullopt}, std::nullopt},
        {"largest fraction", {ProgressModel(0.2), std::nullopt, ProgressModel(0.7)}, ProgressModel(0.7)},
        {"a description first", {ProgressModel(0.9), ProgressModel(0.1, "b")}, ProgressModel(0.1, "b")},
        {"two descriptions: the larger", {ProgressModel(0.3, "a"), ProgressModel(0.6, "b")}, ProgressModel(0.6, "b")},
        {"ties in order", {ProgressModel(0.5, "a"), ProgressModel(0.5, "b")}, ProgressModel(0.5, "a")},
        {"NaN last", {ProgressModel(std::nan("")), ProgressModel(0.1)}, ProgressModel(0.1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tesselcore::leadingProgress(c.values), c.leading);
    }
    // Many described values with equal fractions, as a sort that needs a strict ordering would crash on.
    V many;
    for (int i = 0; i < 1000; ++i) many.emplace_back(ProgressModel(0.5, "d" + std::to_string(i)));
    // All 1000 values tie, so the first one given must win.
    EXPECT_EQ(tesselcore::leadingProgress(many), ProgressModel(0.5, "d0"));
}

}  // namespace download_records_tests
