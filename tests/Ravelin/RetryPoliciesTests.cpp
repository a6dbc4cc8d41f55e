/*
 * Drives scripted operations through the retry rules and compares the exact order of attempts,
 * repairs and authorisation checks with an expected list. Operations, repairs and probes write to
 * one shared journal, and the failures come from a script that the attempts use up one by one. The
 * request rules are tried alone first. The later tests then nest the network retry inside the
 * request retry, where the order of nesting decides which rules see a failure first.
 */
#include <ravelin/RepoOperationBase.h>
#include <ravelin/RetryPolicies.h>

#include <mutex>

#include <fundix/BlockResultOperation.h>
#include <gtest/gtest.h>

#include "RepoTestSupport.h"

namespace retry_policies_tests {

using namespace ravelin;
using tessel::RepoError;
using Name = tessel::RepoError::Names;

namespace {

// What happened, in order: "attempt", "fetch", "recreate", "auth:false" ...
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so a caller can compare it without holding the mutex.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return events;
    }
    int count(const std::string& event) {
        auto list = all();
        return static_cast<int>(std::count(list.begin(), list.end(), event));
    }
};

// Each attempt takes the next outcome of a shared script: a failure, or success when the script is out.
class ScriptedOperation final : public ReplicatableRepoOperation<ScriptedOperation, int> {
public:
    // Journal and script are held by shared pointer so that a later attempt goes on with the list
    // where the one before stopped.
    ScriptedOperation(std::shared_ptr<Journal> journal, std::shared_ptr<std::vector<fundix::Error>> script)
        : ReplicatableRepoOperation(nullptr, "p", tessel::DisplayId::command(tessel::Command::fetch), false),
          journal_(std::move(journal)),
          script_(std::move(script)) {}

protected:
    // The attempt is journalled before the script is looked at, so failing runs count too. The
    // value 7 is arbitrary to these tests, which check only the journal and the error.
    int executeSync() override {
        journal_->add("attempt");
        std::lock_guard lock(scriptMutex());
        if (script_->empty()) return 7;
        // Copied, not referenced, because the erase below destroys the front element before it is
        // raised.
        auto failure = script_->front();
        script_->erase(script_->begin());
        failure.raise();
    }

private:
    // One mutex for all instances: several operations can share a script, so a mutex in each
    // object would not protect it.
    static std::mutex& scriptMutex() {
        static std::mutex m;
        return m;
    }
    std::shared_ptr<Journal> journal_;
    std::shared_ptr<std::vector<fundix::Error>> script_;
};

// Callers ask for more failures than the rules allow attempts, so the run ends by giving up and
// not by running out of script.
std::vector<fundix::Error> repeated(fundix::Error e, int times) { return std::vector<fundix::Error>(times, e); }

// Builds the two repairs in the order fetch, recreate. Each is a factory that makes a new
// operation when called, and the lambdas capture the journal by value so it outlives this
// function.
RetryRepairs recordingRepairs(const std::shared_ptr<Journal>& journal, std::optional<fundix::Error> fetchFailure = {}) {
    return RetryRepairs{
        [journal, fetchFailure]() -> fundix::OperationPtr {
            return fundix::BlockResultOperation<fundix::Unit>::make("fetch", [journal, fetchFailure] {
                // Journalled before the possible failure, so a fetch that fails still appears in
                // the list.
                journal->add("fetch");
                if (fetchFailure) fetchFailure->raise();
                return fundix::Unit{};
            });
        },
        [journal]() -> fundix::OperationPtr {
            return fundix::BlockResultOperation<fundix::Unit>::make("recreate", [journal] {
                journal->add("recreate");
                return fundix::Unit{};
            });
        },
    };
}

// Records the flag of the authorisation condition each attempt is given.
class AuthProbe final : public fundix::OperationCondition {
public:
    AuthProbe(std::shared_ptr<Journal> journal, bool retry) : journal_(std::move(journal)), retry_(retry) {}
    std::string name() const override { return "auth"; }
    // Satisfied in both cases, so the probe never holds an attempt back and only leaves its mark.
    void evaluate(fundix::ResultOperationBase&, std::function<void(fundix::OperationConditionResult)> completion) override {
        journal_->add(retry_ ? "auth:true" : "auth:false");
        completion(fundix::OperationConditionResult::satisfied());
    }

private:
    std::shared_ptr<Journal> journal_;
    bool retry_;
};

struct Outcome {
    std::vector<std::string> events;
    std::optional<fundix::Error> error;
};

// Runs one script under the request rules alone and returns the journal with the final error, or
// no error when an attempt succeeded.
Outcome runRequestPolicy(std::vector<fundix::Error> script, std::optional<fundix::Error> fetchFailure = {}) {
    auto journal = std::make_shared<Journal>();
    auto op = std::make_shared<ScriptedOperation>(journal, std::make_shared<std::vector<fundix::Error>>(std::move(script)));
    auto wrapper = fundix::retry<int>(op, retryHandlers<int>(requestRetryRules(recordingRepairs(journal, fetchFailure))));
    auto result = repotest::runToEnd(wrapper);
    // The error is copied out because the result it belongs to ends with this function.
    return {journal->all(), result.error() ? std::optional<fundix::Error>(*result.error()) : std::nullopt};
}

std::vector<std::string> attempts(int n) { return std::vector<std::string>(n, "attempt"); }

}  // namespace

TEST(RequestRetryPolicy, RetriesByKindWithTheirRepairs) {
    const fundix::Error locked = RepoError(Name::repoLocked);
    const fundix::Error corrupted = RepoError(Name::repoCorrupted);
    const fundix::Error modified = RepoError(Name::referenceModified);
    const fundix::Error notFound = RepoError(Name::notFound);
    const fundix::Error unreadable = fundix::RunError::corruptedOutput();
    using V = std::vector<std::string>;
    // One row of the table: an empty error means that the run has to end in success.
    struct Case {
        const char* label;
        std::vector<fundix::Error> script;
        V events;
        std::optional<fundix::Error> error;
    };
    // Attempt counts include the first run: ten locked failures give one run plus three retries,
    // so four are used and the fourth is reported. For a moved reference the repair changes with
    // the retry: fetch before the second run, recreate before the third.
    const Case cases[] = {
        {"locked three more times, then its failure", repeated(locked, 10), attempts(4), locked},
        {"locked once", {locked}, attempts(2), std::nullopt},
        {"corrupted: recreate before the second run", {corrupted}, {"attempt", "recreate", "attempt"}, std::nullopt},
        {"corrupted twice more at most", repeated(corrupted, 10), {"attempt", "recreate", "attempt", "recreate", "attempt"}, corrupted},
        {"reference moved: fetch first, then recreate", repeated(modified, 10),
         {"attempt", "fetch", "attempt", "recreate", "attempt"}, modified},
        {"not found: fetch", {notFound}, {"attempt", "fetch", "attempt"}, std::nullopt},
        {"timeout of any id, five more",
         {RepoError::timeout(tessel::DisplayId::operation("a")), RepoError::timeout(tessel::DisplayId::operation("b")),
          RepoError::timeout(tessel::DisplayId::command(tessel::Command::push)),
          RepoError::timeout(tessel::DisplayId::operation("c")), RepoError::timeout(tessel::DisplayId::operation("d"))},
         attempts(6), std::nullopt},
        {"branch missing: fetch", {RepoError::branchNotFound("x")}, {"attempt", "fetch", "attempt"}, std::nullopt},
        {"unreadable output, five more", repeated(unreadable, 10), attempts(6), unreadable},
        {"other kinds are not retried", {RepoError(Name::noRemotes)}, attempts(1), RepoError(Name::noRemotes)},
        {"credentials are the network policy's", {RepoError(Name::invalidCredentials)}, attempts(1),
         RepoError(Name::invalidCredentials)},
    };
    for (const auto& c : cases) {
        auto outcome = runRequestPolicy(c.script);
        EXPECT_EQ(outcome.events, c.events) << c.label;
        EXPECT_EQ(outcome.error, c.error) << c.label;
    }
}

TEST(RequestRetryPolicy, AFailedRepairFailsTheNextAttempt) {
    const fundix::Error offline = RepoError(Name::unableToAccess);
    // The script holds a single failure, so a second attempt would have succeeded. Its absence
    // from the journal shows that the failed fetch stopped it, and the fetch's error replaces the
    // original one.
    auto outcome = runRequestPolicy({RepoError(Name::notFound)}, offline);
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"attempt", "fetch"}));
    EXPECT_EQ(outcome.error, offline);
}

TEST(NetworkRetryPolicy, EveryAttemptIsPreparedWithItsAuthorisationFlag) {
    auto journal = std::make_shared<Journal>();
    auto script = std::make_shared<std::vector<fundix::Error>>(repeated(RepoError(Name::invalidCredentials), 10));
    auto op = std::make_shared<ScriptedOperation>(journal, script);
    // The callback gets each attempt before it runs, with false for the first and true for a
    // retry.
    auto network = std::make_shared<PreparedAttemptsRetry<int>>(
        op, retryHandlers<int>(networkRetryRules()), [journal](fundix::ResultOperationBase& attempt, bool retry) {
            // The journal must show exactly one auth line per attempt, so a condition carried over
            // into a later attempt would appear as an extra line.
            attempt.addCondition(forThisAttempt(std::make_shared<AuthProbe>(journal, retry)));
        });
    // The request policy does not take up credential failures.
    auto request = fundix::retry<int>(network, retryHandlers<int>(requestRetryRules(recordingRepairs(journal))));
    auto result = repotest::runToEnd(request);
    EXPECT_EQ(journal->all(), (std::vector<std::string>{"auth:false", "attempt", "auth:true", "attempt", "auth:true", "attempt"}));
    EXPECT_EQ(*result.error(), fundix::Error(RepoError(Name::invalidCredentials)));
}

TEST(NetworkRetryPolicy, ANotFoundThatSurvivesIsFetchedAndTheWholeNetworkRetryRunsAgain) {
    auto journal = std::make_shared<Journal>();
    auto script = std::make_shared<std::vector<fundix::Error>>(repeated(RepoError(Name::notFound), 20));
    auto op = std::make_shared<ScriptedOperation>(journal, script);
    auto network = std::make_shared<PreparedAttemptsRetry<int>>(
        op, retryHandlers<int>(networkRetryRules()), [journal](fundix::ResultOperationBase& attempt, bool retry) {
            attempt.addCondition(forThisAttempt(std::make_shared<AuthProbe>(journal, retry)));
        });
    auto request = fundix::retry<int>(network, retryHandlers<int>(requestRetryRules(recordingRepairs(journal))));
    auto result = repotest::runToEnd(request);
    // One full network retry: a first run and one retry. The request rules see the failure only
    // after both have failed.
    const std::vector<std::string> round{"auth:false", "attempt", "auth:true", "attempt"};
    std::vector<std::string> expected = round;
    // Two fetches, each followed by a new round, make three rounds and six attempts, well within
    // the script's 20 failures. The flag starts at false again in each round.
    for (int i = 0; i < 2; ++i) {
        expected.push_back("fetch");
        expected.insert(expected.end(), round.begin(), round.end());
    }
    EXPECT_EQ(journal->all(), expected);
    EXPECT_EQ(*result.error(), fundix::Error(RepoError(Name::notFound)));
}

}  // namespace retry_policies_tests
