#include <gtest/gtest.h>

#include <fundix/Coding.h>
#include <tesselapi/BaseRequests.h>

#include "APITestSupport.h"

namespace request_description_tests {

using fundix::Json;
using namespace tesselapi;
using apitest::bare;
using apitest::barePage;

namespace {
template <class A>
concept NamesBoth = requires { A{.endpoint = "/x", .parameters = std::nullopt, .payload = std::nullopt}; };
template <class A>
concept NamesTheEndpointOnly = requires { A{.endpoint = "/x"}; };
}  // namespace

// Every concrete description names what a successful call gives; the bare description names nothing,
// so no call can be run on it.
static_assert(WithResponseType<SimpleRequest> && WithResponseType<DictionaryRequest> && WithResponseType<ArrayRequest> &&
              WithResponseType<DownloadRequest> && WithResponseType<PageRequest> && WithResponseType<UploadDataRequest> &&
              WithResponseType<UploadFileRequest>);
static_assert(!WithResponseType<BaseRequest>);

TEST(RequestDescriptions, ParseAnswersByShape) {
    struct Case {
        const char* name;
        std::string body;
        Json dictionary;  // null: parsing fails
        Json array;
        Json pageValues;
        Json pageNext;  // null: no next offset
    };
    const Case cases[] = {
        {"data object", R"({"data": {"id": "a"}})", {{"id", "a"}}, Json::array(), Json::array(), nullptr},
        {"data not an object", R"({"data": "a", "id": "b"})", {{"data", "a"}, {"id", "b"}}, Json::array(), Json::array(), nullptr},
        {"top-level array", "[1, 2]", Json::object(), Json::array(), Json::array(), nullptr},
        {"data array of objects", R"({"data": [{"id": 1}]})", {{"data", Json::array({{{"id", 1}}})}}, Json::array({{{"id", 1}}}),
         Json::array(), nullptr},
        {"array without data", R"([{"id": 1}])", Json::object(), Json::array(), Json::array(), nullptr},
        {"data array with a non-object", R"({"data": [{"id": 1}, 2]})", {{"data", Json::array({{{"id", 1}}, 2})}}, Json::array(),
         Json::array(), nullptr},
        {"page of one object", R"({"data": {"values": {"id": 1}}})", {{"values", {{"id", 1}}}}, Json::array(),
         Json::array({{{"id", 1}}}), nullptr},
        {"page with next", R"({"data": {"values": [], "next": {"start": 5}}})",
         {{"values", Json::array()}, {"next", {{"start", 5}}}}, Json::array(), Json::array(), {{"start", 5}}},
        {"empty object", "{}", Json::object(), Json::array(), Json::array(), nullptr},
    };
    DictionaryRequest dictionary(bare("/x"));
    ArrayRequest array(bare("/x"));
    PageRequest page(barePage("/x"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dictionary.parse(c.body), c.dictionary);
        EXPECT_EQ(Json(array.parse(c.body)), c.array);
        PageResponse parsed = page.parse(c.body);
        EXPECT_EQ(Json(parsed.values), c.pageValues);
        EXPECT_EQ(parsed.nextOffset ? *parsed.nextOffset : Json(nullptr), c.pageNext);
    }
}

TEST(RequestDescriptions, BodiesThatAreNoJSONFailButSimpleOnesSucceed) {
    for (const char* body : {"", "not json", "42", "\"text\"", "{\"a\":"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(DictionaryRequest(bare("/x")).parse(body), fundix::DecodingError);
        EXPECT_THROW(ArrayRequest(bare("/x")).parse(body), fundix::DecodingError);
        EXPECT_THROW(PageRequest(barePage("/x")).parse(body), fundix::DecodingError);
        EXPECT_NO_THROW(SimpleRequest(bare("/x")).parse(body));
        EXPECT_NO_THROW(UploadDataRequest("/x", "d", "text/plain").parse(body));
    }
    // Nesting past the coding layer's limit is refused before the parser recurses.
    std::string deep(fundix::maxJsonDepth + 10, '[');
    EXPECT_THROW(DictionaryRequest(bare("/x")).parse(deep), fundix::DecodingError);
}

TEST(RequestDescriptions, PageParametersAreRequestParametersUnderTheOffset) {
    PageRequest page({.endpoint = "/p",
                      .method = APIMethod::get,
                      .parameters = Json{{"limit", 20}, {"sort", "-createdAt"}},
                      .payload = std::nullopt});
    page.setOffset(Json{{"sort", "x"}, {"start", 40}});
    EXPECT_EQ(page.parameters(), (Json{{"limit", 20}, {"sort", "x"}, {"start", 40}}));
    page.setParameters(Json{{"other", 1}});
    EXPECT_EQ(page.parameters(), (Json{{"limit", 20}, {"sort", "x"}, {"start", 40}}));

    PageRequest plain(barePage("/p"));
    ASSERT_TRUE(plain.parameters());
    EXPECT_EQ(*plain.parameters(), Json::object());
}

TEST(RequestDescriptions, DefaultsOfEachKind) {
    SimpleRequest simple(bare("/s"));
    EXPECT_EQ(simple.headers(), (Headers{{"Content-Type", "application/json"}}));
    EXPECT_EQ(simple.method(), APIMethod::get);
    EXPECT_TRUE(simple.userRequired());
    SimpleRequest headerless(
        {.endpoint = "/s", .parameters = std::nullopt, .headers = Headers{}, .payload = std::nullopt});
    EXPECT_TRUE(headerless.headers().empty());
    // The query parameters and the payload have no default: a description names both.
    static_assert(NamesBoth<RequestArguments> && !NamesTheEndpointOnly<RequestArguments>);
    static_assert(NamesBoth<PageRequestArguments> && !NamesTheEndpointOnly<PageRequestArguments>);

    UploadFileRequest file("/u", fundix::URL::fileURL("/tmp/x"));
    EXPECT_EQ(file.method(), APIMethod::post);
    EXPECT_TRUE(file.headers().empty());
    EXPECT_TRUE(file.isUpload());
    EXPECT_FALSE(file.body());

    UploadDataRequest data("/d", std::string("\x00\x01", 2), "image/png");
    EXPECT_EQ(data.method(), APIMethod::put);
    EXPECT_EQ(data.headers(), (Headers{{"Content-Type", "image/png"}}));
    EXPECT_EQ(data.body(), std::string("\x00\x01", 2));

    EXPECT_TRUE(DownloadRequest(bare("/f")).isDownload());
    DictionaryRequest posted(
        {.endpoint = "/p", .method = APIMethod::post, .parameters = std::nullopt, .payload = Json{{"a", 1}}});
    EXPECT_EQ(posted.body(), "{\"a\":1}");
    EXPECT_FALSE(DictionaryRequest(bare("/p")).body());
    // Text that is not UTF-8 cannot be written as JSON: the body fails, so nothing would be sent.
    DictionaryRequest broken(
        {.endpoint = "/p", .method = APIMethod::post, .parameters = std::nullopt, .payload = Json{{"a", "\xFF"}}});
    EXPECT_ANY_THROW(broken.body());
}

TEST(RequestDescriptions, MethodsAreLowerCaseRawValues) {
    const std::pair<const char*, std::optional<APIMethod>> cases[] = {
        {"get", APIMethod::get}, {"post", APIMethod::post}, {"put", APIMethod::put},
        {"delete", APIMethod::delete_}, {"GET", std::nullopt}, {"patch", std::nullopt}, {"", std::nullopt},
    };
    for (auto [raw, method] : cases) EXPECT_EQ(apiMethod(raw), method) << raw;
    EXPECT_EQ(httpToken(APIMethod::delete_), "DELETE");
}

TEST(RequestDescriptions, SecretPathSegmentsAreRedactedInTheShownEndpoint) {
    SimpleRequest request(bare("/api/v2/client/auth/tok%2Fen"));
    EXPECT_EQ(request.loggableEndpoint(), "/api/v2/client/auth/tok%2Fen");
    request.markSecretPathSegment("tok%2Fen");
    EXPECT_EQ(request.loggableEndpoint(), "/api/v2/client/auth/<redacted>");
}

}  // namespace request_description_tests
