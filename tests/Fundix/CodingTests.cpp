/*
 * Checks that records turn into JSON text and come back unchanged, and that bad input ends in a
 * DecodingError of a stated kind at a stated coding path. The sample records supply the free
 * functions encodeJson and decodeJson, found through their namespace, with Tag naming the type to
 * decode. Failure checks mostly go through decodingFailure, which turns a thrown error into a
 * value to inspect. The depth tests build trees as text or in memory and measure them against
 * maxJsonDepth. Tests that call declareChainNesting change state that outlasts the call, so they
 * set its steps back to 0 at their end.
 */
#include <fundix/AnyCodable.h>
#include <fundix/Coding.h>
#include <fundix/Date.h>
#include <fundix/URL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace coding_tests {

using namespace fundix;

namespace sample {

struct Item {
    std::string name;
    std::optional<std::int64_t> size;       // left out when absent
    std::optional<std::string> remoteId;    // written as null when absent, key required
    std::vector<std::string> tags;
    friend bool operator==(const Item&, const Item&) = default;
};

// The order of these calls is the order of keys in the text: "size" comes out before "remoteId",
// which no alphabetical order would give. The round-trip test compares that text literally, so
// moving a call breaks it.
void encodeJson(Encoder& e, const Item& v) {
    e.encode("name", v.name);
    e.encodeIfPresent("size", v.size);
    e.encodeNullable("remoteId", v.remoteId);
    e.encode("tags", v.tags);
}
Item decodeJson(const Decoder& d, Tag<Item>) {
    // Braces evaluate their parts from left to right, so keys are read in member order and the
    // first bad one decides the error.
    return Item{d.decode<std::string>("name"), d.decodeIfPresent<std::int64_t>("size"),
                d.decodeNullable<std::string>("remoteId"), d.decode<std::vector<std::string>>("tags")};
}

// Written as a bare string instead of an object, so in a flat map the key is a plain element. The
// defaulted ordering is what std::map needs to hold it as a key.
struct Id {
    std::string raw;
    friend auto operator<=>(const Id&, const Id&) = default;
};
void encodeJson(Encoder& e, const Id& v) { e.encode(v.raw); }
Id decodeJson(const Decoder& d, Tag<Id>) { return Id{d.decode<std::string>()}; }

// Has no encodeJson, so an AnyCodable can hold it but encoding it has to fail.
struct NoCoding {};

// A recursive record: its decoding recurses once per level of the input.
struct Nest {
    // A vector member may be declared while Nest is still incomplete, which lets the record
    // contain itself.
    std::vector<Nest> children;
};
void encodeJson(Encoder& e, const Nest& v) { e.encode("children", v.children); }
// Every record costs two levels of JSON nesting, its object and the array under "children".
Nest decodeJson(const Decoder& d, Tag<Nest>) { return Nest{d.decode<std::vector<Nest>>("children")}; }

}  // namespace sample

namespace {

using sample::Id;
using sample::Item;

// Runs f and returns the DecodingError it throws, so that kind, subject and path can be checked
// afterwards. Exceptions of other types pass through to the test.
DecodingError decodingFailure(const std::function<void()>& f) {
    try {
        f();
    } catch (const DecodingError& e) {
        return e;
    }
    ADD_FAILURE() << "expected a decoding error";
    // Reached only when f did not throw. The value lets the caller's checks go on, and since its
    // kind can match what they expect, it is the failure recorded above that marks the test as
    // failed.
    return DecodingError(DecodingError::Kind::dataCorrupted, {}, "none");
}

TEST(Coding, RecordRoundTripKeepsKeyOrderAndOmissions) {
    Item item{"a.sketch", std::nullopt, std::nullopt, {"x"}};
    EXPECT_EQ(encodeToString(item), R"({"name":"a.sketch","remoteId":null,"tags":["x"]})");
    EXPECT_EQ(decodeFromString<Item>(encodeToString(item)), item);
    // An empty vector is still written, as [], unlike an absent size, which leaves no key.
    Item full{"b", 7, "r1", {}};
    EXPECT_EQ(encodeToString(full), R"({"name":"b","size":7,"remoteId":"r1","tags":[]})");
    EXPECT_EQ(decodeFromString<Item>(encodeToString(full)), full);
}

TEST(Coding, NullAndMissingAreTellApartByEachKeyedHelper) {
    struct Case {
        const char* name;
        const char* json;
        // No value here means that decoding must succeed; the path is then not looked at.
        std::optional<DecodingError::Kind> failure;
        // A missing key is reported at the object that lacks it, hence the empty path at the top
        // level. A null or mistyped value is reported at its own place: the 2 in ["a",2] gives
        // tags[1].
        std::string path;
    } cases[] = {
        {"optional missing", R"({"name":"n","remoteId":null,"tags":[]})", std::nullopt, ""},
        {"optional null", R"({"name":"n","size":null,"remoteId":null,"tags":[]})", std::nullopt, ""},
        {"nullable missing", R"({"name":"n","tags":[]})", DecodingError::Kind::keyNotFound, ""},
        {"required null", R"({"name":null,"remoteId":null,"tags":[]})", DecodingError::Kind::valueNotFound, "name"},
        {"required missing", R"({"remoteId":null,"tags":[]})", DecodingError::Kind::keyNotFound, ""},
        {"wrong element", R"({"name":"n","remoteId":null,"tags":["a",2]})", DecodingError::Kind::typeMismatch, "tags[1]"},
        {"not an object", R"([1])", DecodingError::Kind::typeMismatch, ""},
    };
    for (const auto& c : cases) {
        if (!c.failure) {
            EXPECT_NO_THROW(decodeFromString<Item>(c.json)) << c.name;
            continue;
        }
        auto e = decodingFailure([&] { decodeFromString<Item>(c.json); });
        EXPECT_EQ(e.kind(), *c.failure) << c.name;
        EXPECT_EQ(describe(e.codingPath()), c.path) << c.name;
    }
}

TEST(Coding, CodingPathNamesKeysAndIndicesDownToTheFailure) {
    auto e = decodingFailure([] {
        decodeFromString<std::map<std::string, std::vector<Item>>>(R"({"p":[{"name":"a","remoteId":null,"tags":[]},{"name":"b","tags":[]}]})");
    });
    EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
    // The missing key is named by the subject and is not part of the path, which ends at the
    // second element of "p".
    EXPECT_EQ(e.subject(), "remoteId");
    ASSERT_EQ(e.codingPath().size(), 2u);
    EXPECT_EQ(e.codingPath()[0].stringValue, "p");
    EXPECT_EQ(e.codingPath()[1].intValue, 1);
}

TEST(Coding, FlatMapsAlternateKeysAndValuesAndRejectOddLengths) {
    std::map<Id, Item> map{{Id{"k1"}, Item{"a", 1, "r", {}}}, {Id{"k2"}, Item{"b", std::nullopt, std::nullopt, {}}}};
    Json j;
    Encoder e(j);
    encodeFlatMap(e, map);
    // Two entries make four elements: k1, its item, k2, its item. The keys therefore sit at the
    // even indices.
    ASSERT_EQ(j.size(), 4u);
    EXPECT_EQ(j[0], "k1");
    EXPECT_EQ(j[2], "k2");
    EXPECT_EQ((decodeFlatMap<std::map<Id, Item>>(Decoder(j))), map);

    Json empty = Json::array();
    EXPECT_TRUE((decodeFlatMap<std::map<Id, Item>>(Decoder(empty))).empty());

    // One element is a key without its value, so the length alone makes the data invalid.
    Json odd = Json::array({"k1"});
    auto err = decodingFailure([&] { decodeFlatMap<std::map<Id, Item>>(Decoder(odd)); });
    EXPECT_EQ(err.kind(), DecodingError::Kind::dataCorrupted);
}

TEST(Coding, AttemptGivesNoneWithoutThrowingForAnotherForm) {
    Json j = parseJson(R"({"v":"text"})");
    Decoder d(j);
    // The value exists but is text, so asking for an integer gives nullopt, the same answer as for
    // a missing key below.
    EXPECT_EQ(d.attempt<std::int64_t>("v"), std::nullopt);
    EXPECT_EQ(d.attempt<std::string>("v"), "text");
    EXPECT_EQ(d.attempt<std::string>("missing"), std::nullopt);
}

TEST(Coding, IntegersOutsideTheirTypeAreCorruptedNotWrapped) {
    // The largest int is accepted and the next number refused, which pins the range check to the
    // exact boundary.
    EXPECT_EQ(decodeFromString<int>("2147483647"), 2147483647);
    EXPECT_EQ(decodingFailure([] { decodeFromString<int>("2147483648"); }).kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(decodingFailure([] { decodeFromString<std::uint64_t>("-1"); }).kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(decodingFailure([] { decodeFromString<std::int64_t>("1.5"); }).kind(), DecodingError::Kind::dataCorrupted);
    // A fraction of zero still counts as an integer, while 1.5 above is refused instead of being
    // cut to 1.
    EXPECT_EQ(decodeFromString<std::int64_t>("3.0"), 3);
    EXPECT_EQ(decodingFailure([] { decodeFromString<bool>("1"); }).kind(), DecodingError::Kind::typeMismatch);
}

TEST(Coding, InvalidTextIsCorruptedData) {
    auto e = decodingFailure([] { decodeFromString<Item>("{not json"); });
    EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    // The text fails in the parser, before any key has been entered, so there is no path to
    // report.
    EXPECT_TRUE(e.codingPath().empty());
}

// A decoding error names the place and the kind of fault, never the text it was given: an answer cut
// inside a token must not bring the token into a log line.
TEST(Coding, DecodingErrorsNeverQuoteTheInput) {
    const struct {
        const char* name;
        std::function<void()> decode;
        // Left empty where only the absence of the input is checked. The first case fixes the
        // whole message: its text has 22 characters, so the parser reports column 23, just past
        // the end.
        std::string expected;
    } cases[] = {
        {"JSON cut inside a string", [] { decodeFromString<Item>(R"({"id": "tok-cut-inside)"); },
         "dataCorrupted at \"\": The given data was not valid JSON. [json.exception.parse_error.101] parse error at line 1, "
         "column 23: syntax error while parsing value - invalid string: missing closing quote"},
        {"invalid literal", [] { decodeFromString<Item>("{\"id\": tok-literal}"); }, ""},
        {"number past every type", [] { decodeFromString<Json>("[1e99999]"); }, ""},
        {"integer past its type", [] { decodeFromString<int>("98765432109"); }, ""},
        {"URL that is none", [] { decodeFromString<URL>(R"("tok url with spaces")"); }, ""},
        {"date that is none", [] { decodeFromString<Date>(R"("tok-not-a-date")"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = decodingFailure(c.decode).description();
        if (!c.expected.empty()) {
            EXPECT_EQ(text, c.expected);
        }
        for (const char* input : {"tok", "99999", "98765432109"}) EXPECT_EQ(text.find(input), std::string::npos) << text;
    }
    // The library's exception caught anywhere else becomes an error without the input as well.
    try {
        auto parsed = Json::parse(R"(["tok-secret", tok-tail)");
        ADD_FAILURE() << "parsed " << parsed.size();
    } catch (...) {
        // Takes no argument and works from the exception being handled, so it has to be called
        // inside the handler.
        auto e = Error::current();
        EXPECT_EQ(e.description().find("tok"), std::string::npos) << e.description();
        EXPECT_NE(e.description().find("parse_error"), std::string::npos) << e.description();
    }
}

// Two levels give [[]] for arrays and {"children":[{"children":[]}]} for records, so a record
// level nests twice as deep as an array level.
std::string nestedText(std::size_t levels, bool objects) {
    std::string open = objects ? R"({"children":[)" : "[";
    std::string close = objects ? "]}" : "]";
    std::string text;
    text.reserve(levels * (open.size() + close.size()));
    for (std::size_t i = 0; i < levels; ++i) text += open;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
}

// The coding path of the first container past the limit, for the two nestings above.
std::string pathPastLimit(bool objects) {
    std::string path;
    // Records alternate between key and index, with a dot before every key but the first: four
    // steps give children[0].children[0].
    for (std::size_t i = 0; i < maxJsonDepth; ++i) path += objects ? (i % 2 ? "[0]" : (i ? ".children" : "children")) : "[0]";
    return path;
}

TEST(Coding, NestingPastTheLimitIsCorruptedDataNotACrash) {
    struct Case {
        const char* name;
        // The limit counts containers, not records, which is why the record cases use half of
        // maxJsonDepth.
        std::size_t levels;
        bool objects;
        bool refused;
    } cases[] = {
        {"100,000 arrays", 100000, false, true},
        {"50,000 records", 50000, true, true},
        {"arrays at the limit", maxJsonDepth, false, false},
        {"one array past the limit", maxJsonDepth + 1, false, true},
        {"records at the limit", maxJsonDepth / 2, true, false},
        {"records one past the limit", maxJsonDepth / 2 + 1, true, true},
    };
    for (const auto& c : cases) {
        std::string text = nestedText(c.levels, c.objects);
        if (!c.refused) {
            Json j = parseJson(text);
            EXPECT_NO_THROW(fromJson<Json>(j)) << c.name;
            if (c.objects) {
                EXPECT_NO_THROW(fromJson<sample::Nest>(j)) << c.name;
            }
            continue;
        }
        // The refusal already comes from parsing, so no record decoder runs on such text.
        auto e = decodingFailure([&] { parseJson(text); });
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted) << c.name;
        EXPECT_EQ(describe(e.codingPath()), pathPastLimit(c.objects)) << c.name;
    }
}

// Text written from a tree is the library's own `dump`, byte for byte, at every indent; a tree far
// deeper than any parsed one (built in memory) is written too, without running out of stack.
TEST(Coding, TreeTextIsTheLibrarysDumpAtAnyDepth) {
    const Json trees[] = {
        nullptr,
        Json::object(),
        Json::array(),
        parseJson(R"({"a":[1,-2,3.5,true,null,"x\"y\\z\n\u0001é"],"b":{},"c":[],"d":{"e":[[],{}],"f":{"g":18446744073709551615}}})"),
        parseJson(R"([[[{"k":"v"}]],[],{"z":1,"a":2}])"),
        Json("plain"),
    };
    // An indent of -1 is the library's one-line form; 0 breaks lines without indenting them.
    for (const auto& tree : trees)
        for (int indent : {-1, 0, 1, 4}) EXPECT_EQ(dumpJson(tree, indent), tree.dump(indent)) << tree.dump() << " at " << indent;

    const std::size_t depth = 100000;
    Json deep = "end";
    // Built from the inside out, so the outermost level carries the highest number, 99999. Moving
    // the tree into each new level avoids copying everything built so far on every pass.
    for (std::size_t i = 0; i < depth; ++i) {
        Json level = Json::object();
        level["n"] = i;
        level["next"] = Json::array();
        level["next"].push_back(std::move(deep));
        deep = std::move(level);
    }
    const std::string text = dumpJson(deep);
    EXPECT_TRUE(text.starts_with(R"({"n":99999,"next":[{"n":99998,"next":[)")) << text.substr(0, 80);
    std::string tail = R"({"n":0,"next":["end"]})";
    // The starting tail already closes level 0, so the loop runs depth - 1 times, once for each
    // level around it.
    for (std::size_t i = 1; i < depth; ++i) tail += "]}";
    EXPECT_TRUE(text.ends_with(tail));
    EXPECT_EQ(std::count(text.begin(), text.end(), '['), static_cast<std::ptrdiff_t>(depth));
}

// A declared chain far longer than a file's (a tree built in memory) is copied by the decoder without
// running out of stack, and the copy is the tree.
TEST(Coding, ADeepDeclaredChainIsCopiedWithoutRecursion) {
    declareChainNesting({.key = "after", .siblings = {"step"}, .maxSteps = 100000});
    Json deep = Json::array({1, "two", Json::object({{"three", 3}})});
    for (int i = 0; i < 100000; ++i) {
        Json step = Json::object();
        step["step"] = i;
        step["after"] = std::move(deep);
        deep = std::move(step);
    }
    const Json copy = fromJson<Json>(deep);
    // Compared as text because dumpJson copes with this depth, whereas the library's == on trees
    // recurses once per level.
    EXPECT_EQ(dumpJson(copy), dumpJson(deep));
    declareChainNesting({.key = "after", .siblings = {"step"}, .maxSteps = 0});
}

TEST(Coding, DecodingATreeBuiltInMemoryStopsAtTheLimit) {
    Json root = Json::array();
    Json* innermost = &root;
    // The pointer stays valid because each array gets a single element and is not grown again.
    for (int i = 0; i < 100000; ++i) innermost = &innermost->emplace_back(Json::array());

    auto copied = decodingFailure([&] { fromJson<Json>(root); });
    EXPECT_EQ(copied.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(copied.codingPath().size(), maxJsonDepth);

    // A recursive record over the same depth fails where its decoder passes the limit.
    Json records = Json::object();
    Json* member = &records;
    // Indexing creates "children" as null, and emplace_back turns that null into an array before
    // adding the object.
    for (int i = 0; i < 100000; ++i) member = &(*member)["children"].emplace_back(Json::object());
    (*member)["children"] = Json::array();
    auto nested = decodingFailure([&] { fromJson<sample::Nest>(records); });
    EXPECT_EQ(nested.kind(), DecodingError::Kind::dataCorrupted);
    // One step longer than the path of the plain copy above, which ends at maxJsonDepth.
    EXPECT_EQ(nested.codingPath().size(), maxJsonDepth + 1);
}

// A declared chain's steps (an object under the chain's key, beside its siblings) are the data's own
// nesting: parsed and copied up to the declared number of steps beyond the limit; the same key
// without the siblings, and steps past the declared number, count as any other nesting.
TEST(Coding, ADeclaredChainNestsPastTheLimitUpToItsSteps) {
    declareChainNesting({.key = "after", .siblings = {"step"}, .maxSteps = 2000});
    // Two steps with siblings give {"step":1,"after":{"step":1,"after":null}}.
    auto chain = [](std::size_t steps, bool withSiblings) {
        std::string text;
        for (std::size_t i = 0; i < steps; ++i) text += withSiblings ? R"({"step":1,"after":)" : R"({"after":)";
        text += "null";
        text.append(steps, '}');
        return text;
    };
    // 2000 objects are covered by the declaration and the remaining maxJsonDepth use up the
    // ordinary limit, so one more object must be refused.
    Json read = parseJson(chain(2000 + maxJsonDepth, true));
    EXPECT_EQ(fromJson<Json>(read), read);
    EXPECT_EQ(dumpJson(read), chain(2000 + maxJsonDepth, true));
    EXPECT_EQ(decodingFailure([&] { parseJson(chain(2000 + maxJsonDepth + 1, true)); }).kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(decodingFailure([&] { parseJson(chain(maxJsonDepth + 1, false)); }).kind(), DecodingError::Kind::dataCorrupted);
    // Arrays inside the steps still count: the limit holds for everything that is not a step.
    std::string arrays = R"({"step":1,"after":{"step":1,"after":)" + std::string(maxJsonDepth - 1, '[') + std::string(maxJsonDepth - 1, ']') + "}}";
    // The outer object lies under no "after" and counts as ordinary nesting; the inner one is a
    // step and does not. With maxJsonDepth - 1 arrays the total is exactly the limit, and one
    // array more exceeds it.
    EXPECT_NO_THROW(parseJson(arrays));
    arrays = R"({"step":1,"after":{"step":1,"after":)" + std::string(maxJsonDepth, '[') + std::string(maxJsonDepth, ']') + "}}";
    EXPECT_THROW(parseJson(arrays), DecodingError);
    // A tree built in memory past the declared steps is measured the same way before it is copied.
    Json deep = nullptr;
    for (std::size_t i = 0; i < 2000 + maxJsonDepth + 1; ++i) {
        Json step = Json::object();
        step["step"] = 1;
        step["after"] = std::move(deep);
        deep = std::move(step);
    }
    EXPECT_EQ(decodingFailure([&] { fromJson<Json>(deep); }).kind(), DecodingError::Kind::dataCorrupted);
    declareChainNesting({.key = "after", .siblings = {"step"}, .maxSteps = 0});
    // With the steps back at 0 even objects that have the sibling count in full, which also shows
    // that the declaration is no longer in force.
    EXPECT_THROW(parseJson(chain(maxJsonDepth + 1, true)), DecodingError);
}

TEST(Coding, NonFiniteNumbersCannotBeEncoded) {
    // JSON has no infinity, and the library's own dump would write null in its place, losing the
    // value silently.
    EXPECT_THROW(toJson(std::numeric_limits<double>::infinity()), EncodingError);
}

TEST(AnyCodable, EncodesCodableValuesAndRaisesInvalidValueForOthers) {
    AnyCodable item(Item{"a", 1, std::nullopt, {}});
    Json j;
    Encoder e(j);
    item.encode(e);
    EXPECT_EQ(j["name"], "a");
    // Stops the test on a null pointer, since the next line dereferences it.
    ASSERT_NE(item.get<Item>(), nullptr);
    EXPECT_EQ(item.get<Item>()->size, 1);

    AnyCodable opaque(sample::NoCoding{});
    EXPECT_FALSE(opaque.isEncodable());
    Json k;
    Encoder ek(k);
    try {
        opaque.encode(ek);
        ADD_FAILURE();
    } catch (const EncodingError& err) {
        EXPECT_NE(err.value().find("NoCoding"), std::string::npos);
    }
}

TEST(AnyCodable, LossyListsLeaveOutWhatCannotBeEncoded) {
    std::vector<AnyCodable> values{AnyCodable(1), AnyCodable(sample::NoCoding{}), AnyCodable(std::string("two"))};
    Json j;
    Encoder e(j);
    encodeLossy(e, values);
    EXPECT_EQ(j, parseJson(R"([1,"two"])"));
    // Decoding is lossy too: the 1 is not a string and is skipped, leaving only "two".
    EXPECT_EQ(decodeLossy<std::string>(Decoder(j)), std::vector<std::string>{"two"});
}

TEST(RuntimeTypeCoder, RegisteredMarkersDecodeBackToTheirType) {
    static const RegisterType<Item> registered("SampleItem");
    Json j;
    Encoder e(j);
    // Marker and record go through the same encoder and end up in one object, so this call has to
    // come first for "$type" to lead.
    RuntimeTypeCoder::encodeMarker(e, "SampleItem");
    encodeJson(e, Item{"x", std::nullopt, std::nullopt, {}});
    EXPECT_EQ(j.begin().key(), "$type");  // the marker comes before the record's keys
    auto value = decodeUntyped(Decoder(j));
    ASSERT_NE(std::any_cast<Item>(&value), nullptr);
    EXPECT_EQ(std::any_cast<Item>(value).name, "x");

    Json unknown = parseJson(R"({"$type":"Nope","a":1})");
    // An unregistered name is no error: the value comes back as plain Json. Assigning to value
    // inside the expression keeps the object alive for the pointer that any_cast returns.
    EXPECT_NE(std::any_cast<Json>(&(value = decodeUntyped(Decoder(unknown)))), nullptr);
}

TEST(EncodingFullState, ScopedFlagIsPerThreadAndRestored) {
    EXPECT_FALSE(encodingFullState());
    {
        EncodingFullStateScope scope;
        EXPECT_TRUE(encodingFullState());
        // Starts as true so that the check below passes only if the thread really read false. The
        // join comes before that read.
        bool other = true;
        std::thread([&] { other = encodingFullState(); }).join();
        EXPECT_FALSE(other);
        {
            // Leaving the inner scope must bring back the outer scope's true, not the default
            // false.
            EncodingFullStateScope inner(false);
            EXPECT_FALSE(encodingFullState());
        }
        EXPECT_TRUE(encodingFullState());
    }
    EXPECT_FALSE(encodingFullState());
}

}  // namespace

}  // namespace coding_tests
