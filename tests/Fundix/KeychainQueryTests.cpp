#include <fundix/KeychainError.h>
#include <fundix/KeychainPair.h>
#include <fundix/KeychainQuery.h>

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

namespace keychain_query_tests {

using namespace fundix;

namespace {

using Attrs = KeychainAttributes;

TEST(KeychainTypeAttr, CodesAreReadAsLittleEndianFourBytes) {
    struct Case {
        const char* name;
        std::string code;
        std::int32_t rawValue;
    };
    const Case cases[] = {
        {"four characters", "GHEN", 1313163335},
        {"empty text", "", 0},
        {"five characters use the first four", "GHENX", 1313163335},
        {"two characters fill the low bytes", "ab", 0x6261},
        {"non-ASCII bytes", "\xC3\xA9\xC3\xA9", static_cast<std::int32_t>(0xA9C3A9C3u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeychainTypeAttr::fromCode(c.code).rawValue(), c.rawValue);
    }
    EXPECT_EQ(KeychainTypeAttr::fromCodeBytes(std::string("ab\0\0xy", 6)), KeychainTypeAttr::fromCode("ab"));
}

TEST(KeychainTypeAttr, CodeGivesBackAllFourBytesOrNothingWhenNotUtf8) {
    EXPECT_EQ(KeychainTypeAttr::gitlab.code(), "__GL");
    EXPECT_EQ(KeychainTypeAttr(0).code(), std::string(4, '\0'));
    EXPECT_EQ(KeychainTypeAttr(static_cast<std::int32_t>(0xFFFFFFFFu)).code(), "");
    EXPECT_EQ(KeychainTypeAttr::fromCode("\xC3\xA9\xC3\xA9").code(), "\xC3\xA9\xC3\xA9");
}

TEST(KeychainTypeAttr, ProviderCasesMatchTheirConstantsInOrder) {
    using C = KeychainTypeAttr::Cases;
    const std::pair<C, KeychainTypeAttr> expected[] = {
        {C::tessel, KeychainTypeAttr::tessel},
        {C::bitbucket, KeychainTypeAttr::bitbucket},
        {C::bbserver, KeychainTypeAttr::bbserver},
        {C::github, KeychainTypeAttr::github},
        {C::azure, KeychainTypeAttr::azure},
        {C::githubenterprise, KeychainTypeAttr::githubenterprise},
        {C::gitlab, KeychainTypeAttr::gitlab},
        {C::gitlabonprem, KeychainTypeAttr::gitlabonprem},
    };
    ASSERT_EQ(KeychainTypeAttr::allCases.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        auto [c, constant] = expected[i];
        SCOPED_TRACE(rawValue(c));
        EXPECT_EQ(KeychainTypeAttr::allCases[i], c);
        EXPECT_EQ(typeAttr(c), constant);
        EXPECT_EQ(constant.code(), rawValue(c));
        EXPECT_EQ(keychainTypeCase(rawValue(c)), c);
    }
    EXPECT_EQ(keychainTypeCase("GHEN"), C::githubenterprise);
    EXPECT_EQ(keychainTypeCase("ghen"), std::nullopt);
    EXPECT_EQ(keychainTypeCase("GHE"), std::nullopt);
}

TEST(KeychainQuery, ProtocolsAndKeyTypesAreMatchedExactly) {
    EXPECT_EQ(keychainProtocolType("https"), KeychainProtocolType::https);
    EXPECT_EQ(keychainProtocolType("HTTPS"), std::nullopt);
    EXPECT_EQ(protocolCode(KeychainProtocolType::imaps), "imps");
    EXPECT_EQ(protocolCode(KeychainProtocolType::https), "htps");
    EXPECT_EQ(keychainKeyType("3des"), KeychainKeyQuery::KeyType::_3des);
    EXPECT_EQ(keychainKeyType("RSA"), std::nullopt);
}

TEST(KeychainQuery, AttributesHoldTheClassAndExactlyThePresentFields) {
    struct Case {
        const char* name;
        KeychainQuery query;
        Attrs expected;
    };
    const Case cases[] = {
        {"empty generic password", KeychainGenericPasswordQuery{}, {{"class", "genericPassword"}}},
        {"generic password",
         KeychainGenericPasswordQuery{.account = "42", .service = "app.id", .type = KeychainTypeAttr::tessel},
         {{"class", "genericPassword"}, {"account", "42"}, {"service", "app.id"}, {"type", "1397966164"}}},
        {"internet password with server and type",
         KeychainInternetPasswordQuery{.server = "github.com", .type = KeychainTypeAttr::github},
         {{"class", "internetPassword"}, {"server", "github.com"}, {"type", "1212637023"}}},
        {"internet password with every field",
         KeychainInternetPasswordQuery{.account = "u",
                                       .securityDomain = "realm",
                                       .protocol = KeychainProtocolType::https,
                                       .server = "proxy.local",
                                       .authType = 1684434036,
                                       .port = 8080,
                                       .path = "/x",
                                       .type = KeychainTypeAttr(-1),
                                       .label = "L",
                                       .comment = "C"},
         {{"class", "internetPassword"},
          {"account", "u"},
          {"securityDomain", "realm"},
          {"protocol", "htps"},
          {"server", "proxy.local"},
          {"authType", "1684434036"},
          {"port", "8080"},
          {"path", "/x"},
          {"type", "-1"},
          {"label", "L"},
          {"comment", "C"}}},
        {"internet password keeps empty texts", KeychainInternetPasswordQuery{.account = "", .port = 0},
         {{"class", "internetPassword"}, {"account", ""}, {"port", "0"}}},
        {"key with its required fields", KeychainKeyQuery{.applicationTag = "tag", .keyType = KeychainKeyQuery::KeyType::ec},
         {{"class", "key"}, {"applicationTag", "tag"}, {"keyType", "ec"}}},
        {"key with every field",
         KeychainKeyQuery{.applicationTag = "tag",
                          .applicationLabel = "label",
                          .keyType = KeychainKeyQuery::KeyType::rsa,
                          .sizeInBits = 2048,
                          .effectiveKeySize = 2048},
         {{"class", "key"},
          {"applicationTag", "tag"},
          {"applicationLabel", "label"},
          {"keyType", "rsa"},
          {"keySizeInBits", "2048"},
          {"effectiveKeySize", "2048"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.query.attributes(), c.expected);
    }
}

TEST(KeychainQuery, DescriptionNamesTheCaseAndPresentFields) {
    EXPECT_EQ(description(KeychainInternetPasswordQuery{.account = "u",
                                                        .protocol = KeychainProtocolType::https,
                                                        .server = "github.com",
                                                        .port = 443,
                                                        .type = KeychainTypeAttr::github}),
              "internetPassword(account: \"u\", protocol: https, server: \"github.com\", port: 443, type: \"__GH\")");
    EXPECT_EQ(description(KeychainGenericPasswordQuery{.type = KeychainTypeAttr(0)}), "genericPassword(type: 0)");
    EXPECT_EQ(description(KeychainGenericPasswordQuery{}), "genericPassword()");
}

TEST(KeychainError, StatusesMapToTheirCasesAndOthersToOsStatus) {
    Error notFound = keychainError(-25300);
    ASSERT_TRUE(notFound.is<KeychainError>());
    EXPECT_EQ(notFound, Error(KeychainError(KeychainError::errSecItemNotFound)));
    EXPECT_EQ(notFound.description(), "The specified item could not be found in the keychain.");
    EXPECT_EQ(notFound.code(), -25300);
    EXPECT_TRUE(isKeychainItemNotFound(notFound));

    Error other = keychainError(-25256);
    ASSERT_TRUE(other.is<KeychainOperationError>());
    EXPECT_EQ(other.description(), "KeychainOperationError OSStatus -25256");
    EXPECT_FALSE(isKeychainItemNotFound(other));
    EXPECT_THROW(throwKeychainError(-25244), KeychainError);

    EXPECT_EQ(KeychainError::fromStatus(0), std::nullopt);
    EXPECT_EQ(KeychainError(KeychainError::errSecInvalidOwnerEdit).description(),
              "An invalid attempt to change the owner of an item");
    EXPECT_EQ(KeychainError(KeychainError::errSecParam).description(),
              "One or more parameters passed to a function where not valid.");
}

TEST(KeychainError, HashedByItsStatus) {
    std::unordered_set<KeychainError> errors{KeychainError(KeychainError::errSecParam), KeychainError(KeychainError::errSecDecode),
                                             *KeychainError::fromStatus(-50)};
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(std::hash<KeychainError>{}(KeychainError(KeychainError::errSecItemNotFound)), std::hash<std::int32_t>{}(-25300));
}

TEST(KeychainError, OperationErrorMessagesAndLogNames) {
    EXPECT_EQ(KeychainOperationError::invalidResult().description(), "KeychainOperationError Invalid result: ");
    EXPECT_EQ(KeychainOperationError::invalidResult("item").description(), "KeychainOperationError Invalid result: item");
    EXPECT_EQ(KeychainOperationError::dataNotConvertibleToString().description(),
              "KeychainOperationError: Data not convertible to String");
    EXPECT_EQ(keychainErrorName(keychainError(-25308)), "errSecInteractionNotAllowed");
    EXPECT_EQ(keychainErrorName(keychainError(-1)), "osStatus(-1)");
}

TEST(KeychainPair, PrintsEverythingButTheSecret) {
    KeychainPair pair{.account = "alice", .data = "hunter2-token", .type = KeychainTypeAttr::github, .label = "L"};
    std::ostringstream out;
    out << pair;
    EXPECT_EQ(out.str().find("hunter2"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("13 bytes"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("alice"), std::string::npos) << out.str();
}

}  // namespace

}  // namespace keychain_query_tests
