/*
 * Checks how preview records, their sections and the two wrapping error types are written as JSON
 * and read back. The tests work through three helpers: encoded gives the exact text, decoded
 * parses text and rebuilds a value, and failure turns a decoding error into its kind so that
 * tables of bad input can be checked in a loop. Items and colours are compared with same from the
 * support header, whereas the errors are compared with ==. The last two tests are typed and run
 * the same body for PreviewError and CheckmarksError.
 */
#include <gtest/gtest.h>

#include <tesselcore/Loaders/CheckmarksError.h>
#include <tesselcore/Loaders/PreviewError.h>
#include <tesselcore/Loaders/PreviewSection.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/RepoError.h>

#include "../support/SameRecords.h"

namespace preview_records_tests {

using namespace tesselcore;
using fundix::DecodingError;
using fundix::Json;
using Kind = DecodingError::Kind;
using same_records::same;

std::string encoded(const auto& value) { return fundix::encodeToString(value); }
template <class T>
T decoded(const std::string& text) {
    return fundix::fromJson<T>(fundix::parseJson(text));
}
// Only a DecodingError is caught, so an exception of another type leaves the helper and fails the
// calling test. Text that decodes gives nullopt, which never equals an expected kind, so wrongly
// accepted input fails the comparison too.
template <class T>
std::optional<Kind> failure(const std::string& text) {
    try {
        (void)decoded<T>(text);
    } catch (const DecodingError& e) {
        return e.kind();
    }
    return std::nullopt;
}

// An item with only its id and picture state: no title, picture file, frame, colour or mark.
PreviewItem bareItem(std::string id, PreviewImage preview = PreviewImage::loading()) {
    // Flags and sizes are plain values in the constructor, so they start as false and zero. Tests
    // that need a flag set it on the returned item.
    return PreviewItem(std::move(id), std::nullopt, std::nullopt, std::move(preview), false, false, false, 0, 0, std::nullopt);
}

TEST(PreviewItem, EncodesAbsentOptionalsAsNullAndOnlyTrueFlags) {
    PreviewItem bare = bareItem("L1");
    // The whole text is compared, so key order and number format count as well: a zero width is
    // written as 0.0, and a false flag leaves no key.
    EXPECT_EQ(encoded(bare), R"({"id":"L1","title":null,"imageUrl":null,"width":0.0,"height":0.0,"backgroundColor":null})");

    // id, title, picture file, picture, added, deleted, modified, width, height, background colour.
    PreviewItem full("L2", "Button", fundix::URL::fileURL("/out/a/previews/L2.png"), PreviewImage::success(std::make_shared<int>(1)), false,
                     true, false, 120.5, 40, PreviewItemColor{1, 0.5, 0, 0.25});
    EXPECT_EQ(full.width(), 120.5);
    EXPECT_TRUE(same(full.backgroundColor(), std::optional(PreviewItemColor{1, 0.5, 0, 0.25})));
    EXPECT_EQ(encoded(full), R"({"id":"L2","title":"Button","imageUrl":"file:///out/a/previews/L2.png","width":120.5,"height":40.0,)"
                             R"("backgroundColor":{"red":1.0,"green":0.5,"blue":0.0,"alpha":0.25},"deleted":true})");

    // Read back, everything but the picture survives.
    auto back = decoded<PreviewItem>(encoded(full));
    auto expected = full;
    // The picture has no key in the text, so a decoded item gets the notLoaded failure in its
    // place. Swapping that into the copy lets the comparison cover the rest of the item.
    expected.preview = PreviewImage::failure(PreviewItemError::notLoaded);
    EXPECT_TRUE(same(back, expected));
    EXPECT_FALSE(back.image());
    EXPECT_TRUE(full.image());

    // Reverses the flags of the text above, where only deleted was written. Reading with a default
    // of false makes a missing key fail the check just as a false one would.
    full.isAdded = full.isModified = true;
    full.isDeleted = false;
    EXPECT_EQ(Json::parse(encoded(full)).value("added", false), true);
    EXPECT_EQ(Json::parse(encoded(full)).value("modified", false), true);
    EXPECT_FALSE(Json::parse(encoded(full)).contains("deleted"));
}

TEST(PreviewItem, DecodingDefaultsAndFailures) {
    // Shared expectation for the sparse inputs: an id alone gives false flags, zero sizes, no
    // optionals and the notLoaded picture.
    const PreviewItem onlyId = bareItem("X", PreviewImage::failure(PreviewItemError::notLoaded));
    struct Case {
        const char* json;
        PreviewItem expected;
    };
    // An explicit null counts the same as a missing key, also for the flags and sizes. The last
    // entry shows that the integer 3 is accepted as a width while the absent height becomes 0.
    const Case cases[] = {
        {R"({"id":"X"})", onlyId},
        {R"({"id":"X","title":null,"imageUrl":null,"width":null,"height":null,"backgroundColor":null,"added":null,"deleted":null,"modified":null})",
         onlyId},
        {R"({"id":"X","added":false,"modified":true,"width":3})",
         PreviewItem("X", std::nullopt, std::nullopt, onlyId.preview, false, false, true, 3, 0, std::nullopt)},
    };
    for (const auto& c : cases) EXPECT_TRUE(same(decoded<PreviewItem>(c.json), c.expected)) << c.json;
    // Compares the picture directly, so this check does not depend on how same treats pictures.
    EXPECT_EQ(decoded<PreviewItem>(R"({"id":"X"})").preview, PreviewImage::failure(PreviewItemError::notLoaded));

    // Defaults apply to missing or null values, not to wrong ones: the width "12" is not converted
    // to a number. The colour without alpha shows that an error inside a nested object makes the
    // whole item fail.
    const std::pair<const char*, Kind> bad[] = {
        {R"({"title":"no id"})", Kind::keyNotFound},
        {R"({"id":7})", Kind::typeMismatch},
        {R"({"id":"X","width":"12"})", Kind::typeMismatch},
        {R"({"id":"X","added":"yes"})", Kind::typeMismatch},
        {R"({"id":"X","imageUrl":"not a url"})", Kind::dataCorrupted},
        {R"({"id":"X","backgroundColor":{"red":1,"green":1,"blue":1}})", Kind::keyNotFound},
        {R"([])", Kind::typeMismatch},
    };
    for (const auto& [json, kind] : bad) EXPECT_EQ(failure<PreviewItem>(json), kind) << json;
}

TEST(PreviewItemColor, CodingAndDisplayColor) {
    const PreviewItemColor color{0.1, 0.2, 0.3, 1};
    EXPECT_EQ(encoded(color), R"({"red":0.1,"green":0.2,"blue":0.3,"alpha":1.0})");
    EXPECT_TRUE(same(decoded<PreviewItemColor>(encoded(color)), color));
    EXPECT_EQ(color.nsColor(), (RGBAColor{0.1, 0.2, 0.3, 1}));
    // A colour has no default for a missing component, so leaving out alpha is an error and does
    // not mean opaque.
    EXPECT_EQ(failure<PreviewItemColor>(R"({"red":1,"green":1,"blue":1})"), Kind::keyNotFound);
    EXPECT_EQ(failure<PreviewItemColor>(R"({"red":1,"green":1,"blue":1,"alpha":"1"})"), Kind::typeMismatch);
}

TEST(PreviewItemError, RawValuesAreExact) {
    // The last three entries are near misses: a different case, a trailing blank and the empty
    // string are all refused.
    const std::pair<const char*, std::optional<PreviewItemError>> cases[] = {
        {"notLoaded", PreviewItemError::notLoaded}, {"imageNotFound", PreviewItemError::imageNotFound},
        {"previewError", PreviewItemError::previewError}, {"other", PreviewItemError::other},
        {"Other", std::nullopt}, {"other ", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, error] : cases) {
        EXPECT_EQ(previewItemErrorFromRawValue(text), error) << text;
        if (error) {
            EXPECT_EQ(rawValue(*error), text);
            EXPECT_EQ(decoded<PreviewItemError>(encoded(*error)), *error);
        } else {
            // Dumping the text as JSON adds the quotes, so the input is a well-formed string and
            // the failure comes from the unknown name.
            EXPECT_EQ(failure<PreviewItemError>(Json(text).dump()), Kind::dataCorrupted) << text;
        }
    }
}

// In contrast to an item, a section writes its flags even when they are false, and decoding fails
// if one is absent. The item inside still follows its own rule and writes only added.
TEST(PreviewSection, WritesAllKeysAndRequiresThem) {
    PreviewItem added = bareItem("A");
    added.isAdded = true;
    const PreviewSection page{.title = "Page 1", .isModified = true, .items = {added}};
    const std::string json =
        R"({"title":"Page 1","isAdded":false,"isDeleted":false,"isModified":true,)"
        R"("items":[{"id":"A","title":null,"imageUrl":null,"width":0.0,"height":0.0,"backgroundColor":null,"added":true}]})";
    EXPECT_EQ(encoded(page), json);
    auto back = decoded<PreviewSection>(json);
    EXPECT_EQ(back.title, "Page 1");
    EXPECT_TRUE(back.isModified && !back.isAdded && !back.isDeleted);
    ASSERT_EQ(back.items.size(), 1u);
    EXPECT_TRUE(back.items[0].isAdded);

    EXPECT_TRUE(decoded<PreviewSection>(R"({"title":"S","isAdded":true,"isDeleted":false,"isModified":false,"items":[]})").items.empty());
    // The first two inputs lack isModified and items. The number 0 is not taken as false, and the
    // missing id of a nested item surfaces as the section's own keyNotFound.
    const std::pair<const char*, Kind> bad[] = {
        {R"({"title":"S","isAdded":false,"isDeleted":false,"items":[]})", Kind::keyNotFound},
        {R"({"title":"S","isAdded":false,"isDeleted":false,"isModified":false})", Kind::keyNotFound},
        {R"({"title":"S","isAdded":0,"isDeleted":false,"isModified":false,"items":[]})", Kind::typeMismatch},
        {R"({"title":"S","isAdded":false,"isDeleted":false,"isModified":false,"items":[{"title":"no id"}]})", Kind::keyNotFound},
    };
    for (const auto& [text, kind] : bad) EXPECT_EQ(failure<PreviewSection>(text), kind) << text;
}

// An error whose own form cannot be written.
class UnwritableError final : public fundix::ErrorImpl<UnwritableError> {
public:
    std::string description() const override { return "unwritable"; }
    // Throwing, as opposed to returning nullopt, lets the tests tell a form that fails from a form
    // that does not exist.
    std::optional<Json> json() const override { throw fundix::EncodingError("UnwritableError", "no form"); }
    friend bool operator==(const UnwritableError&, const UnwritableError&) = default;
};

// The fixture is empty; it exists so that the typed suite can instantiate each test body once per
// listed type.
template <class E>
class WrappedOtherError : public ::testing::Test {};
using WrappedErrors = ::testing::Types<PreviewError, CheckmarksError>;
TYPED_TEST_SUITE(WrappedOtherError, WrappedErrors);

TYPED_TEST(WrappedOtherError, WritesTheOwnFormElseThePlatformForm) {
    using E = TypeParam;
    const fundix::PlatformError platform("Domain", 7, Json{{"NSLocalizedDescription", "broken"}});
    const fundix::Error generic = fundix::GenericError("disk full");
    const fundix::Error unwritable = UnwritableError();
    const fundix::Error repo = tessel::RepoError::repoNotFound("P");
    struct Case {
        const char* name;
        fundix::Error wrapped;
        Json error;  // what stands under "error"
    };
    // An error that can write itself appears in its own form. One without a form, or whose form
    // throws, is converted with PlatformError::from first, so the EncodingError of the unwritable
    // one does not stop the encoding.
    const Case cases[] = {
        {"own form", tessel::DiffError::broken(), Json::parse(encoded(tessel::DiffError::broken()))},
        {"platform error", platform, Json::parse(encoded(platform))},
        {"no form of its own", generic, Json::parse(encoded(fundix::PlatformError::from(generic)))},
        {"own form fails", unwritable, Json::parse(encoded(fundix::PlatformError::from(unwritable)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = encoded(E::other(c.wrapped));
        EXPECT_EQ(Json::parse(text), (Json{{"name", "other"}, {"error", c.error}}));
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // prefix test on the raw text.
        EXPECT_EQ(text.rfind(R"({"name":"other",)", 0), 0u) << "the name comes first";
    }

    // A registered form reads back as its type; anything else as the platform error object.
    auto repoBack = decoded<E>(encoded(E::other(repo)));
    // The type of repoBack depends on TypeParam, so the call to as needs the template keyword to
    // compile.
    ASSERT_TRUE(repoBack.carried().template as<tessel::RepoError>());
    EXPECT_EQ(repoBack, E::other(repo));
    auto genericBack = decoded<E>(encoded(E::other(generic)));
    ASSERT_TRUE(genericBack.carried().template as<fundix::PlatformError>());
    // The carried type has changed from GenericError to PlatformError, yet the values are equal
    // because equality looks at the platform form of both sides.
    EXPECT_EQ(genericBack, E::other(generic)) << "the same platform error object";
    EXPECT_EQ(decoded<E>(encoded(E::other(platform))), E::other(platform));
}

TYPED_TEST(WrappedOtherError, DecodingFailuresAndEquality) {
    using E = TypeParam;
    // The name must match exactly, and both name and error are required. The entry with only a
    // code shows that the platform error object needs its domain as well.
    const std::pair<const char*, Kind> bad[] = {
        {R"({"error":{"domain":"D","code":1}})", Kind::keyNotFound},
        {R"({"name":"Other","error":{"domain":"D","code":1}})", Kind::dataCorrupted},
        {R"({"name":"broken","error":{"domain":"D","code":1}})", Kind::dataCorrupted},
        {R"({"name":"other"})", Kind::keyNotFound},
        {R"({"name":"other","error":{"code":1}})", Kind::keyNotFound},
        {R"("other")", Kind::typeMismatch},
    };
    for (const auto& [text, kind] : bad) EXPECT_EQ(failure<E>(text), kind) << text;
    // Domain and code are enough; the user info may be absent.
    EXPECT_EQ(decoded<E>(R"({"name":"other","error":{"domain":"D","code":1}})"), E::other(fundix::PlatformError("D", 1)));

    // Equal exactly when the platform error objects are.
    const fundix::Error one = fundix::GenericError("one");
    EXPECT_EQ(E::other(one), E::other(one));
    EXPECT_EQ(E::other(fundix::GenericError("one")), E::other(fundix::PlatformError::from(one)));
    EXPECT_NE(E::other(one), E::other(fundix::GenericError("two")));
    // Changes the code alone, then the domain alone, to show that each of them counts in the
    // comparison.
    EXPECT_NE(E::other(fundix::PlatformError("D", 1)), E::other(fundix::PlatformError("D", 2)));
    EXPECT_NE(E::other(fundix::PlatformError("D", 1)), E::other(fundix::PlatformError("E", 1)));
}

}  // namespace preview_records_tests
