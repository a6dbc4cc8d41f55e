#include <fundix/KeychainDelete.h>
#include <fundix/KeychainError.h>
#include <fundix/KeychainMemoryBackend.h>
#include <fundix/KeychainRead.h>
#include <fundix/KeychainWrite.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace keychain_operation_tests {

using namespace fundix;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Attrs = KeychainAttributes;

KeychainDate at(int seconds) { return KeychainDate(std::chrono::seconds(1'700'000'000 + seconds)); }

class KeychainOperations : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = defaultKeychainBackend();
        setDefaultKeychainBackend(store_);
    }
    void TearDown() override { setDefaultKeychainBackend(previous_); }

    void insert(Attrs attributes, std::string data, std::optional<KeychainDate> modified = at(0),
                std::optional<std::int32_t> contentStatus = {}, std::optional<std::int32_t> removeStatus = {}) {
        store_->insert({.attributes = std::move(attributes),
                        .data = std::move(data),
                        .modified = modified ? std::optional(keychainDateText(*modified)) : std::nullopt,
                        .contentStatus = contentStatus,
                        .removeStatus = removeStatus});
    }
    std::vector<std::string> storedData() const {
        std::vector<std::string> out;
        for (const auto& item : store_->items()) out.push_back(item.data);
        return out;
    }

    KeychainTextLog textLog() {
        return [this](std::string_view line) { lines_.emplace_back(line); };
    }
    KeychainErrorLog errorLog() {
        return [this](const std::optional<Error>& error, std::string_view line) {
            lines_.push_back(error ? std::string(line) + " [" + keychainErrorName(*error) + "]" : std::string(line));
        };
    }

    std::shared_ptr<KeychainMemoryBackend> store_ = std::make_shared<KeychainMemoryBackend>();
    std::shared_ptr<KeychainBackend> previous_;
    std::vector<std::string> lines_;
};

Error errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (...) {
        return Error::current();
    }
    ADD_FAILURE() << "the operation did not fail";
    return GenericError("no error");
}

const Attrs githubItem{{"class", "internetPassword"}, {"server", "github.com"}, {"account", "alice"}, {"type", "1212637023"}};
const KeychainInternetPasswordQuery githubQuery{.account = "alice", .server = "github.com", .type = KeychainTypeAttr::github};

// ---- reads

TEST_F(KeychainOperations, ReadFindsItemsHoldingEveryAttributeOfTheQuery) {
    insert(githubItem, "gh-token", at(1));
    insert({{"class", "internetPassword"}, {"server", "gitlab.com"}, {"account", "alice"}}, "gl-token", at(2));
    insert({{"class", "genericPassword"}, {"service", "github.com"}, {"account", "alice"}}, "generic", at(3));
    insert({{"class", "internetPassword"}, {"server", "github.com"}, {"account", "bob"}, {"accessGroup", "team"}},
           "bob-token", at(4));

    struct Case {
        const char* name;
        KeychainQuery query;
        std::optional<std::string> accessGroup;
        std::vector<std::string> data;  // newest first; empty: nothing matches
    };
    const Case cases[] = {
        {"server alone", KeychainInternetPasswordQuery{.server = "github.com"}, {}, {"bob-token", "gh-token"}},
        {"server and account", KeychainInternetPasswordQuery{.account = "alice", .server = "github.com"}, {}, {"gh-token"}},
        {"type restricts", KeychainInternetPasswordQuery{.type = KeychainTypeAttr::github}, {}, {"gh-token"}},
        {"another type", KeychainInternetPasswordQuery{.type = KeychainTypeAttr::gitlab}, {}, {}},
        {"an attribute the item lacks", KeychainInternetPasswordQuery{.server = "github.com", .port = 443}, {}, {}},
        {"class restricts", KeychainGenericPasswordQuery{.account = "alice"}, {}, {"generic"}},
        {"every internet password", KeychainInternetPasswordQuery{}, {}, {"bob-token", "gl-token", "gh-token"}},
        {"access group", KeychainInternetPasswordQuery{.server = "github.com"}, "team", {"bob-token"}},
        {"unknown access group", KeychainInternetPasswordQuery{}, "other", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.data.empty()) {
            EXPECT_TRUE(isKeychainItemNotFound(errorOf([&] { KeychainRead(c.query, {.accessGroup = c.accessGroup}); })));
            continue;
        }
        std::vector<std::string> data;
        for (const auto& pair : KeychainRead(c.query, {.accessGroup = c.accessGroup})) data.push_back(pair.data);
        EXPECT_EQ(data, c.data);
    }
}

TEST_F(KeychainOperations, ReadOfNothingFailsAfterItsFirstLogLine) {
    auto error = errorOf([&] { KeychainRead(githubQuery, {.log = textLog()}); });
    EXPECT_EQ(error, Error(KeychainError(KeychainError::errSecItemNotFound)));
    EXPECT_THAT(lines_, ElementsAre("KeychainRead: " + description(githubQuery) + " group: <nil>"));
}

TEST_F(KeychainOperations, ReadSkipsItemsThatCannotBeReadAndCountsThePairs) {
    auto grouped = githubItem;
    grouped["accessGroup"] = "g";
    insert(grouped, "first", at(3));
    insert(grouped, "second", at(2), KeychainError::errSecInteractionNotAllowed);
    insert(grouped, "third", at(1));

    auto pairs = KeychainRead(githubQuery, {.accessGroup = "g", .log = textLog()});
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].data, "first");
    EXPECT_EQ(pairs[1].data, "third");
    EXPECT_THAT(lines_, ElementsAre(HasSubstr(" group: g"),
                                    "KeychainRead: SecKeychainItemCopyContent has failed with errSecInteractionNotAllowed",
                                    "KeychainRead done: read 2 records"));
}

TEST_F(KeychainOperations, ReadFailsWithTheLastItemErrorWhenNoItemCanBeRead) {
    insert(githubItem, "a", at(1), KeychainError::errSecInteractionNotAllowed);
    insert(githubItem, "b", at(2), -12345);
    EXPECT_EQ(errorOf([&] { KeychainRead(githubQuery, {.log = textLog()}); }),
              Error(KeychainOperationError::osStatus(-12345)));
    EXPECT_THAT(lines_.back(), "KeychainRead: SecKeychainItemCopyContent has failed with osStatus(-12345)");
}

TEST_F(KeychainOperations, ReadSkipsAnItemWithoutDataAsAnInvalidResult) {
    store_->insert({.attributes = githubItem, .data = "hidden", .modified = keychainDateText(at(1)), .givesNoData = true});
    EXPECT_TRUE(errorOf([&] { KeychainRead(githubQuery); }).is<KeychainOperationError>());
    insert(githubItem, "", at(0));
    auto pairs = KeychainRead(githubQuery);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].data, "");
}

TEST_F(KeychainOperations, ReadSortsNewestFirstKeepingSearchOrderAmongEqualDates) {
    insert(githubItem, "undated", std::nullopt);
    insert(githubItem, "old", at(1));
    insert(githubItem, "new-a", at(5));
    insert(githubItem, "new-b", at(5));
    std::vector<std::string> data;
    std::vector<KeychainDate> dates;
    for (const auto& pair : KeychainRead(githubQuery)) {
        data.push_back(pair.data);
        dates.push_back(pair.modified);
    }
    EXPECT_THAT(data, ElementsAre("new-a", "new-b", "old", "undated"));
    EXPECT_EQ(dates.back(), keychainDistantPast);
    using namespace std::chrono;
    EXPECT_EQ(year_month_day(floor<days>(keychainDistantPast)), year{1} / January / 1);
}

// Every store gives the modification date in the one stored form, and the read parses it: the same
// text reads as the same date whatever store holds it; anything else is the distant past.
TEST_F(KeychainOperations, TheModificationDateIsReadFromItsStoredForm) {
    using namespace std::string_literals;
    using namespace std::chrono;
    const KeychainDate noon = sys_days{2024y / March / 5} + 12h + 30min + 15s;
    EXPECT_EQ(keychainDateText(noon), "20240305123015Z");
    EXPECT_EQ(keychainDateText(keychainDistantPast), "00010101000000Z");
    struct Case {
        std::string stored;
        KeychainDate read;
    };
    const Case cases[] = {
        {"20240305123015Z", noon},
        {"20240305123015Z\0"s, noon},
        {"\0\0"s + "20240305123015Z\0\0"s, noon},
        {"20240305133015+0100", noon},
        {"20240305070015-0530", noon},
        {"00010101000000Z", keychainDistantPast},
        {"20240305123015", keychainDistantPast},
        {"20240230123015Z", keychainDistantPast},
        {"20240305243015Z", keychainDistantPast},
        {"2024030512301Z", keychainDistantPast},
        {"20240305123015+01", keychainDistantPast},
        {"1709641815", keychainDistantPast},
        {"", keychainDistantPast},
        {"2024\xff" "0305123015Z", keychainDistantPast},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        store_ = std::make_shared<KeychainMemoryBackend>();
        setDefaultKeychainBackend(store_);
        store_->insert({.attributes = githubItem, .data = "x", .modified = c.stored});
        auto pairs = KeychainRead(githubQuery);
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0].modified, c.read);
    }
    EXPECT_EQ(parseKeychainDate(keychainDateText(at(7))), at(7));
}

TEST_F(KeychainOperations, ReadTurnsItemAttributesIntoThePairFields) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        Attrs extra;
        KeychainPair expected;
    };
    const Case cases[] = {
        {"plain", {{"account", "alice"}, {"type", "1212637023"}, {"label", "GitHub"}},
         {.account = "alice", .type = KeychainTypeAttr::github, .label = "GitHub"}},
        {"account loses NULs at both ends, label keeps them", {{"account", "\0alice\0"s}, {"label", "L\0"s}},
         {.account = "alice", .label = "L\0"s}},
        {"empty account is not missing", {{"account", ""}}, {.account = ""}},
        {"account that is not UTF-8 is missing", {{"account", "\xFF\xFE"}, {"label", "\xC3"}}, {}},
        {"type written as a code", {{"type", "__GL"}}, {.type = KeychainTypeAttr::gitlab}},
        {"type code of two bytes", {{"type", "ab"}}, {.type = KeychainTypeAttr(0x6261)}},
        {"type code of six bytes", {{"type", "GHENXY"}}, {.type = KeychainTypeAttr::githubenterprise}},
        {"negative raw type", {{"type", "-7"}}, {.type = KeychainTypeAttr(-7)}},
        {"empty type is no type", {{"type", ""}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_ = std::make_shared<KeychainMemoryBackend>();
        setDefaultKeychainBackend(store_);
        Attrs attributes{{"class", "genericPassword"}, {"service", "s"}};
        attributes.insert(c.extra.begin(), c.extra.end());
        insert(attributes, "secret", at(9));
        auto expected = c.expected;
        expected.data = "secret";
        expected.modified = at(9);
        EXPECT_THAT(KeychainRead(KeychainGenericPasswordQuery{.service = "s"}), ElementsAre(expected));
    }
}

TEST_F(KeychainOperations, KeyReadsGiveTheKeyInTheFirstFormItHolds) {
    const std::string pem = "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n";
    const std::string ssh = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI comment\n";
    insert({{"class", "key"}, {"applicationTag", "pem"}, {"keyType", "rsa"}, {"account", "ignored"}}, pem, at(4));
    insert({{"class", "key"}, {"applicationTag", "ssh"}, {"keyType", "rsa"}}, ssh, at(4));
    EXPECT_THAT(KeychainRead(KeychainKeyQuery{.applicationTag = "pem"}), ElementsAre(KeychainPair{.data = pem}));
    EXPECT_THAT(KeychainRead(KeychainKeyQuery{.applicationTag = "ssh"}), ElementsAre(KeychainPair{.data = ssh}));

    // A key in neither form is skipped as an invalid result; one that cannot be read at all with its status.
    insert({{"class", "key"}, {"applicationTag", "odd"}, {"keyType", "rsa"}}, "-----KEY-----", at(5));
    auto odd = errorOf([&] { KeychainRead(KeychainKeyQuery{.applicationTag = "odd"}); });
    ASSERT_TRUE(odd.is<KeychainOperationError>()) << odd.description();
    EXPECT_EQ(odd.as<KeychainOperationError>()->kind(), KeychainOperationError::Kind::invalidResult);
    insert({{"class", "key"}, {"applicationTag", "odd"}, {"keyType", "rsa"}}, pem, at(1));
    EXPECT_THAT(KeychainRead(KeychainKeyQuery{.applicationTag = "odd"}), ElementsAre(KeychainPair{.data = pem}));
    insert({{"class", "key"}, {"applicationTag", "locked"}, {"keyType", "rsa"}}, pem, at(1), KeychainError::errSecInteractionNotAllowed);
    auto locked = errorOf([&] { KeychainRead(KeychainKeyQuery{.applicationTag = "locked"}); });
    EXPECT_EQ(locked, Error(KeychainError(KeychainError::errSecInteractionNotAllowed))) << locked.description();
}

// A store whose one key item answers each export with a status of the test's choosing.
class ExportingStore final : public KeychainBackend {
public:
    struct Item final : KeychainItem {
        std::map<KeychainExportFormat, std::int32_t> refusals;
        mutable std::vector<KeychainExportFormat> asked;
        KeychainItemContent content() const override { return {}; }
        KeychainData exportKey(KeychainExportFormat format) const override {
            asked.push_back(format);
            if (auto it = refusals.find(format); it != refusals.end()) throwKeychainError(it->second);
            return "key in form " + std::to_string(static_cast<int>(format));
        }
        void remove() override {}
        void setData(const KeychainData&) override {}
    };
    std::shared_ptr<Item> item = std::make_shared<Item>();
    void openKeychain(const std::string&) override {}
    std::vector<std::shared_ptr<KeychainItem>> search(const KeychainAttributes&, const std::optional<std::string>&) override {
        return {item};
    }
    std::shared_ptr<KeychainItem> add(const KeychainAttributes&, const KeychainData&, const std::optional<std::string>&,
                                      const std::optional<KeychainAccess>&) override {
        return item;
    }
};

TEST_F(KeychainOperations, KeyExportTriesTheNextFormOnlyAfterAnUnsupportedFormat) {
    using F = KeychainExportFormat;
    struct Case {
        const char* name;
        std::map<F, std::int32_t> refusals;
        std::vector<F> asked;
        std::optional<std::string> data;  // none: the read fails
    };
    const Case cases[] = {
        {"first form given", {}, {F::sshv2}, "key in form 14"},
        {"unsupported first form", {{F::sshv2, errSecUnsupportedFormat}}, {F::sshv2, F::pemSequence}, "key in form 10"},
        {"other refusal stops", {{F::sshv2, KeychainError::errSecAuthFailed}}, {F::sshv2}, std::nullopt},
        {"no form supported", {{F::sshv2, errSecUnsupportedFormat}, {F::pemSequence, errSecUnsupportedFormat}},
         {F::sshv2, F::pemSequence}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<ExportingStore>();
        store->item->refusals = c.refusals;
        setDefaultKeychainBackend(store);
        if (c.data) {
            EXPECT_THAT(KeychainRead(KeychainKeyQuery{.applicationTag = "t"}), ElementsAre(KeychainPair{.data = *c.data}));
        } else {
            EXPECT_THROW(KeychainRead(KeychainKeyQuery{.applicationTag = "t"}), ErrorBase);
        }
        EXPECT_EQ(store->item->asked, c.asked);
    }
}

TEST_F(KeychainOperations, NamedKeychainsRestrictTheSearchAndUnknownOnesFail) {
    store_->insert({.attributes = githubItem, .data = "work", .keychain = "work"});
    insert(githubItem, "login");
    EXPECT_THAT(KeychainRead(githubQuery, {.keychain = "work"}), ElementsAre(testing::Field(&KeychainPair::data, "work")));
    EXPECT_EQ(KeychainRead(githubQuery).size(), 2u);

    auto error = errorOf([&] { KeychainRead(githubQuery, {.keychain = "/nowhere/x.keychain", .log = textLog()}); });
    EXPECT_EQ(error, Error(KeychainOperationError::osStatus(errSecNoSuchKeychain)));
    EXPECT_EQ(lines_.back(), "Open keychain at `/nowhere/x.keychain` failed");
}

// ---- deletes

// A type in the query restricts the deletion to that provider's items; without one every type goes.
// The comment never restricts it.
TEST_F(KeychainOperations, DeleteRemovesEveryMatchOfTheQuerysTypeWhateverItsComment) {
    insert(githubItem, "a");
    auto other = githubItem;
    other["type"] = "0";
    other["comment"] = "old";
    insert(other, "b");
    insert({{"class", "internetPassword"}, {"server", "github.com"}, {"account", "bob"}}, "bob");
    insert({{"class", "internetPassword"}, {"server", "gitlab.com"}, {"account", "alice"}}, "gitlab");

    auto commented = githubItem;
    commented["comment"] = "old";
    insert(commented, "c");
    KeychainDelete(KeychainInternetPasswordQuery{.account = "alice", .server = "github.com", .type = KeychainTypeAttr::github, .comment = "new"},
                   {.log = textLog()});
    EXPECT_THAT(storedData(), ElementsAre("b", "bob", "gitlab"));
    lines_.clear();
    KeychainDelete(KeychainInternetPasswordQuery{.account = "alice", .server = "github.com", .comment = "new"},
                   {.log = textLog()});
    EXPECT_THAT(storedData(), ElementsAre("bob", "gitlab"));
    EXPECT_THAT(lines_, ElementsAre(testing::StartsWith("KeychainDelete: internetPassword(")));

    KeychainDelete(KeychainInternetPasswordQuery{.account = "alice", .server = "github.com"}, {.allAccounts = true});
    EXPECT_THAT(storedData(), ElementsAre("gitlab"));

    EXPECT_TRUE(isKeychainItemNotFound(errorOf([&] { KeychainDelete(githubQuery); })));
}

TEST_F(KeychainOperations, DeleteRemovesWhatItCanAndReportsARefusal) {
    insert(githubItem, "foreign", at(0), {}, KeychainError::errSecInvalidOwnerEdit);
    insert(githubItem, "mine");
    EXPECT_EQ(errorOf([&] { KeychainDelete(githubQuery); }), Error(KeychainError(KeychainError::errSecInvalidOwnerEdit)));
    EXPECT_THAT(storedData(), ElementsAre("foreign"));
}

TEST_F(KeychainOperations, DeleteRestrictedToAnAccessGroupOrAKeychain) {
    auto grouped = githubItem;
    grouped["accessGroup"] = "team";
    insert(grouped, "team");
    insert(githubItem, "plain");
    KeychainDelete(githubQuery, {.accessGroup = "team"});
    EXPECT_THAT(storedData(), ElementsAre("plain"));

    auto error = errorOf([&] { KeychainDelete(githubQuery, {.keychain = "missing", .log = textLog()}); });
    EXPECT_EQ(error, Error(KeychainOperationError::osStatus(errSecNoSuchKeychain)));
    EXPECT_EQ(lines_.back(), "Open keychain at `missing` failed");
    EXPECT_THAT(storedData(), ElementsAre("plain"));
}

// ---- writes

TEST_F(KeychainOperations, WriteOfANewItemStoresTheQueryAttributesAndReturnsTheData) {
    KeychainInternetPasswordQuery query{.account = "alice",
                                        .protocol = KeychainProtocolType::https,
                                        .server = "github.com",
                                        .type = KeychainTypeAttr::github,
                                        .comment = "c"};
    EXPECT_EQ(KeychainWrite(query, "token", {.log = errorLog()}), "token");
    EXPECT_THAT(lines_, ElementsAre("KeychainWrite: " + description(query) + " group: <nil>",
                                    "KeychainDelete: " + description(query) + " group: <nil>", "KeychainWrite done"));
    auto items = store_->items();
    ASSERT_EQ(items.size(), 1u);
    auto expected = KeychainQuery(query).attributes();
    expected["accessible"] = "accessibleWhenUnlocked";
    EXPECT_EQ(items[0].attributes, expected);
    EXPECT_EQ(items[0].data, "token");
    EXPECT_THAT(KeychainRead(query), ElementsAre(testing::Field(&KeychainPair::data, "token")));
}

TEST_F(KeychainOperations, WriteReplacesTheMatchingItems) {
    auto oldType = githubItem;
    oldType["type"] = "0";
    oldType["comment"] = "stale";
    insert(oldType, "old-1");
    insert(githubItem, "old-2");
    insert({{"class", "internetPassword"}, {"server", "github.com"}, {"account", "bob"}}, "bob");

    KeychainWrite(githubQuery, "new", {.accessLevel = KeychainAccessLevel::accessibleAfterFirstUnlock});
    // Another type's item at the same place stays: one provider's token never replaces another's.
    EXPECT_THAT(storedData(), ElementsAre("old-1", "bob", "new"));
    EXPECT_EQ(store_->items().back().attributes.at("accessible"), "accessibleAfterFirstUnlock");

    KeychainWrite(KeychainInternetPasswordQuery{.account = "carol", .server = "github.com"}, "carol",
                  {.allAccounts = true});
    EXPECT_THAT(storedData(), ElementsAre("carol"));
}

TEST_F(KeychainOperations, FailedWriteKeepsTheStoredSecret) {
    insert(githubItem, "kept");
    store_->refuseAdds(KeychainError::errSecNotAvailable);
    EXPECT_EQ(errorOf([&] { KeychainWrite(githubQuery, "lost?"); }), Error(KeychainError(KeychainError::errSecNotAvailable)));
    EXPECT_THAT(storedData(), ElementsAre("kept"));
    EXPECT_EQ(KeychainRead(githubQuery).front().data, "kept");
}

TEST_F(KeychainOperations, WriteOverAnItemOwnedElsewhereChangesOnlyItsData) {
    auto foreign = githubItem;
    foreign["comment"] = "theirs";
    insert(foreign, "old", at(0), {}, KeychainError::errSecInvalidOwnerEdit);

    KeychainWrite(KeychainInternetPasswordQuery{.account = "alice", .server = "github.com", .type = KeychainTypeAttr::github,
                                                .comment = "ours"},
                  "new", {.log = errorLog()});
    auto items = store_->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].data, "new");
    EXPECT_EQ(items[0].attributes, foreign);
    EXPECT_EQ(lines_.back(), "KeychainWrite done");

    // With allAccounts the account is no part of the match either.
    KeychainWrite(KeychainInternetPasswordQuery{.account = "bob", .server = "github.com", .type = KeychainTypeAttr::github},
                  "newer", {.allAccounts = true});
    EXPECT_THAT(storedData(), ElementsAre("newer"));
}

TEST_F(KeychainOperations, FailedUpdateIsLoggedAndKeepsTheOldData) {
    auto foreign = githubItem;
    foreign["accessGroup"] = "other";  // the deletion ignores the group, the update does not
    insert(foreign, "old", at(0), {}, KeychainError::errSecInvalidOwnerEdit);
    auto error = errorOf([&] { KeychainWrite(githubQuery, "new", {.accessGroup = "team", .log = errorLog()}); });
    EXPECT_TRUE(isKeychainItemNotFound(error));
    EXPECT_EQ(lines_.back(), "Update keychain failed anyway [errSecItemNotFound]");
    EXPECT_THAT(storedData(), ElementsAre("old"));
}

TEST_F(KeychainOperations, WriteWhosePreliminaryDeletionFailsStillAdds) {
    insert(githubItem, "stuck", at(0), {}, KeychainError::errSecInteractionNotAllowed);
    KeychainWrite(githubQuery, "new", {.log = errorLog()});
    EXPECT_THAT(lines_, ElementsAre(HasSubstr("KeychainWrite: "), HasSubstr("KeychainDelete: "),
                                    "Could not delete keychain key [errSecInteractionNotAllowed]", "KeychainWrite done"));
    EXPECT_THAT(storedData(), ElementsAre("stuck", "new"));
}

TEST_F(KeychainOperations, WriteWithAnAccessGroupReplacesItemsOfEveryGroup) {
    auto grouped = githubItem;
    grouped["accessGroup"] = "other";
    insert(grouped, "other-group");
    KeychainWrite(githubQuery, "new", {.accessGroup = "team"});
    auto items = store_->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attributes.at("accessGroup"), "team");
    EXPECT_THAT(KeychainRead(githubQuery, {.accessGroup = "team"}), ElementsAre(testing::Field(&KeychainPair::data, "new")));
}

TEST_F(KeychainOperations, WriteIntoANamedKeychain) {
    store_->addKeychain("work");
    KeychainWrite(githubQuery, "w", {.keychain = "work"});
    EXPECT_EQ(store_->items().at(0).keychain, "work");

    auto error = errorOf([&] { KeychainWrite(githubQuery, "x", {.keychain = "missing", .log = errorLog()}); });
    EXPECT_EQ(error, Error(KeychainOperationError::osStatus(errSecNoSuchKeychain)));
    EXPECT_EQ(lines_.back(), "Open keychain at `missing` failed [osStatus(-25294)]");
    EXPECT_EQ(store_->items().size(), 1u);
}

TEST_F(KeychainOperations, NewItemsAreDescribedByTheirMostSpecificAttribute) {
    struct Case {
        const char* name;
        KeychainQuery query;
        std::string descriptor;
    };
    const Case cases[] = {
        {"internet password by server", KeychainInternetPasswordQuery{.account = "a", .server = "h"}, "h"},
        {"internet password by account", KeychainInternetPasswordQuery{.account = "a"}, "a"},
        {"internet password by type", KeychainInternetPasswordQuery{.type = KeychainTypeAttr::azure}, "AZUR"},
        {"internet password without any", KeychainInternetPasswordQuery{}, "Provider access token"},
        {"generic password by service", KeychainGenericPasswordQuery{.account = "a", .service = "s"}, "s"},
        {"generic password by type", KeychainGenericPasswordQuery{.type = KeychainTypeAttr::tessel}, "TESS"},
        {"generic password without any", KeychainGenericPasswordQuery{}, "API access token"},
        {"key by label", KeychainKeyQuery{.applicationTag = "t", .applicationLabel = "l"}, "l"},
        {"key by tag", KeychainKeyQuery{.applicationTag = "t"}, "t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeychainWrite(c.query, "d");
        auto items = store_->items();
        ASSERT_EQ(items.size(), 1u);
        ASSERT_TRUE(items[0].access);
        EXPECT_EQ(items[0].access->descriptor, c.descriptor);
        KeychainDelete(c.query);
    }
}

TEST_F(KeychainOperations, TrustedApplicationsFollowTheWritingProgram) {
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    KeychainWrite(githubQuery, "d");
    EXPECT_THAT(store_->items().at(0).access->trustedApplications, ElementsAre(self));

    KeychainWrite(githubQuery, "d", {.trustedApps = {"/bin/sh", "/no/such/app"}, .log = errorLog()});
    EXPECT_FALSE(store_->items().at(0).access) << "the last trusted application was unusable";
    EXPECT_THAT(lines_, testing::Contains("SecTrustedApplicationCreateFromPath(\"/no/such/app\") failed [errSecParam]"));

    KeychainWrite(githubQuery, "d", {.trustedApps = {"/no/such/app", "/bin/sh"}});
    EXPECT_THAT(store_->items().at(0).access->trustedApplications, ElementsAre(self, "/bin/sh"));
}

TEST_F(KeychainOperations, LogLinesNeverCarryTheSecret) {
    const std::string secret = "s3cr3t-t0ken-value";
    auto write = [&](const KeychainQuery& q) { KeychainWrite(q, secret, {.log = errorLog()}); };
    write(githubQuery);
    write(KeychainGenericPasswordQuery{.account = "42", .service = "app"});
    store_->refuseAdds(KeychainError::errSecAuthFailed);
    EXPECT_ANY_THROW(write(githubQuery));
    KeychainRead(githubQuery, {.log = textLog()});
    KeychainDelete(githubQuery, {.log = textLog()});
    ASSERT_FALSE(lines_.empty());
    EXPECT_THAT(lines_, testing::Each(Not(HasSubstr(secret))));
}

TEST_F(KeychainOperations, ConcurrentWritesOfOneItemLeaveExactlyOne) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) KeychainWrite(githubQuery, std::to_string(t * 100 + i));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store_->items().size(), 1u);
}

TEST_F(KeychainOperations, AnOperationStartedFromALogCallbackFailsInsteadOfWaitingForever) {
    insert(githubItem, "d");
    std::optional<Error> nested;
    KeychainRead(githubQuery, {.log = [&](std::string_view) {
                                   if (nested) return;
                                   try {
                                       KeychainDelete(githubQuery);
                                   } catch (...) {
                                       nested = Error::current();
                                   }
                               }});
    ASSERT_TRUE(nested);
    EXPECT_TRUE(nested->is<RunError>());
    EXPECT_THAT(storedData(), ElementsAre("d"));
    KeychainDelete(githubQuery);  // the lock was given back
    EXPECT_TRUE(store_->items().empty());
}

}  // namespace

}  // namespace keychain_operation_tests
