/*
 * Checks how errors of different concrete types are held in one value type, compared, combined and
 * carried through JSON. A thrown object is captured into that value, can be asked for its concrete
 * type, and can be thrown again as that type. Lists of errors are either flattened or merged by
 * key, and both results are compared by value and position. The last tests turn errors into a
 * domain, code and user info form, then decode that form strictly. A local error type supplies the
 * merging behaviour for the test that needs it.
 */
#include <fundix/AnyCodable.h>
#include <fundix/Error.h>
#include <fundix/PlatformError.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace error_tests {

using namespace fundix;

namespace {

// A mergeable error for these tests: failures of the same tool join into one that carries the
// details of both.
struct ToolFailure final : ErrorImpl<ToolFailure>, MergeableError {
    ToolFailure(std::string tool, std::vector<std::string> details) : tool(std::move(tool)), details(std::move(details)) {}
    std::string description() const override { return tool + " failed"; }
    std::string mergeKey() const override { return tool; }
    std::optional<Merged> merged(const Error& other) const override {
        auto* o = other.as<ToolFailure>();
        // The type is checked before the tool name because the other error may be of any type; an
        // empty result means the pair stays separate.
        if (!o || o->tool != tool) return std::nullopt;
        auto all = details;
        // This error's details come first, so the merge order shows in the result and the
        // defaulted equality, which compares the vectors, can detect it.
        all.insert(all.end(), o->details.begin(), o->details.end());
        return Merged{tool, Error(ToolFailure(tool, all))};
    }
    friend bool operator==(const ToolFailure&, const ToolFailure&) = default;
    std::string tool;
    std::vector<std::string> details;
};

TEST(Error, ThrownConcreteErrorsComeBackTypedFromTheCurrentException) {
    try {
        throw RunError::requirementNotSet("base", "Finder.cpp", 12);
    } catch (...) {
        Error e = Error::current();
        ASSERT_TRUE(e.is<RunError>());
        EXPECT_EQ(e.as<RunError>()->kind(), RunError::Kind::requirementNotSet);
        EXPECT_EQ(e.as<RunError>()->text(), "base");
        EXPECT_EQ(e, Error(RunError::requirementNotSet("base", "Finder.cpp", 12)));
        // The line number takes part in equality: the same text and file with 13 in place of 12 is
        // a different error.
        EXPECT_NE(e, Error(RunError::requirementNotSet("base", "Finder.cpp", 13)));
    }
}

TEST(Error, ForeignExceptionsBecomeGenericErrorsWithTheirText) {
    // The exception pointer is made directly, so this path needs no active catch block, unlike the
    // capture of the current exception.
    Error e = Error::from(std::make_exception_ptr(std::runtime_error("disk on fire")));
    ASSERT_TRUE(e.is<GenericError>());
    EXPECT_EQ(e.description(), "disk on fire");
}

TEST(Error, RaiseRethrowsTheConcreteType) {
    Error e(RunError::cancelled());
    // The value holds its error behind a common type, yet a handler for the concrete type must
    // still catch what it throws.
    EXPECT_THROW(e.raise(), RunError);
    EXPECT_TRUE(isCancellation(e));
    EXPECT_FALSE(isCancellation(Error(RunError::corruptedOutput())));
    EXPECT_STREQ(RunError::cancelled().what(), "The operation was cancelled");
}

TEST(Error, PayloadFreeRunErrorKindsKeepTheirOrder) {
    // Retry policies name the unreadable-output case by its position among the payload-free cases.
    EXPECT_EQ(static_cast<int>(RunError::Kind::cancelled), 0);
    EXPECT_EQ(static_cast<int>(RunError::Kind::corruptedOutput), 3);
}

TEST(Error, CombinedErrorSummarizesItsPartsPrimaryFirstAndFlattensNesting) {
    Error a(GenericError("a")), b(GenericError("b")), c(GenericError("c"));
    // One part is itself a combination, so a list nested as a, (b, c) has to come out as a, b, c.
    Error combined(CombinedError({a, Error(CombinedError({b, c}))}));
    auto parts = combined.summarized();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], a);
    EXPECT_EQ(parts[2], c);
    EXPECT_EQ(a.summarized(), std::vector<Error>{a});
    // A list of one yields its element, while the list of three yields nothing rather than its
    // first entry.
    EXPECT_EQ(onlyValue(a.summarized()), a);
    EXPECT_EQ(onlyValue(parts), std::nullopt);
}

TEST(Error, MergeableErrorsWithOneKeyMergeInOrderOfFirstAppearance) {
    // The two "diff" failures are separated by an unrelated error. The second joins the first at
    // position 0 with details 1 and 2, so four errors become three and the others keep their
    // order.
    std::vector<Error> errors{Error(ToolFailure("diff", {"1"})), Error(GenericError("x")), Error(ToolFailure("diff", {"2"})),
                              Error(ToolFailure("merge", {"3"}))};
    auto merged = mergeErrors(errors);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0], Error(ToolFailure("diff", {"1", "2"})));
    EXPECT_EQ(merged[1], Error(GenericError("x")));
    EXPECT_EQ(merged[2], Error(ToolFailure("merge", {"3"})));
}

TEST(PlatformError, RoundTripsThroughJsonAndComparesByValue) {
    PlatformError original("GitError", -3, Json{{"NSLocalizedDescription", "reference not found"}, {"klass", 4}});
    Json j = toJson(original);
    EXPECT_EQ(j["domain"], "GitError");
    auto back = fromJson<PlatformError>(j);
    EXPECT_EQ(back, original);
    // The description is read from the localized description entry of the user info, so it
    // survives the round trip with that dictionary.
    EXPECT_EQ(back.description(), "reference not found");
    EXPECT_NE(back, PlatformError("GitError", -4, original.userInfo()));
}

TEST(PlatformError, AnyErrorBridgesToDomainCodeAndDescription) {
    auto bridged = PlatformError::from(Error(RunError::corruptedOutput()));
    EXPECT_EQ(bridged.domain(), "Fundix.RunError");
    // The code is the numeric value of the error's kind, so reordering the kinds would change the
    // codes seen here.
    EXPECT_EQ(bridged.code(), 3);
    EXPECT_EQ(bridged.description(), "The output of the run could not be read");
}

TEST(PlatformError, DecodingRejectsMissingAndMistypedFields) {
    struct Case {
        const char* name;
        const char* json;
        DecodingError::Kind kind;
    } cases[] = {
        {"missing code", R"({"domain":"d"})", DecodingError::Kind::keyNotFound},
        {"null domain", R"({"domain":null,"code":1})", DecodingError::Kind::valueNotFound},
        {"text code", R"({"domain":"d","code":"1"})", DecodingError::Kind::typeMismatch},
        {"list user info", R"({"domain":"d","code":1,"userInfo":[]})", DecodingError::Kind::typeMismatch},
    };
    // A missing key, an explicit null and a wrong type must be told apart, and the text "1" is not
    // converted to a number. Catching by hand lets the kind be compared, and the name identifies
    // the failing row.
    for (const auto& c : cases) {
        try {
            decodeFromString<PlatformError>(c.json);
            ADD_FAILURE() << c.name;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
        }
    }
}

TEST(PlatformError, UntypedErrorsDecodeBackByTheirMarker) {
    std::vector<AnyCodable> values{AnyCodable(Error(PlatformError("D", 1))), AnyCodable(std::string("text"))};
    Json j;
    Encoder e(j);
    encodeLossy(e, values);
    auto decoded = decodeUntypedList(Decoder(j));
    ASSERT_EQ(decoded.size(), 2u);
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so this
    // assertion guards the dereference that follows.
    ASSERT_NE(std::any_cast<Error>(&decoded[0]), nullptr);
    EXPECT_EQ(*std::any_cast<Error>(&decoded[0]), Error(PlatformError("D", 1)));
    // A value without the error marker comes back as raw JSON, not as the std::string that was
    // encoded.
    ASSERT_NE(std::any_cast<Json>(&decoded[1]), nullptr);
    EXPECT_EQ(*std::any_cast<Json>(&decoded[1]), "text");
}

}  // namespace

}  // namespace error_tests
