/*
 * Runs GetChangeSetOperation against a small git repository with one merge and checks which
 * commits it returns, in what order and with which change sets. Each test builds its own History,
 * turns commit hashes into ChangeSetArgs and runs a new operation to its end, then reads either a
 * value or an error from the result. The walk goes from the newest commit back along first
 * parents, bounded by a start commit, an excluded commit or a limit. The last test needs no
 * repository and covers the JSON form of the arguments.
 */
#include <ravelin/GetChangeSetOperation.h>
#include <ravelin/RevisionCache.h>

#include <gtest/gtest.h>
#include <tesselmodel/RepoError.h>

#include "RepoTestSupport.h"
#include "TreeTestSupport.h"

namespace get_change_set_operation_tests {

using namespace ravelin;
using fundix::FilePath;
using fundix::SHA;
using tessel::RepoError;

namespace {

// The pattern captures the path up to a component ending in ".sketch", so "a.sketch/d.json" is
// reported as the document "a.sketch". Something like "a.sketchy" does not match, because only a
// slash or the end may follow.
tessel::FilePathFilter documents() {
    return tessel::FilePathFilter({tessel::FSOType::folder}, R"(^(.*?\.sketch)(?:/.*)?$)");
}

// c0 ─ c1 ─ c2 ─ M ─ c3 on the main line; s1 branches from c1 and is merged as M's second parent.
struct History {
    treetest::Repo r;
    std::string c0, c1, s1, c2, m, c3;
    // The order of these steps makes the graph. The side branch is created while c1 is checked
    // out, and master is checked out again before c2, so c1 is the parent of both s1 and c2.
    // Merging from master makes c2 the first parent of M.
    History() {
        c0 = r.commit({{"a.sketch/d.json", "0"}}, "Start\n\nTessel-Added: \"a.sketch\"\n");
        c1 = r.commit({{"a.sketch/d.json", "1"}}, "Edit\n\nTessel-Modified: \"a.sketch\"\n");
        r.git("checkout -q -b side");
        s1 = r.commit({{"b.sketch/d.json", "s"}}, "Side");
        r.git("checkout -q master");
        c2 = r.commit({{"c.sketch/d.json", "2"}}, "Plain");
        // The comma operator runs the merge for its effect and then keeps the hash that rev-parse
        // prints.
        m = (r.git("merge -q --no-ff -m Merge side"), r.git("rev-parse HEAD"));
        c3 = r.commit({{"a.sketch/d.json", "3"}}, "Again\n\nTessel-Modified: \"a.sketch\"\n");
    }
    ChangeSetArgs args(std::optional<std::string> from, std::string to, std::optional<std::string> exclude = std::nullopt,
                       std::optional<std::int64_t> limit = std::nullopt) {
        auto sha = [](const std::optional<std::string>& s) { return s ? std::optional<SHA>(SHA(*s)) : std::nullopt; };
        return ChangeSetArgs{sha(from), SHA(to), documents(), sha(exclude), limit};
    }
    fundix::OperationResult<std::vector<tessel::ExtendedCommit>> run(ChangeSetArgs a) {
        return repotest::runToEnd(std::make_shared<GetChangeSetOperation>(r.getRepo(), "p", std::move(a)));
    }
};

std::vector<std::string> hashes(const std::vector<tessel::ExtendedCommit>& commits) {
    std::vector<std::string> out;
    for (const auto& c : commits) out.push_back(c.commit.hash.rawValue);
    return out;
}

}  // namespace

TEST(GetChangeSetOperation, WalksFirstParentsFromToUntilTheChildOfFrom) {
    History h;
    struct Case {
        std::string name;
        ChangeSetArgs args;
        // An empty list is not the same as none: it expects success with no commits.
        std::optional<std::vector<std::string>> commits;  // none: destination unreachable
    };
    // With from c2, the walk takes c3 and M, then meets c2 as M's first parent and stops without
    // including it. s1 is never met on that path, so as from it is unreachable. Excluding c1 also
    // hides its ancestor c0, which leaves c3, M and c2. When to itself is hidden the walk has no
    // commits: without a from that is an empty success, with one it is an error, unless the limit
    // is 0.
    const Case cases[] = {
        {"from is the first parent of a merge", h.args(h.c2, h.c3), {{h.c3, h.m}}},
        {"from is the first parent of to", h.args(h.m, h.c3), {{h.c3}}},
        {"no from, no limit: every first-parent commit", h.args(std::nullopt, h.c3), {{h.c3, h.m, h.c2, h.c1, h.c0}}},
        {"no from, a limit", h.args(std::nullopt, h.c3, std::nullopt, 3), {{h.c3, h.m, h.c2}}},
        {"excluding an ancestor", h.args(std::nullopt, h.c3, h.c1), {{h.c3, h.m, h.c2}}},
        {"limit 0 ends after one commit", h.args(h.c0, h.c3, std::nullopt, 0), std::nullopt},
        {"from only as a second parent", h.args(h.s1, h.c3), std::nullopt},
        {"to is an ancestor of from", h.args(h.c3, h.c1), std::nullopt},
        {"exclude hides to, no from", h.args(std::nullopt, h.c3, h.c3), {{}}},
        {"exclude hides to, with from", h.args(h.c0, h.c3, h.c3), std::nullopt},
        {"exclude hides to, limit 0", h.args(h.c0, h.c3, h.c3, 0), {{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = h.run(c.args);
        if (c.commits) {
            ASSERT_TRUE(result.value()) << result.error()->description();
            EXPECT_EQ(hashes(*result.value()), *c.commits);
        } else {
            ASSERT_TRUE(result.error() && result.error()->is<RepoError>());
            // Dereferencing from is valid because each case that expects no commits list names
            // one.
            EXPECT_EQ(*result.error()->as<RepoError>(), RepoError::destinationUnreachable(*c.args.from));
        }
    }
}

TEST(GetChangeSetOperation, EachCommitCarriesItsChangeSetAndRecord) {
    History h;
    auto result = h.run(h.args(h.c0, h.c2));
    ASSERT_TRUE(result.value());
    const auto& commits = *result.value();
    ASSERT_EQ(commits.size(), 2u);
    // c2 has no trailers in its message, yet its change set still lists the new document.
    EXPECT_EQ(commits[0].changeSet.added, (std::set<tessel::AddedFile>{{FilePath("c.sketch"), std::nullopt}}));
    EXPECT_EQ(commits[1].changeSet.modified, (std::set<FilePath>{FilePath("a.sketch")}));
    // The trailer lines are split off the message and kept separately, so only the subject remains
    // here.
    EXPECT_EQ(commits[1].commit.message, "Edit");
    EXPECT_EQ(commits[1].commit.trailers, (std::optional<std::vector<std::string>>{{"Tessel-Modified: \"a.sketch\""}}));

    // from equal to to: nothing is opened
    auto same = repotest::runToEnd(std::make_shared<GetChangeSetOperation>(
        []() -> SharedRepository { throw RepoError::repoNotFound("p"); }, "p", h.args(h.c1, h.c1)));
    // The repository getter throws, so getting a value shows that the equal ends were handled
    // without it.
    ASSERT_TRUE(same.value());
    EXPECT_TRUE(same.value()->empty());
}

// A commit whose tree is gone is left out and not counted; the walk goes on past it.
TEST(GetChangeSetOperation, CommitsWithoutTreeAreSkipped) {
    History h;
    std::string tree = h.r.git("rev-parse " + h.c2 + "^{tree}");
    // A loose object lies in a folder named by the first two digits of its hash, in a file named
    // by the rest. Removing it leaves commit c2 readable but without its tree.
    std::filesystem::remove(h.r.work / ".git" / "objects" / tree.substr(0, 2) / tree.substr(2));
    // Emptied so that nothing remembered earlier can stand in for the removed tree.
    RevisionCache::shared().removeAll();
    auto result = h.run(h.args(std::nullopt, h.c3, std::nullopt, 3));
    ASSERT_TRUE(result.value()) << result.error()->description();
    // The limit of 3 is filled by c3, M and c1. Had c2 been counted, the list would have ended at
    // M. M itself stays, although its first parent has lost its tree.
    EXPECT_EQ(hashes(*result.value()), (std::vector<std::string>{h.c3, h.m, h.c1}));
}

TEST(ChangeSetArgs, CodesOptionalFieldsOnlyWhenPresent) {
    ChangeSetArgs args{std::nullopt, SHA(std::string(40, 'a')), documents(), SHA(std::string(40, 'b')), 5};
    fundix::Json json = fundix::toJson(args);
    // The key is absent, not null, and decoding below accepts that.
    EXPECT_FALSE(json.contains("from"));
    EXPECT_EQ(json["to"], std::string(40, 'a'));
    EXPECT_EQ(json["exclude"], std::string(40, 'b'));
    EXPECT_EQ(json["limit"], 5);
    ChangeSetArgs back = fundix::fromJson<ChangeSetArgs>(json);
    EXPECT_EQ(back.to, args.to);
    EXPECT_EQ(back.exclude, args.exclude);
    EXPECT_EQ(back.limit, args.limit);
    EXPECT_EQ(back.filter.pattern().pattern(), args.filter.pattern().pattern());

    // Unlike from, the field to is required, so the same JSON without it must fail to decode.
    fundix::Json noTo = json;
    noTo.erase("to");
    EXPECT_THROW(fundix::fromJson<ChangeSetArgs>(noTo), fundix::DecodingError);
}

}  // namespace get_change_set_operation_tests
