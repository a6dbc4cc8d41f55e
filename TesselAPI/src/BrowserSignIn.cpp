// Sign-in in the browser: through a hosting provider (answered by a deep link) and single sign-on
// (answered by asking the service until the user has confirmed).
#include <fundix/BlockResultOperation.h>
#include <fundix/DispatchQueue.h>
#include <fundix/Log.h>
#include <fundix/ResultOperationQueue.h>
#include <fundix/Text.h>
#include <fundix/UUID.h>
#include <tesselmodel/APIResponseError.h>

#include "tesselapi/API.h"

namespace tesselapi {

using fundix::AsyncBlockResultOperation;
using fundix::Error;
using fundix::Json;
using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using fundix::RunError;
using fundix::URL;
using tessel::VCSProvider;

namespace browser_sign_in {

std::string lowercased(std::string text) {
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // can hold for bytes from 0x80 up.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// `page` with the encoded segments appended to its path; its query and fragment stay.
URL appendingSegments(const URL& page, const std::vector<std::string>& segments) {
    std::string path = page.percentEncodedPath();
    while (!path.empty() && path.back() == '/') path.pop_back();
    // Trailing slashes were dropped above, so each join yields exactly one: "/app/" with "auth"
    // and "t" gives "/app/auth/t", and a bare "/" gives "/auth/t".
    for (const auto& segment : segments) path += "/" + pathSegment(segment);
    std::string authority;
    if (page.user()) authority += *page.user() + "@";
    // A colon in the host means an IPv6 address. It needs brackets, or its colons would run into
    // the port: "::1" with port 8080 becomes "[::1]:8080".
    authority += page.host().find(':') != std::string::npos ? "[" + page.host() + "]" : page.host();
    if (page.port()) authority += ":" + std::to_string(*page.port());
    std::string text = page.scheme() + "://" + authority + path;
    if (page.query()) text += "?" + *page.query();
    if (page.fragment()) text += "#" + *page.fragment();
    // Parsing the assembled text again checks it as a whole, so a malformed address throws here
    // and does not reach the browser.
    auto url = URL::parse(text);
    if (!url) throw RunError::message("Cannot make the sign-in page's address");
    return *url;
}

// The text a refused sign-in shows: a link's "message" comes from outside, so control characters
// (which would forge log lines) are dropped and the length is bounded.
std::string failureMessage(const std::string& message) {
    constexpr std::size_t limit = 500;
    std::string out;
    for (char c : message) {
        // Without the cast, bytes from 0x80 up could be negative and would be dropped as control
        // characters, taking all non-ASCII text with them.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        // The limit counts kept bytes, not characters; dropped control characters do not use it
        // up.
        if (out.size() >= limit) break;
        out += c;
    }
    return out;
}

using ProviderStep = AsyncBlockResultOperation<std::string>;

// Called on the main queue with every deep link while the sign-in waits. Only a link of the sign-in
// form with exactly one "state", "success" or "fail", ends the wait; anything else is reported and
// the sign-in keeps waiting.
void answerProviderLink(const std::shared_ptr<API>& api, const std::shared_ptr<ProviderStep>& step, VCSProvider provider,
                        const std::string& token, const std::string& handlerId, const URL& link) {
    // The step may have ended between the link's arrival and this call. The handler is then only
    // cleared away and the link has no effect.
    if (step->isFinished() || step->isCancelled()) {
        api->removeDeeplinkHandler(handlerId);
        return;
    }
    if (!api->signInDeeplink().matches(link)) {
        fundix::log(fundix::LogLevel::info, "A deep link of another form was left to other handlers by the sign-in");
        return;
    }
    // All states are collected, not just the first, so that a contradictory link such as
    // "state=fail&state=success" is seen to have two and is ignored. A state without a value
    // counts as an empty one, which is ignored too.
    std::vector<std::string> states;
    std::optional<std::string> message;
    for (const auto& item : link.queryItems()) {
        if (item.name == "state") states.push_back(item.value.value_or(""));
        // The first message that has a value is kept; later ones do not replace it.
        if (item.name == "message" && !message && item.value) message = item.value;
    }
    if (states.size() != 1 || (states[0] != "success" && states[0] != "fail")) {
        fundix::log(fundix::LogLevel::warning, "A sign-in deep link without a state of success or fail was ignored");
        return;
    }
    // Taken away before the step is settled, so a second link finds no handler. The step's end
    // block removes the same id again, so removal has to tolerate an id that is already gone.
    api->removeDeeplinkHandler(handlerId);
    if (states[0] == "success") {
        // The token asked for before the browser opened; nothing else of the link is used.
        step->resolve(token);
    } else {
        step->reject(RunError::message(message ? failureMessage(*message)
                                               : "Cannot authorize " + std::string(tessel::rawValue(provider))));
    }
}

// Waits for the deep link that answers the provider's page for `token`.
ResultOperationPtr<std::string> providerLinkStep(const std::shared_ptr<API>& api, VCSProvider provider, std::string token) {
    std::weak_ptr<API> weak = api;
    auto step = ProviderStep::make("ABOp<String>", [weak, provider, token](const std::shared_ptr<ProviderStep>& op) {
        // A fresh id for each run keeps two sign-ins that wait at the same time from replacing or
        // removing each other's handler.
        const std::string handlerId = fundix::makeUUIDString();
        // Cancelling (or any other end) takes the handler away.
        op->onFinished([weak, handlerId] {
            if (auto api = weak.lock()) api->removeDeeplinkHandler(handlerId);
        });
        // The handler is set and the browser opened on the main queue, where links are also
        // delivered. Time passes before this block runs, so the API and the step's state are
        // looked at again inside it.
        fundix::DispatchQueue::main()->async([weak, op, provider, token, handlerId] {
            auto api = weak.lock();
            if (!api) return op->reject(RunError::cancelled());
            if (op->isFinished() || op->isCancelled()) return;
            // The API holds this handler, so a strong reference back to it would keep the API
            // alive for as long as the handler is registered.
            std::weak_ptr<API> handlerApi = api;
            api->setDeeplinkHandler(handlerId, [handlerApi, op, provider, token, handlerId](const URL& link) {
                if (auto client = handlerApi.lock()) answerProviderLink(client, op, provider, token, handlerId, link);
            });
            // Registered before this look: an end that came meanwhile found no handler to remove.
            if (op->isFinished() || op->isCancelled()) return api->removeDeeplinkHandler(handlerId);
            try {
                // The page's address is the base URL followed by "auth", the provider's raw value,
                // "t" and the token. The handler is already in place, so even an immediate answer
                // is not missed.
                api->urlOpener()->open(appendingSegments(api->context()->baseURL(),
                                                         {"auth", std::string(tessel::rawValue(provider)), "t", token}));
            } catch (...) {
                // This block runs later on the main queue, outside the step's own block, so an
                // exception has to be turned into a rejection here. Otherwise the step would wait
                // for a link that cannot come.
                api->removeDeeplinkHandler(handlerId);
                op->reject(Error::current());
            }
        });
    });
    step->setLogsResult(false);
    return step;
}

using SSOStep = AsyncBlockResultOperation<JSONObject>;

// The completion attempts of one single sign-on: at most one is scheduled or running at a time, each
// schedules at most one successor, and all stop when the waiting step ends.
class SSOAttempts : public std::enable_shared_from_this<SSOAttempts> {
public:
    SSOAttempts(std::weak_ptr<API> api, std::weak_ptr<SSOStep> step, std::string token,
                std::shared_ptr<fundix::Clock> clock, fundix::Duration interval)
        : api_(std::move(api)), step_(std::move(step)), token_(std::move(token)), clock_(std::move(clock)), interval_(interval) {}

    void schedule() {
        // The lock orders this against stop: either stop finds the pending fire and cancels it, or
        // this sees stopped_ and schedules nothing. The clock must not run the block within this
        // call, because fire takes the same mutex.
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        std::weak_ptr<SSOAttempts> weak = weak_from_this();
        pending_ = clock_->schedule(interval_, [weak] {
            if (auto self = weak.lock()) self->fire();
        });
    }

    // Ends the polling for good, since stopped_ is not reset. It can be called at any point, with
    // a fire pending, an attempt running or neither.
    void stop() {
        std::shared_ptr<fundix::ScheduledFire> pending;
        fundix::ResultOperationPtr<JSONObject> attempt;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            // Both are moved out under the lock but cancelled after it is released. Cancelling an
            // attempt can run its completion block, which calls ended, and that locks the mutex
            // again.
            pending = std::move(pending_);
            attempt = std::move(attempt_);
        }
        if (pending) pending->cancel();
        if (attempt) attempt->cancel();
    }

private:
    void fire() {
        auto step = step_.lock();
        // Once the step is over, the chain of attempts simply ends here: nothing is asked and no
        // successor is scheduled.
        if (!step || step->isFinished() || step->isCancelled()) return;
        auto queue = step->operationQueue();
        if (!queue) return;
        auto api = api_.lock();
        if (!api) return step->reject(RunError::cancelled());
        // This only makes the operation; it runs once it is enqueued below. In between it is
        // recorded in attempt_, so that stop can reach it from the moment it may run.
        auto attempt = api->authenticate(AuthSource::ssoToken(token_));
        {
            std::lock_guard lock(mutex_);
            // A stop that came while the attempt was being made could not see it, so the attempt
            // is dropped here without having been enqueued.
            if (stopped_) return;
            pending_.reset();
            attempt_ = attempt;
        }
        std::weak_ptr<SSOAttempts> weak = weak_from_this();
        // Added before the attempt is enqueued, so that even a very quick end is noticed. The weak
        // reference keeps a late answer from prolonging this object's life.
        attempt->addCompletionBlock([weak](const fundix::OperationResult<JSONObject>& result) {
            if (auto self = weak.lock()) self->ended(result);
        });
        attempt->enqueue(queue);
    }

    void ended(const fundix::OperationResult<JSONObject>& result) {
        {
            std::lock_guard lock(mutex_);
            // Cleared before a successor may be scheduled, so stop does not cancel an attempt that
            // has already ended.
            attempt_.reset();
        }
        auto step = step_.lock();
        if (!step || step->isFinished() || step->isCancelled()) return;
        if (const JSONObject* user = result.value()) return step->resolve(*user);
        const Error& error = *result.error();
        // Only the first of the summarized errors decides. With status 401 the next attempt is
        // scheduled one interval later; another status, such as 500, or an error that is no
        // service answer ends the sign-in at once.
        auto parts = error.summarized();
        const auto* answer = parts.empty() ? nullptr : parts.front().as<tessel::APIResponseError>();
        // Not confirmed yet: ask again later.
        if (answer && answer->status() == 401) return schedule();
        step->reject(error);
    }

    std::weak_ptr<API> api_;
    // Weak because the step's end block owns this object; a strong reference back would form a
    // cycle.
    std::weak_ptr<SSOStep> step_;
    std::string token_;
    std::shared_ptr<fundix::Clock> clock_;
    fundix::Duration interval_;
    // Guards stopped_, pending_ and attempt_. The other members are set in the constructor and
    // only read afterwards.
    std::mutex mutex_;
    bool stopped_ = false;
    std::shared_ptr<fundix::ScheduledFire> pending_;
    fundix::ResultOperationPtr<JSONObject> attempt_;
};

// Opens the identity provider's page for `token`, then waits for a completion attempt to succeed.
ResultOperationPtr<JSONObject> ssoConfirmationStep(const std::shared_ptr<API>& api, URL ssoURL, std::string token) {
    std::weak_ptr<API> weak = api;
    auto step = SSOStep::make("ABOp<JSONObject>", [weak, ssoURL, token](const std::shared_ptr<SSOStep>& op) {
        auto api = weak.lock();
        if (!api) throw RunError::cancelled();
        // Opened before any attempt exists, so a failure to build the address or open the page
        // leaves no polling behind.
        api->urlOpener()->open(appendingSegments(ssoURL, {token}));
        auto attempts = std::make_shared<SSOAttempts>(weak, op, token, api->clock(), api->ssoPollInterval());
        // This capture is what keeps the attempts alive, as the clock's block and the completion
        // block hold them weakly. Without it the first fire would find nothing to call.
        op->onFinished([attempts] { attempts->stop(); });
        // The first question is asked one full interval after the page opens, not immediately.
        attempts->schedule();
    });
    step->setLogsResult(false);
    return step;
}

}  // namespace browser_sign_in

bool SignInDeeplink::matches(const URL& url) const {
    using browser_sign_in::lowercased;
    // Only the configured scheme and host are lowercased here, so the comparison counts on the URL
    // giving its own in lower case.
    if (url.scheme() != lowercased(scheme) || url.host() != lowercased(host)) return false;
    if (url.user() || url.port()) return false;
    // An empty path and "/" are equal; otherwise the path must match exactly, so "/done" does not
    // match "/done/". The query is not compared, because it carries the answer.
    const std::string expected = path.empty() ? "/" : path;
    const std::string actual = url.percentEncodedPath().empty() ? "/" : url.percentEncodedPath();
    return actual == expected;
}

// First network step of the provider sign-in, and the step after the domain lookup in single
// sign-on. No user is signed in yet, so the request identifies the client instead.
ResultOperationPtr<std::string> API::clientAuthToken(const std::string& endpoint) {
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = endpoint, .method = APIMethod::post, .parameters = std::nullopt,
        .payload = Json{{"clientId", clientId_}, {"clientSecret", clientSecret_}}, .userRequired = false});
    // The body holds clientSecret_, so it has to be marked before the request is run.
    request->markBodySecret();
    auto token = runRequest(request, std::nullopt, std::nullopt, false, /*repeatsUnauthorized=*/false)
                     ->thenConvert([](const JSONObject& answer) -> std::string {
                         auto found = answer.find("token");
                         if (found == answer.end() || !found->is_string()) throw RunError::message("Could not parse token");
                         return found->get<std::string>();
                     });
    token->setLogsResult(false);
    return token;
}

// Three steps in a chain: ask for a token, wait until a deep link confirms it, then exchange that
// same token for the user. A failure in one step skips the following ones.
ResultOperationPtr<JSONObject> API::authenticate(VCSProvider provider) {
    std::weak_ptr<API> weak = weak_from_this();
    auto confirmed = clientAuthToken("/api/v2/client/auth")->chain([weak, provider](const std::string& token) -> ResultOperationPtr<std::string> {
        auto api = weak.lock();
        if (!api) return ResultOperation<std::string>::fail(RunError::cancelled());
        return browser_sign_in::providerLinkStep(api, provider, token);
    });
    // Each operation in the chain has its own logging switch, and this one's result is the token
    // itself, so switching it off on the inner step alone would not be enough.
    confirmed->setLogsResult(false);
    auto signedIn = confirmed->chain([weak](const std::string& token) -> ResultOperationPtr<JSONObject> {
        auto api = weak.lock();
        if (!api) return ResultOperation<JSONObject>::fail(RunError::cancelled());
        return api->authenticate(AuthSource::providerToken(token));
    });
    signedIn->setLogsResult(false);
    // Runs only on success, so a failed or cancelled sign-in leaves the last recorded login as it
    // was.
    return signedIn->successOnMain([weak, provider](const JSONObject&) {
        if (auto api = weak.lock()) api->setLastLogin(LastLogin::provider(provider));
    });
}

// Looks up the domain's settings, asks for a client token, opens the identity provider's page and
// polls until the user has confirmed. The settings come first because they supply the address of
// that page.
ResultOperationPtr<API::SSOLogin> API::authenticateSSO(const std::string& domain) {
    std::weak_ptr<API> weak = weak_from_this();
    // The lookup carries no client identifier or secret.
    auto lookup = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = "api/v2/saml/lookup", .method = APIMethod::post, .parameters = std::nullopt,
        .payload = Json{{"domain", domain}}, .userRequired = false});
    auto settings = runRequest(lookup)->thenConvert([](const JSONObject& answer) -> SSODomainResult {
        auto result = SSODomainResult::make(answer);
        if (!result) throw RunError::message("Could not parse domain");
        return *result;
    });
    auto signedIn = settings->chain([weak](const SSODomainResult& result) -> ResultOperationPtr<SSOLogin> {
        auto api = weak.lock();
        if (!api) return ResultOperation<SSOLogin>::fail(RunError::cancelled());
        auto confirmed = api->clientAuthToken("/api/v2/saml/auth")->chain([weak, result](const std::string& token) -> ResultOperationPtr<SSOLogin> {
            auto api = weak.lock();
            if (!api) return ResultOperation<SSOLogin>::fail(RunError::cancelled());
            // The settings are carried along so that the caller receives them together with the
            // user.
            auto login = browser_sign_in::ssoConfirmationStep(api, result.ssoURL(), token)->thenConvert(
                [result](const JSONObject& user) -> SSOLogin { return SSOLogin{user, result}; });
            login->setLogsResult(false);
            return login;
        });
        confirmed->setLogsResult(false);
        return confirmed;
    });
    signedIn->setLogsResult(false);
    auto recorded = signedIn->thenConvert([weak, domain](const SSOLogin& login) -> SSOLogin {
        // If the API is gone by now, only the recording is skipped; the login is still handed on
        // unchanged.
        if (auto api = weak.lock()) api->setLastLogin(LastLogin::sso(domain));
        return login;
    });
    recorded->setLogsResult(false);
    return recorded;
}

}  // namespace tesselapi
