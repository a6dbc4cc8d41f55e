// Text written as values are encoded must be the bytes the tree gives, whatever a record does.

#include <fundix/Coding.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <limits>

namespace text_encoding_tests {

using namespace fundix;

// The reference path: the encoder fills a tree, which is then dumped as compact text.
std::string viaTree(const std::function<void(Encoder&)>& encode) {
    Json j;
    Encoder e(j);
    encode(e);
    return j.dump();
}
// The path under test writes text directly. An indent of -1 asks for compact output, to match
// dump() without arguments.
std::string viaText(const std::function<void(Encoder&)>& encode) { return encodeText(encode, -1); }

// Built with push_back because the first character is NUL, which would end a C string literal at
// once.
std::string allControlCharacters() {
    std::string s;
    for (char c = 0; c < 0x20; ++c) s.push_back(c);
    return s;
}

TEST(TextEncoding, ScalarsMatchTheTreeByteForByte) {
    // Each case is encoded once through the tree and once as text, and the two results are
    // compared as bytes, so key order, escapes and number format all have to agree.
    struct Case {
        const char* name;
        std::function<void(Encoder&)> encode;
    } cases[] = {
        {"controls", [](Encoder& e) { e.encode(allControlCharacters()); }},
        {"quotes and backslashes", [](Encoder& e) { e.encode(std::string(R"(a"b\c/d)") + "\x7f"); }},
        {"empty string", [](Encoder& e) { e.encode(std::string()); }},
        {"two, three and four byte UTF-8", [](Encoder& e) { e.encode(std::string("é € 𝄞 \xEF\xBF\xBF \xF4\x8F\xBF\xBF")); }},
        {"NUL inside", [](Encoder& e) { e.encode(std::string("a\0b", 3)); }},
        {"integers", [](Encoder& e) {
             // Values at the edges of the integer types: the minimum has no positive counterpart
             // in 64 signed bits, the unsigned maximum does not fit a signed type, and 4000000000
             // exceeds 32 signed bits.
             e.encode("zero", 0);
             e.encode("minusOne", -1);
             e.encode("min", std::numeric_limits<std::int64_t>::min());
             e.encode("max", std::numeric_limits<std::int64_t>::max());
             e.encode("umax", std::numeric_limits<std::uint64_t>::max());
             e.encode("unsigned", 4000000000u);
         }},
        {"doubles", [](Encoder& e) {
             // Covers the sign of negative zero, whole values that must still read as floating
             // point, sizes that need an exponent, the smallest subnormal, and fractions that need
             // many digits to read back unchanged.
             e.encode(std::vector<double>{0.0, -0.0, 1.0, -1.5, 0.1, 1e100, 1e-7, 1e21, 1e15, 123456789012345680.0,
                                          5e-324, DBL_MAX, -DBL_MIN, 700000000.5, 1.0 / 3});
         }},
        {"booleans and null", [](Encoder& e) {
             e.encode("t", true);
             e.encode("f", false);
             e.encodeNull("n");
             e.encodeNullable("o", std::optional<int>());
         }},
        {"null over a key written before", [](Encoder& e) {
             // Writing "a" again must replace the value already put into the text, not add a
             // second "a" after "b".
             e.encode("a", 1);
             e.encodeNull("b");
             e.encodeNull("a");
             e.encode("c", std::optional<int>());
         }},
        {"embedded tree", [](Encoder& e) {
             // A ready-made tree has to be turned into text in the middle of the output, with its
             // own escapes, and the member after it must still get its comma.
             e.encode("j", Json::parse(R"({"b":[1,2.5,"x\u0001",{"z":null}],"a":{}})"));
             e.encode("after", 1);
         }},
        {"empty containers", [](Encoder& e) {
             e.nested("o").makeObject();
             e.nested("a").makeArray();
             e.encode("v", std::vector<int>());
             e.encode("m", std::map<std::string, int>());
         }},
        {"nothing written", [](Encoder&) {}},
        {"member left empty", [](Encoder& e) {
             // Neither returned encoder is written to, and the second call asks for an array
             // element from a value that already has a member.
             e.nested("x");
             e.appendElement();
         }},
        {"keys needing escapes", [](Encoder& e) {
             e.encode(std::string("k\"\n\x01"), 1);
             e.encode("ü", 2);
         }},
    };
    for (const auto& c : cases) EXPECT_EQ(viaText(c.encode), viaTree(c.encode)) << c.name;
    // Spelled out as a literal, so a mistake shared by both paths would still show. Five of the
    // characters have short escapes such as \n; the rest take four hex digits.
    EXPECT_EQ(viaText([](Encoder& e) { e.encode(allControlCharacters()); }),
              R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
              R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f")");
}

TEST(TextEncoding, InvalidUtf8FailsAsTheTreeDoes) {
    // In order: a stray continuation byte, an overlong form of NUL, a surrogate, a lead byte
    // beyond the Unicode range, a sequence cut short, a code point just above U+10FFFF, and a byte
    // that UTF-8 never uses.
    const char* invalid[] = {"\x80", "a\xC0\x80", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\xE2\x82", "\xF4\x90\x80\x80", "\xFF"};
    for (const char* text : invalid) {
        std::string treeError;
        try {
            viaTree([&](Encoder& e) { e.encode(std::string(text)); });
            Json(std::string(text)).dump();
        } catch (const Json::type_error& error) {
            treeError = error.what();
        }
        // Makes sure that the tree did reject the text; without a reference message the comparison
        // below would prove nothing.
        ASSERT_FALSE(treeError.empty()) << text;
        // Key and value must fail with the same message as the tree, so the text already written
        // around the string must not affect it.
        for (bool asKey : {false, true}) {
            try {
                viaText([&](Encoder& e) {
                    if (asKey)
                        e.encode(text, 1);
                    else
                        e.encode(std::string(text));
                });
                ADD_FAILURE() << "no failure for " << text;
            } catch (const Json::type_error& error) {
                EXPECT_EQ(error.what(), treeError) << text;
            }
        }
    }
}

// What records may do with an encoder beyond writing members in order.
TEST(TextEncoding, IrregularWritesGiveTheTreesResult) {
    struct Case {
        const char* name;
        std::function<void(Encoder&)> encode;
    } cases[] = {
        {"key written twice keeps its place", [](Encoder& e) {
             // The expected text is {"a":[3],"b":2,"c":4}: the second value for "a" goes where the
             // first one stood, even though "b" has been written since.
             e.encode("a", 1);
             e.encode("b", 2);
             e.encode("a", std::vector<int>{3});
             e.encode("c", 4);
         }},
        {"key written twice in a large object", [](Encoder& e) {
             for (int i = 0; i < 40; ++i) e.encode("k" + std::to_string(i), i);
             // By now 32 members follow "k7", and all of them have to survive the replacement,
             // which also changes the length and type of the value.
             e.encode("k7", "again");
             e.encode("last", true);
         }},
        {"scalar replaced by an object", [](Encoder& e) {
             // The scalar is already complete text when a member arrives, so it has to be dropped
             // in favour of {"x":1}.
             e.encode(5);
             e.encode("x", 1);
         }},
        {"object replaced by a scalar", [](Encoder& e) {
             e.encode("x", std::vector<std::string>{"a"});
             e.encode(std::string("plain"));
         }},
        {"array replaced by an object", [](Encoder& e) {
             e.appendElement().encode(1);
             e.makeObject();
             e.encode("y", 2);
         }},
        {"tree written through mid-object", [](Encoder& e) {
             e.encode("before", 1);
             // Direct access to the tree in the middle of an object: what was written so far must
             // already be in it, and members encoded afterwards must follow the one added here.
             e.json()["through"] = {1, 2};
             e.encode("after", 3);
         }},
        {"tree of a nested value", [](Encoder& e) {
             e.encode("a", 1);
             // Mixes ordinary writes and tree access on a nested encoder, then goes back to the
             // outer one, which has to continue after the whole nested value.
             auto n = e.nested("n");
             n.encode("x", 1);
             n.json()["y"] = "z";
             n.nested("deep").encode("w", 2.5);
             e.encode("b", 2);
         }},
        {"nested encoders filled in turn", [](Encoder& e) {
             auto a = e.nested("a");
             a.encode("x", 1);
             auto b = e.nested("b");
             b.appendElement().encode("y");
             b.appendElement().encode("z");
         }},
        // (A tree holds up to eight members without moving them, so the first encoder stays valid.)
        {"nested encoder used after its sibling", [](Encoder& e) {
             auto a = e.nested("a");
             auto b = e.nested("b");
             b.encode("y", 2);
             // Writes into "a" after its sibling "b" was opened and filled, so this member belongs
             // before text that already exists and cannot simply be appended.
             a.encode("x", 1);
             e.encode("c", 3);
         }},
        {"failure of a member caught by the record", [](Encoder& e) {
             // The exception leaves "n" half written. Since the record carries on, both paths must
             // agree on what remains of it before "error" is added.
             e.encode("a", 1);
             try {
                 auto n = e.nested("n");
                 n.encode("ok", 1);
                 n.encode("bad", std::numeric_limits<double>::infinity());
             } catch (const EncodingError&) {
                 e.encode("error", true);
             }
         }},
        {"failure replaced by another value", [](Encoder& e) {
             // The failed object is replaced as a whole, so nothing of "a" or "bad" may be left
             // around the string.
             try {
                 e.encode("a", 1);
                 e.encode("bad", std::numeric_limits<double>::quiet_NaN());
             } catch (const EncodingError&) {
                 e.encode(std::string("replacement"));
             }
         }},
    };
    for (const auto& c : cases) EXPECT_EQ(viaText(c.encode), viaTree(c.encode)) << c.name;
}

TEST(TextEncoding, NonFiniteNumbersAndIndentedText) {
    // JSON has no form for infinity, so encoding has to fail rather than write something that
    // reads back as another value.
    EXPECT_THROW(encodeToString(std::numeric_limits<double>::infinity()), EncodingError);
    std::map<std::string, std::vector<int>> value{{"a", {1, 2}}};
    EXPECT_EQ(encodeToString(value, 2), toJson(value).dump(2));
    EXPECT_EQ(encodeToString(value), R"({"a":[1,2]})");
}

}  // namespace text_encoding_tests
