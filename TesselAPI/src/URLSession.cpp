/*
 * Runs HTTP transfers with libcurl on one thread for each session. A task starts out suspended;
 * `resume` puts its `Transfer` in the engine's list and wakes the thread, which starts it, drives
 * it and ends it in `complete`. Completions run on the session's serial delegate queue, while
 * progress handlers called during a transfer run on the transfer thread. The engine's mutex guards
 * its lists and the stop flag, each transfer's mutex guards its state and progress, and where both
 * are held the engine's is taken first. Stopping the session cancels what is left.
 */
#include "tesselapi/URLSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fundix/PlatformError.h>
#include <tesselmodel/Proxy.h>

#include "ClientIdentityImpl.h"
#include "tesselapi/APIRequestError.h"

namespace tesselapi {

using fundix::Error;
using fundix::URL;

// Named rather than anonymous: `Transfer` below holds these types, and unity batches would otherwise
// give it members of another translation unit's anonymous namespace.
namespace url_session_internal {

void initCurlOnce() {
    static std::once_flag once;
    // Older libcurl versions do not allow this call from several threads at once, so the first
    // session makes it for all.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

fundix::PlatformError posixError(int code, const std::string& what) {
    fundix::Json info = fundix::Json::object();
    info[std::string(fundix::PlatformError::localizedDescriptionKey)] = what + ": " + std::strerror(code);
    return fundix::PlatformError("NSPOSIXErrorDomain", code, info);
}

std::string randomStem() {
    // One generator for each thread, so no lock is needed.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string stem;
    // 24 digits of 4 bits each give 96 random bits, so a name clash is very unlikely.
    for (int i = 0; i < 24; ++i) stem += digits[generator() % 16];
    return stem;
}

// A new file in `given` (none: the temporary folder) that nobody else can have opened: created
// exclusively, 0600.
std::pair<int, std::string> createDownloadFile(const std::optional<std::string>& given) {
    std::error_code ec;
    std::string folder = given ? *given : std::filesystem::temp_directory_path(ec).string();
    // `ec` can only be set when no folder was given and the temporary folder could not be found.
    if (ec) folder = "/tmp";
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string path = folder + "/" + randomStem() + "." + URLSession::downloadExtension;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return {fd, path};
        // Only a name already taken is worth another try; a missing folder or a full disk would
        // fail the same way eight times.
        if (errno != EEXIST) throw posixError(errno, "Cannot create a download file in " + folder);
    }
    throw posixError(EEXIST, "Cannot create a download file in " + folder);
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// What a challenge needs on the session's thread while a TLS handshake runs; shared with the TLS
// context, which may outlive the transfer that made it.
struct ChallengeState {
    std::weak_ptr<SessionDelegate> delegate;
    fundix::DispatchQueuePtr queue;
    std::string host;
    int port = 0;
    // Set on the session's thread during the handshake and read in `complete`, which reports a
    // cancellation instead of whatever libcurl made of the handshake.
    std::atomic<bool> cancelled{false};
};

namespace {

int challengeIndex() {
    // The slot is reserved once for the whole process. OpenSSL calls the function below when a
    // context is freed, and that releases the shared pointer stored by `sslContextHook`.
    static int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
            delete static_cast<std::shared_ptr<ChallengeState>*>(data);
        });
    return index;
}

std::vector<std::string> acceptableIssuers(SSL* ssl) {
    std::vector<std::string> names;
    STACK_OF(X509_NAME)* list = SSL_get_client_CA_list(ssl);
    for (int i = 0; list && i < sk_X509_NAME_num(list); ++i) {
        unsigned char* der = nullptr;
        // With a null `der` the function allocates the buffer itself, so it must be freed in each
        // round. The names are passed on as raw DER bytes, not as readable text.
        int length = i2d_X509_NAME(sk_X509_NAME_value(list, i), &der);
        if (length > 0) names.emplace_back(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
    }
    return names;
}

// The server asked for a client certificate: the delegate answers on its queue.
int clientCertificateCallback(SSL* ssl, X509** certificate, EVP_PKEY** key) {
    auto* holder = static_cast<std::shared_ptr<ChallengeState>*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), challengeIndex()));
    // In this callback 0 means "go on without a certificate", not failure. The server then decides
    // whether to accept the connection.
    if (!holder) return 0;
    std::shared_ptr<ChallengeState> state = *holder;
    auto delegate = state->delegate.lock();
    if (!delegate) return 0;
    AuthChallenge challenge;
    challenge.protectionSpace.scheme = "https";
    challenge.protectionSpace.host = state->host;
    challenge.protectionSpace.port = state->port;
    challenge.protectionSpace.authenticationMethod = ProtectionSpace::Method::clientCertificate;
    challenge.protectionSpace.distinguishedNames = acceptableIssuers(ssl);
    ChallengeDisposition disposition = ChallengeDisposition::performDefaultHandling;
    std::optional<URLCredential> credential;
    // The handshake cannot go on without an answer, so this thread waits, and with it the
    // session's other transfers. The delegate must answer before `handleChallenge` returns,
    // because the results are read right after and live on this stack.
    state->queue->sync([&] {
        bool answered = false;
        delegate->handleChallenge(challenge, [&](ChallengeDisposition d, std::optional<URLCredential> c) {
            // Only the first answer counts.
            if (answered) return;
            answered = true;
            disposition = d;
            credential = std::move(c);
        });
    });
    delegate.reset();
    if (disposition == ChallengeDisposition::cancelAuthenticationChallenge) {
        // Returning 0 alone would let the handshake go on without a certificate and perhaps
        // succeed. The flag makes `complete` report a cancellation even then.
        state->cancelled = true;
        return 0;
    }
    if (disposition != ChallengeDisposition::useCredential || !credential || !credential->identity) return 0;
    const ClientIdentity::Impl& identity = credential->identity->impl();
    // This call takes its own reference to each certificate, so the identity keeps its chain.
    for (X509* extra : identity.chain) SSL_add1_chain_cert(ssl, extra);
    // OpenSSL takes over the certificate and key handed back and frees them later. The extra
    // references keep the identity's own copies valid for the next handshake.
    X509_up_ref(identity.certificate);
    EVP_PKEY_up_ref(identity.key);
    *certificate = identity.certificate;
    *key = identity.key;
    return 1;
}

CURLcode sslContextHook(CURL*, void* context, void* data) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    auto* state = static_cast<std::shared_ptr<ChallengeState>*>(data);
    // The context gets its own shared pointer on the heap, since a kept connection may use the
    // context after the transfer is gone.
    SSL_CTX_set_ex_data(ctx, challengeIndex(), new std::shared_ptr<ChallengeState>(*state));
    SSL_CTX_set_client_cert_cb(ctx, clientCertificateCallback);
    return CURLE_OK;
}

// libcurl's message, with the request's path and query taken out.
std::string transferMessage(CURLcode code, const char* details, const URL& url) {
    std::string message = curl_easy_strerror(code);
    std::string extra = details ? details : "";
    while (!extra.empty() && (extra.back() == '\n' || extra.back() == '\r')) extra.pop_back();
    std::string full = url.absoluteString();
    std::string origin = url.scheme() + "://" + url.host() + (url.port() ? ":" + std::to_string(*url.port()) : "");
    // The search goes on behind the inserted origin. When the address has no path, it equals the
    // origin, and searching from the same place again would never end.
    for (std::size_t at = extra.find(full); at != std::string::npos; at = extra.find(full, at)) {
        extra.replace(at, full.size(), origin);
        at += origin.size();
    }
    std::string pathAndQuery = url.percentEncodedPath() + (url.query() ? "?" + *url.query() : "");
    // A path of just "/" is left alone; erasing it would take every slash out of the message.
    if (pathAndQuery.size() > 1)
        for (std::size_t at = extra.find(pathAndQuery); at != std::string::npos; at = extra.find(pathAndQuery, at))
            extra.erase(at, pathAndQuery.size());
    // The details are added only when they say more than the general message.
    if (!extra.empty() && extra != message) message += ": " + extra;
    return message;
}

}  // namespace url_session_internal
using namespace url_session_internal;

bool TransferError::isTimeout() const { return curlCode_ == CURLE_OPERATION_TIMEDOUT; }

bool TransferError::isTLSFailure() const {
    // Covers failed handshakes, server certificates that do not verify and unusable client or
    // authority certificates. Plain connection failures are not among them.
    switch (curlCode_) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS: return true;
        default: return false;
    }
}

// One request with everything it needs until its end. It is shared by the task, the engine's lists
// and its active map, so it lives as long as one of them still needs it.
struct Transfer {
    enum class Kind { data, upload, download };
    // The state only moves forward: suspended, queued, finished. A task cancelled before its start
    // skips `queued`.
    enum class State { suspended, queued, finished };

    explicit Transfer(HTTPRequest r) : request(std::move(r)) {}

    Kind kind = Kind::data;
    // Weak, so a task that is merely kept does not hold its session open.
    std::weak_ptr<URLSession> session;
    HTTPRequest request;
    std::optional<URL> uploadFile;
    URLSession::DataCompletion dataCompletion;
    URLSession::DownloadCompletion downloadCompletion;

    std::mutex mutex;
    State state = State::suspended;
    std::function<void(double)> progress;
    // Starts below the possible range, so a first fraction of 0 is still reported.
    double lastFraction = -1;

    // Owned by the session's thread once queued.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // libcurl reads the body from here without copying it, so it must not change while the
    // transfer runs.
    std::string body;
    std::string received;
    int fd = -1;
    std::string downloadPath;
    std::optional<tessel::Proxy> proxy;
    std::shared_ptr<ChallengeState> challenge;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // `complete` resets the handle and descriptor it has released, so they are not released twice.
    // The header list is freed only here, because libcurl uses it for the whole transfer.
    ~Transfer() {
        if (headerList) curl_slist_free_all(headerList);
        if (easy) curl_easy_cleanup(easy);
        if (fd >= 0) ::close(fd);
    }
};

// The part of a session that works on its own thread. The mutex guards `stopping`, `toAdd` and
// `toCancel`; the active map and the handles in it belong to the thread alone.
struct URLSession::Engine {
    SessionConfiguration configuration;
    std::weak_ptr<SessionDelegate> delegate;
    fundix::DispatchQueuePtr queue;
    CURLM* multi = nullptr;
    std::thread thread;
    std::mutex mutex;
    bool stopping = false;
    std::vector<std::shared_ptr<Transfer>> toAdd, toCancel;
    std::map<CURL*, std::shared_ptr<Transfer>> active;

    // The one call on the multi handle that libcurl allows from another thread while it is in use.
    void wake() { curl_multi_wakeup(multi); }
    void run();
    void start(const std::shared_ptr<Transfer>& t);
    void configure(Transfer& t);
    void complete(const std::shared_ptr<Transfer>& t, std::optional<Error> error, CURLcode code = CURLE_OK);
};

namespace {

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (t.kind != Transfer::Kind::download) {
        // Uploads come here too: the server's answer to them is kept in memory, and only downloads
        // go to a file.
        t.received.append(data, bytes);
        return bytes;
    }
    size_t written = 0;
    // A write may take fewer bytes than asked. libcurl takes a returned count below `bytes` as an
    // error, so the loop goes on until all are written.
    while (written < bytes) {
        ssize_t n = ::write(t.fd, data + written, bytes - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;  // libcurl ends the transfer with a write error
        }
        written += static_cast<size_t>(n);
    }
    return bytes;
}

size_t readUpload(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    for (;;) {
        ssize_t n = ::read(t.fd, buffer, size * count);
        // A return of 0 is the end of the file and tells libcurl that the body is complete.
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return CURL_READFUNC_ABORT;
    }
}

int transferInfo(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded) {
    auto& t = *static_cast<Transfer*>(user);
    double fraction = 0;
    if (t.kind == Transfer::Kind::upload) {
        // A total of 0 means the size is not known, or not yet, so the fraction stays 0. With 50
        // of 200 bytes it is 0.25.
        if (uploadTotal > 0) fraction = static_cast<double>(uploaded) / static_cast<double>(uploadTotal);
    } else if (downloadTotal > 0) {
        fraction = static_cast<double>(downloaded) / static_cast<double>(downloadTotal);
    }
    std::function<void(double)> handler;
    {
        std::lock_guard lock(t.mutex);
        // libcurl calls this often, even when nothing has moved; equal fractions are not reported
        // twice.
        if (fraction == t.lastFraction || !t.progress) return 0;
        t.lastFraction = fraction;
        handler = t.progress;
    }
    // Called without the lock, because the handler may cancel the task or set another handler, and
    // both take the same mutex.
    handler(fraction);
    // Any other value would make libcurl break off the transfer.
    return 0;
}

}  // namespace

// Sets up the handle for one transfer. libcurl copies the texts passed as options, so temporaries
// are fine, but not the body, the header list or the error buffer; those live in the `Transfer`.
void URLSession::Engine::configure(Transfer& t) {
    CURL* easy = t.easy;
    const URL& url = t.request.url;
    curl_easy_setopt(easy, CURLOPT_URL, url.absoluteString().c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same protocols, so a server cannot send the transfer on to a local
    // file.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // Without this libcurl may use signals for its timeouts, which does not go well with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);

    // The shorter limit wins, and at least 1 ms is kept, because libcurl reads 0 as its own
    // default.
    auto limit = std::min(t.request.timeout, configuration.requestTimeout);
    long ms = std::max<long>(1, static_cast<long>(limit.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The limit bounds silence, not the whole transfer: it fails when less than 1 byte a second
    // arrives for this long. Seconds are rounded up, so 1500 ms gives (1500 + 999) / 1000 = 2, and
    // a large download may still take hours.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, (ms + 999) / 1000));

    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, transferInfo);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    // libcurl calls the progress function only when this is switched off.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    bool hasContentType = false;
    for (const auto& [name, value] : t.request.headers) {
        // Header names do not depend on case, so "Content-type" from the caller must count as
        // well.
        if (lowercase(name) == "content-type") hasContentType = true;
        t.headerList = curl_slist_append(t.headerList, (name + ": " + value).c_str());
    }
    // libcurl adds neither its own form content type nor "Expect: 100-continue".
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    if (!hasContentType) t.headerList = curl_slist_append(t.headerList, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);

    const std::string& method = t.request.method;
    if (t.kind == Transfer::Kind::upload) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // With no body text set, libcurl takes the body from this function piece by piece, so the
        // file is never held in memory as a whole.
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readUpload);
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        struct stat info {};
        ::fstat(t.fd, &info);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(info.st_size));
        // This changes only the word sent as the method; the body is still sent the way a POST
        // sends it.
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (t.request.body) {
        t.body = *t.request.body;
        // The size is given because the body may hold zero bytes, at which libcurl would otherwise
        // stop.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.body.data());
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST" || method == "PUT") {
        // "Content-Length: 0": without it a server may wait for a body that never comes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        // Methods such as DELETE without a body: only the method's name is replaced.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    if (configuration.allowInvalidSSL) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    } else if (configuration.caBundle) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, configuration.caBundle->c_str());
    }
    if (url.scheme() == "https") {
        t.challenge = std::make_shared<ChallengeState>();
        t.challenge->delegate = delegate;
        t.challenge->queue = queue;
        t.challenge->host = url.host();
        t.challenge->port = url.port().value_or(443);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, sslContextHook);
        // libcurl keeps the address of this member, not a copy. It stays valid because `complete`
        // frees the handle before the transfer can go away.
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &t.challenge);
    }

    if (t.proxy) {
        // The proxy's text is built from scheme, host and port alone; name and password go in
        // their own options, where special characters need no escaping.
        const URL& proxyURL = t.proxy->url();
        std::string proxyText = proxyURL.scheme() + "://" + proxyURL.host() +
                                (proxyURL.port() ? ":" + std::to_string(*proxyURL.port()) : "");
        curl_easy_setopt(easy, CURLOPT_PROXY, proxyText.c_str());
        if (const auto& credentials = t.proxy->credentials()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, credentials->username.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, credentials->password.c_str());
        }
    } else {
        // The system's settings were asked already; libcurl must not read the environment again.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
}

void URLSession::Engine::start(const std::shared_ptr<Transfer>& t) {
    // Whatever fails in here ends in `complete`, so the caller's completion runs for a transfer
    // that never got going, too.
    try {
        if (t->kind == Transfer::Kind::download) {
            auto [fd, path] = createDownloadFile(configuration.downloadFolder);
            // Stored in the transfer at once, so that `complete` closes the file and removes it if
            // a later step throws.
            t->fd = fd;
            t->downloadPath = path;
        } else if (t->kind == Transfer::Kind::upload) {
            std::string path = t->uploadFile->path();
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) throw posixError(errno, "Cannot read the file to upload");
            t->fd = fd;
            struct stat info {};
            // Opening a folder for reading succeeds, so the kind is checked on the open
            // descriptor. The size sent later is only meaningful for a regular file.
            if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw posixError(EINVAL, "The upload is not a regular file");
        }
        t->easy = curl_easy_init();
        if (!t->easy) throw TransferError(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
        configure(*t);
        CURLMcode added = curl_multi_add_handle(multi, t->easy);
        if (added != CURLM_OK) throw TransferError(CURLE_FAILED_INIT, curl_multi_strerror(added));
        // Entered only once the multi handle has accepted it. `complete` uses the entry to tell
        // whether the handle must be taken out again.
        active[t->easy] = t;
    } catch (...) {
        complete(t, Error::current());
    }
}

// The single end of every queued transfer, run on the session's thread. It builds the result,
// releases handle and file, reports the last progress and passes the completion to the delegate
// queue.
void URLSession::Engine::complete(const std::shared_ptr<Transfer>& t, std::optional<Error> error, CURLcode code) {
    {
        std::lock_guard lock(t->mutex);
        // A cancellation may arrive after the transfer has ended, or twice; only the first call
        // gets through, so the completion runs once.
        if (t->state == Transfer::State::finished) return;
        t->state = Transfer::State::finished;
    }
    std::optional<HTTPResponse> response;
    if (t->easy && !error) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        long connectStatus = 0;
        curl_easy_getinfo(t->easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
        // A proxy refuses an https tunnel with the connect code and a plain http request with the
        // response code, so both are looked at.
        if (t->proxy && (connectStatus == 407 || status == 407))
            tessel::ProxyChallenges::noteAuthenticationRequired(t->proxy->url());
        // Checked before the transfer's code, as a refused challenge may show up as a TLS error or
        // even as a success.
        if (t->challenge && t->challenge->cancelled) {
            error = fundix::RunError::cancelled();
        } else if (code != CURLE_OK) {
            error = TransferError(code, transferMessage(code, t->errorBuffer, t->request.url));
        } else if (status > 0) {
            HTTPResponse r;
            // Any HTTP status counts as a response here, so a 404 or 500 reaches the completion
            // without an error.
            r.statusCode = status;
            char* effective = nullptr;
            curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
            // The address after any redirects, which may differ from the one asked for.
            if (effective) r.url = URL::parse(effective);
            response = r;
        }
    }
    if (t->easy) {
        // A handle must leave the multi handle before it is freed. One that was never added has no
        // entry, so the removal is skipped.
        if (active.erase(t->easy)) curl_multi_remove_handle(multi, t->easy);
        curl_easy_cleanup(t->easy);
        t->easy = nullptr;
    }
    if (t->fd >= 0) {
        ::close(t->fd);
        t->fd = -1;
    }
    std::optional<URL> file;
    if (t->kind == Transfer::Kind::download && !t->downloadPath.empty()) {
        // A partial file is removed. A whole one is handed to the completion, and from then on
        // nothing here deletes it.
        if (error) {
            ::unlink(t->downloadPath.c_str());
        } else {
            file = URL::fileURL(t->downloadPath);
        }
    }
    if (!error) {
        std::function<void(double)> handler;
        {
            std::lock_guard lock(t->mutex);
            // A transfer without a known size never gets beyond 0, so 1.0 is sent here, unless the
            // running progress already did.
            if (t->lastFraction != 1.0) handler = t->progress;
            t->lastFraction = 1.0;
        }
        if (handler) handler(1.0);
    }
    std::optional<std::string> data;
    if (!error && t->kind != Transfer::Kind::download) data = std::move(t->received);
    // Moved out so that the transfer, which the task may keep for long, no longer holds what the
    // callbacks captured.
    auto dataCompletion = std::move(t->dataCompletion);
    auto downloadCompletion = std::move(t->downloadCompletion);
    // Run on the queue and not here, so a slow completion does not hold up other transfers. The
    // queue is serial, so completions do not overlap.
    queue->async([dataCompletion = std::move(dataCompletion), downloadCompletion = std::move(downloadCompletion),
                  data = std::move(data), file = std::move(file), response, error]() mutable {
        if (downloadCompletion) {
            downloadCompletion(std::move(file), response, error);
        } else if (dataCompletion) {
            dataCompletion(std::move(data), response, error);
        }
    });
}

void URLSession::Engine::run() {
    for (;;) {
        std::vector<std::shared_ptr<Transfer>> adds, cancels;
        {
            std::lock_guard lock(mutex);
            if (stopping) break;
            // The lists are swapped out under the lock and worked on without it, so callbacks and
            // other threads can take the mutex meanwhile.
            adds.swap(toAdd);
            cancels.swap(toCancel);
        }
        // Starts come before cancellations. A transfer added and cancelled in the same round must
        // be started first; otherwise it would be finished and then put into the active map.
        for (auto& t : adds) start(t);
        for (auto& t : cancels) complete(t, fundix::RunError::cancelled());
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            auto found = active.find(message->easy_handle);
            if (found == active.end()) continue;
            // A copy of the pointer, because `complete` erases the map entry and the transfer must
            // outlive that.
            auto t = found->second;
            complete(t, std::nullopt, message->data.result);
        }
        // Sleeps until there is network activity, a wake call or one second has passed. A wake
        // sent before the sleep begins is not lost: it ends the sleep at once.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    std::vector<std::shared_ptr<Transfer>> remaining;
    {
        std::lock_guard lock(mutex);
        remaining.swap(toAdd);
        // Cancellations still waiting can be dropped: their transfers are in one of the two groups
        // cancelled below, or already finished.
        toCancel.clear();
    }
    // Collected first, because `complete` erases from `active` and would upset a loop over it.
    for (auto& [easy, t] : active) remaining.push_back(t);
    for (auto& t : remaining) complete(t, fundix::RunError::cancelled());
    // Comes last, since `complete` still takes handles out of it.
    curl_multi_cleanup(multi);
    multi = nullptr;
}

URLSession::URLSession(SessionConfiguration configuration, std::weak_ptr<SessionDelegate> delegate)
    : configuration_(std::move(configuration)),
      delegate_(std::move(delegate)),
      delegateQueue_(fundix::DispatchQueue::serial("io.kelvane.tessel.api.session.delegate")),
      engine_(std::make_shared<Engine>()) {}

std::shared_ptr<URLSession> URLSession::make(SessionConfiguration configuration, std::weak_ptr<SessionDelegate> delegate) {
    initCurlOnce();
    std::shared_ptr<URLSession> session(new URLSession(std::move(configuration), std::move(delegate)));
    Engine& engine = *session->engine_;
    // All of this is set before the thread starts, so the thread can read it without a lock.
    engine.configuration = session->configuration_;
    engine.delegate = session->delegate_;
    engine.queue = session->delegateQueue_;
    engine.multi = curl_multi_init();
    curl_multi_setopt(engine.multi, CURLMOPT_MAX_HOST_CONNECTIONS, engine.configuration.maxConnectionsPerHost);
    curl_multi_setopt(engine.multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, engine.configuration.maxTotalConnections);
    // The thread keeps the engine alive: the session may be released on the thread itself.
    engine.thread = std::thread([engine = session->engine_] { engine->run(); });
    return session;
}

namespace {

// The threads of sessions let go of on their own thread, which cannot join itself. Each is joined
// when the next such thread comes, and the rest as the program ends: an exit never cuts a session's
// wind-down short (its cancelled downloads' files removed, its connections and TLS contexts freed).
class EndingThreads {
public:
    static void adopt(std::thread thread) {
        // Made on first use and destroyed as the program ends, which is when the last threads are
        // joined.
        static EndingThreads ending;
        std::vector<std::thread> earlier;
        {
            std::lock_guard lock(ending.mutex_);
            // With threads A and then B, A's call finds an empty list and leaves A in it; B's call
            // takes A out and leaves B. A thread therefore never meets itself here and cannot try
            // to join itself.
            earlier.swap(ending.threads_);
            ending.threads_.push_back(std::move(thread));
        }
        // Joined without the lock, so a slow thread does not block others that want to be adopted.
        for (std::thread& finishing : earlier) finishing.join();
    }

    ~EndingThreads() {
        for (std::thread& finishing : threads_) finishing.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace

URLSession::~URLSession() { invalidateAndCancel(); }

void URLSession::invalidateAndCancel() {
    {
        std::lock_guard lock(engine_->mutex);
        // A second call, such as the destructor's after an explicit stop, has nothing left to do.
        if (engine_->stopping) return;
        engine_->stopping = true;
        // Under the lock: the thread frees the multi handle only after it has seen `stopping`.
        engine_->wake();
    }
    if (engine_->thread.joinable()) {
        // The last owner may let go on the session's own thread (from a completion it runs).
        if (engine_->thread.get_id() == std::this_thread::get_id())
            EndingThreads::adopt(std::move(engine_->thread));
        else
            engine_->thread.join();
    }
}

namespace {
std::shared_ptr<Transfer> makeTransfer(const std::shared_ptr<URLSession>& session, Transfer::Kind kind, HTTPRequest request) {
    auto t = std::make_shared<Transfer>(std::move(request));
    t->kind = kind;
    t->session = session;
    return t;
}
}  // namespace

std::shared_ptr<SessionTask> URLSession::dataTask(HTTPRequest request, DataCompletion completion) {
    auto t = makeTransfer(shared_from_this(), Transfer::Kind::data, std::move(request));
    // Nothing is sent yet; the transfer waits in the task until `resume`.
    t->dataCompletion = std::move(completion);
    return std::make_shared<SessionTask>(t);
}

std::shared_ptr<SessionTask> URLSession::uploadTask(HTTPRequest request, URL file, DataCompletion completion) {
    auto t = makeTransfer(shared_from_this(), Transfer::Kind::upload, std::move(request));
    t->uploadFile = std::move(file);
    t->dataCompletion = std::move(completion);
    return std::make_shared<SessionTask>(t);
}

std::shared_ptr<SessionTask> URLSession::downloadTask(HTTPRequest request, DownloadCompletion completion) {
    auto t = makeTransfer(shared_from_this(), Transfer::Kind::download, std::move(request));
    t->downloadCompletion = std::move(completion);
    return std::make_shared<SessionTask>(t);
}

void SessionTask::resume() {
    auto session = transfer_->session.lock();
    {
        std::lock_guard lock(transfer_->mutex);
        if (transfer_->state != Transfer::State::suspended) return;
    }
    // Asked for before any lock is taken, since finding the system's proxy may take a while. It
    // must be set before the transfer is queued, because the session's thread reads it afterwards.
    if (session && session->configuration_.useSystemProxy) transfer_->proxy = tessel::Proxy::proxy(transfer_->request.url);
    URLSession::Engine* engine = session ? session->engine_.get() : nullptr;
    if (engine) {
        std::lock_guard lock(engine->mutex);
        std::lock_guard transferLock(transfer_->mutex);
        // Checked again, now under both locks: the task may have been cancelled or the session
        // stopped during the proxy lookup. Once `stopping` is set nothing more is added, so the
        // thread's last sweep misses no transfer.
        if (transfer_->state == Transfer::State::suspended && !engine->stopping) {
            transfer_->state = Transfer::State::queued;
            engine->toAdd.push_back(transfer_);
            engine->wake();
            return;
        }
    }
    // With the session gone or stopping, a task that never started is reported as cancelled, so
    // its completion still runs.
    cancel();
}

void SessionTask::cancel() {
    auto session = transfer_->session.lock();
    Transfer::State state;
    {
        std::lock_guard lock(transfer_->mutex);
        state = transfer_->state;
        // Finishing it under the lock settles a race with `resume`: the transfer is either queued
        // or cancelled here, never both.
        if (state == Transfer::State::suspended) transfer_->state = Transfer::State::finished;
    }
    if (state == Transfer::State::finished) return;
    if (state == Transfer::State::queued) {
        // A stopped session has ended (or is ending) every transfer it took.
        if (!session) return;
        std::lock_guard lock(session->engine_->mutex);
        if (session->engine_->stopping) return;
        // Only a request: the session's thread ends the transfer. If it finishes by itself first,
        // the completion gets that result and the cancellation has no effect.
        session->engine_->toCancel.push_back(transfer_);
        session->engine_->wake();
        return;
    }
    // Never started: the completion reports the cancellation.
    auto error = Error(fundix::RunError::cancelled());
    auto data = std::move(transfer_->dataCompletion);
    auto download = std::move(transfer_->downloadCompletion);
    auto run = [data = std::move(data), download = std::move(download), error]() {
        if (download) download(std::nullopt, std::nullopt, error);
        else if (data) data(std::nullopt, std::nullopt, error);
    };
    // Passed to a queue even here, so the completion never runs inside the caller's `cancel`.
    // Without a session there is no delegate queue, and the shared one takes its place.
    if (session)
        session->delegateQueue_->async(std::move(run));
    else
        fundix::DispatchQueue::concurrent()->async(std::move(run));
}

void SessionTask::setProgressHandler(std::function<void(double)> handler) {
    // The session's thread copies the handler under the same mutex, so a replaced handler may
    // still be finishing one last call.
    std::lock_guard lock(transfer_->mutex);
    transfer_->progress = std::move(handler);
}

}  // namespace tesselapi
