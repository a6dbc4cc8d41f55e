// Every test of this program runs under an audit of its log lines: the secrets that crossed the wire
// during the test (tokens sent as bearer, secret values of request bodies, secret values that any
// answer carried, a JSON answer cut short included) and those a test names must appear in no line
// logged meanwhile. The findings are reported when the program ends, so a test that logs a secret
// fails its run whatever it asserts itself.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>

#include <fundix/Log.h>
#include <fundix/Redaction.h>

#include "APITestSupport.h"

namespace secret_log_audit_tests {

class Audit {
public:
    static Audit& shared() {
        static Audit audit;
        return audit;
    }

    void secret(std::string text) {
        if (text.empty()) return;
        std::lock_guard lock(mutex_);
        secrets_.insert(std::move(text));
    }
    void line(std::string_view text) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text);
    }
    void begin() {
        std::lock_guard lock(mutex_);
        secrets_.clear();
        lines_.clear();
    }
    // The findings of the test that ends now.
    void end(const std::string& test) {
        std::lock_guard lock(mutex_);
        for (const auto& secret : secrets_)
            for (const auto& logged : lines_)
                if (logged.find(secret) != std::string::npos)
                    findings_.push_back(test + ": the secret \"" + secret + "\" is in the log line\n" + logged);
    }
    std::vector<std::string> findings() const {
        std::lock_guard lock(mutex_);
        return findings_;
    }

    // The values under secret-bearing keys of JSON text, whole or cut short.
    void secretsOfText(const std::string& text) {
        static const std::regex member(R"re("((?:[^"\\]|\\.){1,64})"\s*:\s*"((?:[^"\\]|\\.)*))re");
        for (std::sregex_iterator it(text.begin(), text.end(), member), end; it != end; ++it)
            if (fundix::isSecretKey((*it)[1].str())) secret((*it)[2].str());
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> secrets_;
    std::vector<std::string> lines_;
    std::vector<std::string> findings_;
};

// The default logger while a test runs: keeps every line for the audit, passes it on.
class AuditLogger final : public fundix::LoggerProtocol {
public:
    explicit AuditLogger(std::shared_ptr<fundix::LoggerProtocol> next) : next_(std::move(next)) {}
    fundix::LogLevel level() const override { return fundix::LogLevel::verbose; }
    void write(fundix::LogLevel level, std::string_view message) override {
        Audit::shared().line(message);
        if (next_ && next_->isEnabled(level)) next_->write(level, message);
    }

private:
    std::shared_ptr<fundix::LoggerProtocol> next_;
};

class AuditListener final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        Audit::shared().begin();
        previous_ = fundix::defaultLogger();
        fundix::setDefaultLogger(std::make_shared<AuditLogger>(previous_));
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        fundix::setDefaultLogger(previous_);
        Audit::shared().end(std::string(info.test_suite_name()) + "." + info.name());
    }
    std::shared_ptr<fundix::LoggerProtocol> previous_;
};

class AuditReport final : public ::testing::Environment {
    void TearDown() override {
        for (const auto& finding : Audit::shared().findings()) ADD_FAILURE() << finding;
    }
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new AuditListener);
    ::testing::AddGlobalTestEnvironment(new AuditReport);
    nettest::exchangeObserver() = [](const httplib::Request& request, const httplib::Response& answer) {
        auto& audit = Audit::shared();
        const std::string bearer = request.get_header_value("Authorization");
        if (bearer.rfind("Bearer ", 0) == 0) audit.secret(bearer.substr(7));
        audit.secretsOfText(request.body);
        audit.secretsOfText(answer.body);
    };
    return true;
}();

// The audit itself: it finds a secret of an answer cut short, and a logged line holding it.
TEST(SecretLogAudit, FindsASecretOfACutAnswerInALogLine) {
    Audit scratch;
    scratch.secretsOfText(R"({"data": {"accessToken": "cut-in-the-midd)");
    scratch.line("some line");
    scratch.line("failed: last read: '\"cut-in-the-midd'");
    scratch.end("T");
    ASSERT_EQ(scratch.findings().size(), 1u);
    EXPECT_NE(scratch.findings()[0].find("cut-in-the-midd"), std::string::npos);
}

}  // namespace secret_log_audit_tests
