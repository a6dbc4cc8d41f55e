#pragma once
// Asks the user for the credentials of the proxy that serves the web service, when it needs them, and
// keeps what the user enters in the keychain. Running it looks the proxy up and either finishes at
// once or requests the proxy dialog on the application store (`RoutingAction::proxyAuthDialog`, with
// itself as the dialog's delegate) and waits for the dialog's answer. Every finish, with or without a
// dialog, asks the host to close the dialog (`RoutingAction::dismissProxyAuth`), once.

#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fundix/OperationResult.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <store/Store.h>
#include <tesselmodel/Proxy.h>

#include "marbrel/ProxyAuthenticationDialogDelegate.h"
#include "marbrel/StoreContext.h"
#include "marbrel/URLContext.h"

namespace marbrel {

struct AppState;

class ProxyAuthenticationOperation final : public fundix::ResultOperation<fundix::Unit>, public ProxyAuthenticationDialogDelegate {
public:
    // `context` gives the application store (read once, now) and the web service's URL (read when the
    // operation runs). With `userInitiated` the dialog is shown even when credentials are stored.
    template <class Context>
        requires std::derived_from<Context, StoreContext> && std::derived_from<Context, URLContext>
    explicit ProxyAuthenticationOperation(const std::shared_ptr<Context>& context, bool userInitiated = false)
        : ProxyAuthenticationOperation(std::static_pointer_cast<StoreContext>(context), std::static_pointer_cast<URLContext>(context),
                                       userInitiated) {}
    ProxyAuthenticationOperation(const std::shared_ptr<StoreContext>& storeContext, std::shared_ptr<URLContext> urlContext,
                                 bool userInitiated);

    // Whether the user is asked: a proxy was found, it needs credentials (a foreign keychain item for
    // it, or a 407 answer it gave this process), and either none are stored for it or the user asked.
    static bool asksForCredentials(const std::optional<tessel::Proxy>& proxy, bool userInitiated);
    // The proxy's address without user information (an address may carry "user:password@").
    static std::string describeProxy(const fundix::URL& proxyURL);

    // The proxy found when the operation ran; none before it ran or when there is none.
    std::optional<tessel::Proxy> proxy() const;

    // The dialog's delegate.
    std::string proxyDescription() const override;
    Credentials credentials() const override;
    // Stores the credentials for the proxy and finishes; a keychain failure is thrown and the
    // operation keeps waiting. Without a proxy it finishes and stores nothing.
    void save(const std::string& username, const std::string& password) override;
    // The operation's own cancellation, which ends it.
    void cancel() override;

    void willFinish(const fundix::OperationResult<fundix::Unit>& result) override;

protected:
    void execute() override;

private:
    mutable std::mutex mutex_;
    std::optional<tessel::Proxy> proxy_;
    const bool userInitiated_;
    store::Store<AppState> store_;
    std::shared_ptr<URLContext> urlContext_;
};

}  // namespace marbrel
