#pragma once
// The web service's stand-in: a loopback HTTPS service over a data folder, answering the endpoints
// the client uses with the shapes the client reads. It serves on 127.0.0.1 only, with a throw-away
// certificate authority made at start whose certificate it writes as PEM for the client to trust.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace webservice {

struct ServiceOptions {
    // The data folder (see DataFolder.h); made when missing.
    std::filesystem::path dataFolder;
    // The loopback port; 0 takes any free one.
    int port = 0;
    // Where the certificate authority goes as PEM; none: "ca.pem" in the data folder.
    std::optional<std::filesystem::path> caFile;
    // Token lifetimes in seconds for this run; none: the data folder's settings.
    std::optional<long> accessTokenSeconds;
    std::optional<long> refreshTokenSeconds;
    // Receives one line per request ("POST /api/v2/auths 200"); one-time tokens in paths are
    // redacted and bodies never appear. None: nothing is logged.
    std::function<void(const std::string& line)> log;
};

class WebService {
public:
    // Loads the data folder, makes the certificate and serves. Throws `std::runtime_error` when the
    // folder cannot be read, the certificate cannot be written or the port cannot be bound.
    explicit WebService(ServiceOptions options);
    // Stops serving.
    ~WebService();
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    // "https://127.0.0.1:<port>".
    std::string baseURL() const;
    int port() const;
    // The PEM file of the certificate authority that signed the service's certificate.
    const std::filesystem::path& caFile() const;

    // Ends the validity of every access token issued so far, as if their time had run out: the next
    // call with one is refused with 401 and the client has to use its refresh token.
    void expireAccessTokens();
    // Stops serving and waits for the requests under way; later calls do nothing.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace webservice
