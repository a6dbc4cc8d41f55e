// File-id promises (linking and resolution) and the coding of merge change-set arguments.

#include <gtest/gtest.h>

#include <ravelin/FileIdPromise.h>
#include <ravelin/MergeChangeSetArgs.h>

namespace merge_change_set_parts_tests {

using namespace ravelin;
using fundix::FilePath;
using fundix::SHA;
using tessel::FileId;

namespace {
// A promise that counts how often its callback runs. The callback holds its own share of the
// counter and no reference to the promise, so it does not keep the promise alive.
struct Counted {
    // Must stay above promise: members are initialised in declaration order and the callback
    // copies this pointer.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    FileIdPromisePtr promise = FileIdPromise::make(FilePath("a"), SHA("r"), [c = calls](FileIdPromise&) { ++*c; });
};
}  // namespace

TEST(FileIdPromiseTest, ResolutionReachesEveryLinkedPromiseOnce) {
    Counted a, b, c;
    a.promise->link(b.promise);
    b.promise->link(c.promise);
    b.promise->link(a.promise);  // already linked: nothing changes
    // Links count on both ends: a knows b, while b knows a and c.
    EXPECT_EQ(a.promise->linked().size(), 1u);
    EXPECT_EQ(b.promise->linked().size(), 2u);
    // The index grows in order of creation, and a was made before b.
    EXPECT_LT(a.promise->idx(), b.promise->idx());

    // c has no direct link to a and is reached through b. The links lead back as well, so a count
    // of 1 shows that propagation does not run in circles.
    a.promise->resolve(FileId("X"));
    for (auto* p : {&a, &b, &c}) {
        EXPECT_EQ(p->promise->fileId(), FileId("X"));
        EXPECT_EQ(*p->calls, 1);
    }
    c.promise->resolve(FileId("X"));  // the same identity: no callback, no propagation
    EXPECT_EQ(*c.calls, 1);
    // Starts at the other end of the chain, which shows that a resolution travels against the
    // direction of the link calls too.
    c.promise->resolve(FileId("Y"));  // a new one replaces it everywhere
    for (auto* p : {&a, &b, &c}) {
        EXPECT_EQ(p->promise->fileId(), FileId("Y"));
        EXPECT_EQ(*p->calls, 2);
    }
    // Made from an identity instead of a callback, such a promise is resolved from the start.
    auto known = FileIdPromise::make(FileId("K"), FilePath::empty, SHA::empty);
    EXPECT_TRUE(known->isResolved());
}

TEST(FileIdPromiseTest, LinksDoNotKeepPromisesAlive) {
    Counted a;
    FileIdPromiseRef gone1, gone2;
    {
        // Both promises die at the end of this block. b is linked to a and c is not, so neither
        // the link nor a FileIdPromiseRef may own its target.
        Counted b, c;
        a.promise->link(b.promise);
        gone1.ref = b.promise;
        gone2.ref = c.promise;
    }
    // Two references whose promises are gone compare equal, although they pointed to different
    // ones.
    EXPECT_EQ(gone1, gone2);
    EXPECT_NE(gone1, FileIdPromiseRef{a.promise});
    a.promise->resolve(FileId("X"));  // the dead link is skipped
    EXPECT_EQ(*a.calls, 1);
}

TEST(MergeChangeSetArgsTest, RoundTripsAndRequiresEveryKey) {
    MergeChangeSetArgs args{tessel::CommitLink::targetCommit("feature"), tessel::CommitLink::sha(SHA(std::string(40, 'a'))),
                            tessel::FilePathFilter({tessel::FSOType::folder}, "^(.*\\.sketch)/.*$"),
                            {{FilePath("a.sketch"), FileId("A")}, {FilePath("b/c.sketch"), FileId("C")}}};
    auto json = fundix::toJson(args);
    // The key set: its texts in order, a key only from its exact text, and the coder writes exactly those.
    using Key = MergeChangeSetArgsKey;
    const std::vector<std::string> texts{"source", "target", "filter", "targetFiles"};
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    // Checks the order as well as the names: sorted alphabetically, filter would come first.
    EXPECT_EQ(keys, texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(fundix::stringValue(static_cast<Key>(i)), texts[i]);
        EXPECT_EQ(fundix::caseOfText<Key>(texts[i]), static_cast<Key>(i));
        // The keys have text values only, so a valid position such as 0 must not be taken for a
        // key.
        EXPECT_EQ(fundix::caseOfInt<Key>(static_cast<int>(i)), std::nullopt);
    }
    for (const char* text : {"files", "Source", "targetFiles ", ""}) EXPECT_EQ(fundix::caseOfText<Key>(text), std::nullopt) << text;
    // The map is written as one flat array in which each path is followed by its identity.
    EXPECT_EQ(json["targetFiles"], fundix::Json::parse(R"(["a.sketch","A","b/c.sketch","C"])"));
    auto back = fundix::fromJson<MergeChangeSetArgs>(json);
    EXPECT_EQ(back.source, args.source);
    EXPECT_EQ(back.target, args.target);
    EXPECT_EQ(back.targetFiles, args.targetFiles);
    EXPECT_EQ(fundix::toJson(back.filter), fundix::toJson(args.filter));

    for (const char* key : {"source", "target", "filter", "targetFiles"}) {
        // Copies the complete object anew, so exactly one key is absent at a time.
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(fundix::fromJson<MergeChangeSetArgs>(missing), fundix::DecodingError) << key;
    }
}

}  // namespace merge_change_set_parts_tests
