#pragma once
// The client against a loopback server: a client made for a base URL, a logger that keeps its lines,
// throw-away certificates made with the openssl command, and bounded waits.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fundix/Log.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <tesselapi/API.h>

#include "LoopbackServer.h"
#include "TempFolder.h"

namespace apitest {

using namespace std::chrono_literals;

// The arguments of a description of `endpoint` that sends no query parameters and no payload.
inline tesselapi::RequestArguments bare(std::string endpoint) {
    return {.endpoint = std::move(endpoint), .parameters = std::nullopt, .payload = std::nullopt};
}
inline tesselapi::PageRequestArguments barePage(std::string endpoint) {
    return {.endpoint = std::move(endpoint), .parameters = std::nullopt, .payload = std::nullopt};
}

inline fundix::URL url(const std::string& text) {
    auto u = fundix::URL::parse(text);
    if (!u) throw std::runtime_error("unparsable test URL " + text);
    return *u;
}

class FixedBaseURL final : public tesselapi::WithBaseURL {
public:
    explicit FixedBaseURL(fundix::URL base) : base_(std::move(base)) {}
    fundix::URL baseURL() const override { return base_; }

private:
    fundix::URL base_;
};

// The folder of the user defaults of every client these tests make, one per test program: each test
// that signs in names its application (and so its file there) after itself.
inline const std::filesystem::path& userDefaultsFolder() {
    static const testsupport::TempFolder folder{"tesselapi-defaults"};
    return folder.path();
}

// A client of the service at `base`; the system's proxy settings are left out so that a proxy in the
// environment of the machine cannot reach the loopback server. Requests go without token validation
// unless `tweak` empties `tokenCondition` again (the client then validates as in use).
inline std::shared_ptr<tesselapi::API> makeAPI(const std::string& base,
                                               const std::function<void(tesselapi::APISettings&)>& tweak = {}) {
    tesselapi::APISettings settings;
    settings.context = std::make_shared<FixedBaseURL>(url(base));
    settings.userAgent = "TestAgent/1";
    settings.userDefaultsFolder = userDefaultsFolder();
    settings.session.useSystemProxy = false;
    settings.tokenCondition = [](tesselapi::API&, bool) -> fundix::ConditionPtr { return nullptr; };
    if (tweak) tweak(settings);
    return tesselapi::API::make(std::move(settings));
}

template <class Op>
bool finishes(const std::shared_ptr<Op>& op) {
    return op->waitUntilFinished(std::chrono::seconds(30));
}

template <class T>
std::shared_ptr<fundix::ResultOperation<T>> runToEnd(std::shared_ptr<fundix::ResultOperation<T>> op) {
    op->run();
    if (!finishes(op)) throw std::runtime_error("operation did not finish");
    return op;
}

template <class E>
const E* errorAs(const fundix::ResultOperationBase& op) {
    auto e = op.error();
    return e ? e->template as<E>() : nullptr;
}

// Keeps every line written while it is the default logger, and passes it on to the logger it
// replaced (the program's audit of log lines sees them too).
class CapturingLogger final : public fundix::LoggerProtocol {
public:
    explicit CapturingLogger(std::shared_ptr<fundix::LoggerProtocol> next = nullptr) : next_(std::move(next)) {}
    fundix::LogLevel level() const override { return fundix::LogLevel::verbose; }
    void write(fundix::LogLevel level, std::string_view message) override {
        {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(message);
        }
        if (next_ && next_->isEnabled(level)) next_->write(level, message);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string all() const {
        std::string out;
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }

private:
    std::shared_ptr<fundix::LoggerProtocol> next_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class LogCapture {
public:
    LogCapture() : previous_(fundix::defaultLogger()), logger_(std::make_shared<CapturingLogger>(previous_)) {
        fundix::setDefaultLogger(logger_);
    }
    ~LogCapture() { fundix::setDefaultLogger(previous_); }
    const CapturingLogger& operator*() const { return *logger_; }
    const CapturingLogger* operator->() const { return logger_.get(); }

private:
    std::shared_ptr<fundix::LoggerProtocol> previous_;
    std::shared_ptr<CapturingLogger> logger_;
};

// A gate that a server handler waits on until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Throw-away certificates, made once per test program with the openssl command: an authority that
// signs the server's certificate for 127.0.0.1, a self-signed server, two client authorities with an
// identity each, an identity that may not sign and one as a PKCS#12 file.
class Certificates {
public:
    static const Certificates& shared() {
        static Certificates certificates;
        return certificates;
    }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    nettest::ServerTLS trustedServer() const { return {path("server.crt"), path("server.key"), std::nullopt, true}; }
    nettest::ServerTLS selfSignedServer() const { return {path("self.crt"), path("self.key"), std::nullopt, true}; }
    // Demands a certificate issued by client authority A (listed as acceptable issuer, or not).
    nettest::ServerTLS demandingClientA(bool listIssuers = true) const {
        return {path("server.crt"), path("server.key"), path("clientA-ca.crt"), listIssuers};
    }
    // A folder of identities: "alice" (A), "bob" (B), "nosign" (A, may not sign), "carol.p12" (A).
    std::string identityFolder() const { return path("identities"); }

private:
    Certificates() : temp_("tesselapi-certs"), folder_(temp_.path()) {
        std::filesystem::create_directories(folder_ / "identities");
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Tessel Test CA'"
            " -keyout ca.key -out ca.crt");
        leaf("server", "ca", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1");
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=127.0.0.1'"
            " -addext subjectAltName=IP:127.0.0.1 -keyout self.key -out self.crt");
        for (const char* ca : {"clientA-ca", "clientB-ca"})
            run(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=") +
                ca + "' -keyout " + ca + ".key -out " + ca + ".crt");
        leaf("identities/alice", "clientA-ca", "/CN=alice", "keyUsage=digitalSignature");
        leaf("identities/bob", "clientB-ca", "/CN=bob", "keyUsage=digitalSignature");
        leaf("identities/nosign", "clientA-ca", "/CN=nosign", "keyUsage=keyAgreement");
        leaf("carol", "clientA-ca", "/CN=carol", "keyUsage=digitalSignature");
        run("openssl pkcs12 -export -in carol.crt -inkey carol.key -out identities/carol.p12 -passout pass:");
    }
    void leaf(const std::string& name, const std::string& ca, const std::string& subject, const std::string& extension) {
        std::ofstream(folder_ / (name + ".ext")) << extension << "\n";
        run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '" + subject + "' -keyout " +
            name + ".key -out " + name + ".csr");
        run("openssl x509 -req -days 2 -in " + name + ".csr -CA " + ca + ".crt -CAkey " + ca + ".key -set_serial " +
            std::to_string(++serial_) + " -extfile " + name + ".ext -out " + name + ".crt");
        std::filesystem::remove(folder_ / (name + ".csr"));
        std::filesystem::remove(folder_ / (name + ".ext"));
    }
    void run(const std::string& command) {
        std::string line = "cd '" + folder_.string() + "' && " + command + " >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
    }

    testsupport::TempFolder temp_;
    std::filesystem::path folder_;
    int serial_ = 100;
};

}  // namespace apitest
