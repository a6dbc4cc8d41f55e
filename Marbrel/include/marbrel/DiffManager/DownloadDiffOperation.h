#pragma once
// Fetches one file over HTTP(S) into a file of its own in a working folder and yields that file. The
// transfer goes through a session of the web-service client; only status 200 is accepted. Cancelling
// the operation aborts the transfer; a failed or cancelled download leaves no file behind.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fundix/DirectoryContext.h>
#include <fundix/Error.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <tesselapi/URLSession.h>

namespace marbrel {

class GetDiffError final : public fundix::ErrorImpl<GetDiffError> {
public:
    enum class Kind { invalidStatusCode, invalidUrl, notDownloaded, invalidResponse };
    static GetDiffError invalidStatusCode(int status) { return GetDiffError(Kind::invalidStatusCode, status, {}); }
    // The address of the file cannot be made (`reason` says why).
    static GetDiffError invalidUrl(std::string reason) { return GetDiffError(Kind::invalidUrl, 0, std::move(reason)); }
    static GetDiffError notDownloaded() { return GetDiffError(Kind::notDownloaded, 0, {}); }
    static GetDiffError invalidResponse() { return GetDiffError(Kind::invalidResponse, 0, {}); }

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    const std::string& reason() const { return reason_; }
    std::string description() const override;
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const GetDiffError&, const GetDiffError&) = default;

private:
    GetDiffError(Kind kind, int status, std::string reason) : kind_(kind), status_(status), reason_(std::move(reason)) {}
    Kind kind_;
    int status_;
    std::string reason_;
};

class DownloadDiffOperation final : public fundix::ResultOperation<fundix::URL> {
public:
    // No byte for this long fails the transfer; a transfer that keeps moving has no limit.
    static constexpr std::chrono::milliseconds defaultIdleTimeout{30'000};

    DownloadDiffOperation(fundix::URL url, std::shared_ptr<tesselapi::URLSession> session,
                          std::shared_ptr<fundix::DirectoryContext> folders,
                          std::chrono::milliseconds idleTimeout = defaultIdleTimeout);

    // A GET of the URL, with nothing cached on the way.
    const tesselapi::HTTPRequest request;

    void cancel() override;

protected:
    void execute() override;

private:
    void finish(std::optional<fundix::URL> file, std::optional<tesselapi::HTTPResponse> response,
                std::optional<fundix::Error> error);

    std::shared_ptr<tesselapi::URLSession> session_;
    std::shared_ptr<fundix::DirectoryContext> folders_;
    std::mutex mutex_;
    std::shared_ptr<tesselapi::SessionTask> downloadTask_;
};

// The file's address under `baseUrl`: "<from>_<to>/<designId>/diff.json", each part percent-encoded as
// one path segment. An empty part fails with `GetDiffError.invalidUrl`.
fundix::URL webDiffURL(const fundix::URL& baseUrl, const std::string& from, const std::string& to,
                       const std::string& designId);

}  // namespace marbrel
