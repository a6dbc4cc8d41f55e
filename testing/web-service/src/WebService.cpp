#include "webservice/WebService.h"

#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <openssl/ssl.h>

#include <fundix/Text.h>

#include "Certificate.h"
#include "LoopbackListen.h"
#include "Service.h"
#include "ServiceData.h"

namespace webservice {

namespace web_service_internal {

// The path's segments as sent, without the query.
std::vector<std::string> rawSegments(const std::string& target) {
    // Empty segments are kept: "/a//b?x=1" gives "a", "", "b", and "/a/" gives "a" and "", which
    // is why the loop runs while `start` equals the size. "/" gives one empty segment, an empty
    // path none.
    std::vector<std::string> segments;
    const std::string path = target.substr(0, target.find('?'));
    std::size_t start = path.starts_with('/') ? 1 : 0;
    while (start <= path.size() && !path.empty()) {
        std::size_t end = path.find('/', start);
        segments.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return segments;
}

// The scheme is matched with its letter case and one space. "Bearer " with nothing after it gives
// an empty token, not `nullopt`.
std::optional<std::string> bearerOf(const httplib::Request& request) {
    const std::string authorization = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (!authorization.starts_with(prefix)) return std::nullopt;
    return authorization.substr(prefix.size());
}

}  // namespace web_service_internal
using namespace web_service_internal;

struct WebService::Impl {
    std::function<void(const std::string&)> log;
    std::filesystem::path caFile;
    std::unique_ptr<Service> service;
    CertificateSet certificates;
    // Declared after the service and the certificates, so it is destroyed before them.
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::mutex stopMutex;
    bool stopped = false;

    void serve(const httplib::Request& request, httplib::Response& response);
};

void WebService::Impl::serve(const httplib::Request& request, httplib::Response& response) {
    const std::vector<std::string> raw = rawSegments(request.target);
    Request decoded{request.method, {}, {request.params.begin(), request.params.end()}, request.body, bearerOf(request)};
    Reply reply;
    bool readable = true;
    // Decoding comes after the split, so "a%2Fb" stays one segment, "a/b". One segment that cannot
    // be decoded keeps the whole request from the service and gives 400.
    for (const std::string& segment : raw) {
        auto text = fundix::removingPercentEncoding(segment);
        if (!text) readable = false;
        decoded.segments.push_back(text.value_or(""));
    }
    if (readable) {
        reply = service->handle(decoded);
    } else {
        reply = Reply{400, R"({"status":400,"code":"error.request.invalid","message":"The path is not readable"})", "application/json"};
    }
    response.status = reply.status;
    response.set_content(reply.body, reply.contentType);
    // Runs on the pool threads, so `log` must bear concurrent calls. The raw segments carry no
    // query.
    if (log) log(request.method + " " + Service::loggablePath(raw) + " " + std::to_string(reply.status));
}

WebService::WebService(ServiceOptions options) : impl_(std::make_unique<Impl>()) {
    ServiceData data(options.dataFolder);
    // The overrides have to be in place before `data` is moved into the service.
    if (options.accessTokenSeconds) data.settings.accessTokenSeconds = *options.accessTokenSeconds;
    if (options.refreshTokenSeconds) data.settings.refreshTokenSeconds = *options.refreshTokenSeconds;
    impl_->log = std::move(options.log);
    impl_->caFile = options.caFile.value_or(options.dataFolder / "ca.pem");
    impl_->service = std::make_unique<Service>(std::move(data));
    impl_->certificates = makeCertificates();
    writeFileAtomically(impl_->caFile, impl_->certificates.authorityPEM());

    const CertificateSet& certificates = impl_->certificates;
    // The callback holds a reference into `Impl`, not to a local. When it returns false, the
    // server is not valid, and the check below throws.
    impl_->server = std::make_unique<httplib::SSLServer>([&certificates](SSL_CTX& context) {
        return SSL_CTX_use_certificate(&context, certificates.server.get()) == 1 &&
               SSL_CTX_use_PrivateKey(&context, certificates.serverKey.get()) == 1 &&
               SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) == 1;
    });
    if (!impl_->server->is_valid()) throw std::runtime_error("Cannot set up TLS for the service");
    Impl* impl = impl_.get();
    auto route = [impl](const httplib::Request& request, httplib::Response& response) { impl->serve(request, response); };
    impl_->server->Get(".*", route);
    impl_->server->Post(".*", route);
    impl_->server->Put(".*", route);
    impl_->server->Delete(".*", route);
    // A thread serves one kept-alive connection at a time, and each client keeps up to six open: two
    // hosts and a test at once would otherwise wait for each other's keep-alive time.
    impl_->server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Stopping waits for the keep-alive wait of every connection the clients keep open.
    impl_->server->set_keep_alive_timeout(1);
    impl_->server->set_payload_max_length(std::size_t{1} << 30);

    impl_->port = nettest::bindLoopbackWithBacklog(*impl_->server, SOMAXCONN, options.port);
    if (impl_->port <= 0)
        throw std::runtime_error("Cannot listen on 127.0.0.1" + (options.port ? ":" + std::to_string(options.port) : std::string()));
    // The port is known only after binding, and the service needs its address before the thread
    // can hand it a first request.
    impl_->service->setBaseURL(baseURL());
    impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    nettest::waitUntilListening(*impl_->server);
}

WebService::~WebService() { stop(); }

std::string WebService::baseURL() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
int WebService::port() const { return impl_->port; }
const std::filesystem::path& WebService::caFile() const { return impl_->caFile; }

void WebService::expireAccessTokens() { impl_->service->expireAccessTokens(); }

void WebService::stop() {
    // The lock is held through the join, so a second caller returns only when the thread has
    // ended. A request handler must not call this: the listening thread waits for the handlers,
    // and the join would wait for that thread.
    std::lock_guard lock(impl_->stopMutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace webservice
