/*
 * Asks the user for proxy credentials when the proxy of the base URL needs them. execute() looks
 * the proxy up, keeps it under mutex_ and either resolves at once or dispatches a dialog that is
 * handed this operation; the dialog's answer comes back through save() or cancel(). willFinish()
 * dispatches the dismissal in either case, also when no dialog was asked for.
 */
#include "marbrel/ProxyAuthenticationOperation.h"

#include "marbrel/AppState.h"
#include "marbrel/RoutingAction.h"

namespace marbrel {

ProxyAuthenticationOperation::ProxyAuthenticationOperation(const std::shared_ptr<StoreContext>& storeContext,
                                                           std::shared_ptr<URLContext> urlContext, bool userInitiated)
    : userInitiated_(userInitiated), store_(storeContext->store()), urlContext_(std::move(urlContext)) {
    descr = "ProxyAuthenticationOperation";
}

bool ProxyAuthenticationOperation::asksForCredentials(const std::optional<tessel::Proxy>& proxy, bool userInitiated) {
    if (!proxy || !proxy->needsCredentials()) return false;
    // Stored credentials are enough for a run the user did not start; a user who did start it is
    // asked again even then.
    return !proxy->credentials() || userInitiated;
}

std::string ProxyAuthenticationOperation::describeProxy(const fundix::URL& proxyURL) {
    std::string text = proxyURL.absoluteString();
    if (const auto& user = proxyURL.user()) {
        auto authority = text.find("://");
        // With "://" at position 4 and the user "ann", the four characters from position 7 are
        // compared with "ann@" and cut out on a match.
        if (authority != std::string::npos && text.compare(authority + 3, user->size() + 1, *user + "@") == 0)
            text.erase(authority + 3, user->size() + 1);
    }
    return text;
}

std::optional<tessel::Proxy> ProxyAuthenticationOperation::proxy() const {
    std::lock_guard lock(mutex_);
    return proxy_;
}

std::string ProxyAuthenticationOperation::proxyDescription() const {
    auto found = proxy();
    return found ? describeProxy(found->url()) : std::string();
}

ProxyAuthenticationDialogDelegate::Credentials ProxyAuthenticationOperation::credentials() const {
    auto found = proxy();
    if (!found || !found->credentials()) return {};
    return {found->credentials()->username, found->credentials()->password};
}

void ProxyAuthenticationOperation::save(const std::string& username, const std::string& password) {
    // A dialog that answers after the operation ended stores nothing.
    if (isFinished() || isCancelled()) return;
    // Stored before resolving, so work waiting for this operation finds the new credentials.
    if (auto found = proxy()) tessel::Proxy::updateCredentialsForProxy(found->url(), username, password);
    resolve(fundix::Unit{});
}

// The qualified name matters: a plain cancel() would call this method again.
void ProxyAuthenticationOperation::cancel() { fundix::ResultOperation<fundix::Unit>::cancel(); }

void ProxyAuthenticationOperation::execute() {
    auto found = tessel::Proxy::proxy(urlContext_->baseURL());
    {
        std::lock_guard lock(mutex_);
        proxy_ = found;
    }
    if (!asksForCredentials(found, userInitiated_)) {
        resolve(fundix::Unit{});
        return;
    }
    auto self = std::static_pointer_cast<ProxyAuthenticationOperation>(shared_from_this());
    store_.dispatch(RoutingAction(RoutingAction::proxyAuthDialog{std::move(self)}));
}

void ProxyAuthenticationOperation::willFinish(const fundix::OperationResult<fundix::Unit>&) {
    store_.dispatch(RoutingAction(RoutingAction::dismissProxyAuth{}));
}

}  // namespace marbrel
