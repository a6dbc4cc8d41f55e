#pragma once
// The HTTP session of the web-service client on libcurl: one multi handle driven by a thread of its
// own, data transfers that collect the body, uploads that stream a file, downloads that stream into a
// file. Completions and challenges are handed to the session's serial delegate queue.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fundix/DispatchQueue.h>
#include <fundix/Error.h>
#include <fundix/URL.h>

#include "tesselapi/ClientCertificates.h"

namespace tesselapi {

struct SessionConfiguration {
    // The session's limit; every request's own time-out is capped by it. Both bound the connection
    // and the time without any data moving; there is no limit on a whole transfer that keeps moving.
    std::chrono::milliseconds requestTimeout{90'000};
    // Accept any server certificate (peer and host are not verified).
    bool allowInvalidSSL = false;
    // A PEM file of trusted authorities instead of the system's store (tests).
    std::optional<std::string> caBundle;
    // Ask the system's proxy settings for every transfer.
    bool useSystemProxy = true;
    // Connections open at once to one host, and in all; transfers beyond them wait for a free one
    // (several hundred requests at once must not open as many connections). 0: no limit.
    long maxConnectionsPerHost = 6;
    long maxTotalConnections = 32;
    // The folder a download is written to until its completion hands it over; none: the system's
    // temporary folder.
    std::optional<std::string> downloadFolder;
};

struct HTTPRequest {
    fundix::URL url;
    std::string method = "GET";
    // In order; a name may repeat.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{60'000};
};

struct HTTPResponse {
    long statusCode = 0;
    // Where the answer came from, after redirects.
    std::optional<fundix::URL> url;
};

class SessionDelegate {
public:
    virtual ~SessionDelegate() = default;
    // Must call `completion` exactly once before returning.
    virtual void handleChallenge(const AuthChallenge& challenge, const ChallengeCompletion& completion) = 0;
};

class URLSession;
struct Transfer;

// One transfer; created suspended.
class SessionTask {
public:
    explicit SessionTask(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
    void resume();
    // Ends the transfer with the cancellation error (once; ignored after the end).
    void cancel();
    // Called with the completed fraction (0...1) as it changes, on the session's thread.
    void setProgressHandler(std::function<void(double)> handler);

private:
    std::shared_ptr<Transfer> transfer_;
};

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    using DataCompletion =
        std::function<void(std::optional<std::string> data, std::optional<HTTPResponse>, std::optional<fundix::Error>)>;
    using DownloadCompletion =
        std::function<void(std::optional<fundix::URL> file, std::optional<HTTPResponse>, std::optional<fundix::Error>)>;

    static std::shared_ptr<URLSession> make(SessionConfiguration configuration, std::weak_ptr<SessionDelegate> delegate);
    ~URLSession();

    const SessionConfiguration& configuration() const { return configuration_; }
    const fundix::DispatchQueuePtr& delegateQueue() const { return delegateQueue_; }

    std::shared_ptr<SessionTask> dataTask(HTTPRequest request, DataCompletion completion);
    // POSTs (or sends with the request's method) the file as the body, streamed.
    std::shared_ptr<SessionTask> uploadTask(HTTPRequest request, fundix::URL file, DataCompletion completion);
    // The body goes into a new file in the temporary folder (created exclusively, mode 0600), whose
    // URL the completion gets; the receiver owns it.
    std::shared_ptr<SessionTask> downloadTask(HTTPRequest request, DownloadCompletion completion);

    // Cancels every transfer, stops the session's thread and fails later tasks with the cancellation
    // error. Called by the destructor at the latest.
    void invalidateAndCancel();

    // The extension of downloaded files.
    static constexpr const char* downloadExtension = "io.kelvane.tessel.tmp.download";

    struct Engine;

private:
    URLSession(SessionConfiguration configuration, std::weak_ptr<SessionDelegate> delegate);
    friend class SessionTask;
    SessionConfiguration configuration_;
    std::weak_ptr<SessionDelegate> delegate_;
    fundix::DispatchQueuePtr delegateQueue_;
    std::shared_ptr<Engine> engine_;
};

}  // namespace tesselapi
