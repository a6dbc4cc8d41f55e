#pragma once
// Authentication challenges of the session, client identities (a certificate with its private key),
// where identities come from, who chooses among them, and the process-wide default identity of each
// protection space.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Error.h>

namespace tesselapi {

// A certificate with its private key (and the chain sent with it). Opaque; copies share the keys.
class ClientIdentity {
public:
    struct Impl;
    explicit ClientIdentity(std::shared_ptr<const Impl> impl);

    // PEM files (the certificate file may carry its chain; the key may be in the same file).
    static ClientIdentity fromPEMFiles(const std::string& certificatePath, const std::string& keyPath);
    // A PKCS#12 file without password.
    static ClientIdentity fromPKCS12File(const std::string& path);

    // One-line subject and issuer names ("CN=…,O=…").
    std::string subject() const;
    std::string issuer() const;
    // The issuer's distinguished name in DER, as servers list acceptable issuers.
    std::string issuerDER() const;
    // Whether the certificate may sign (a key usage, when present, allows digital signatures).
    bool canSign() const;
    const Impl& impl() const { return *impl_; }

    friend bool operator==(const ClientIdentity& a, const ClientIdentity& b) { return a.impl_ == b.impl_; }

private:
    std::shared_ptr<const Impl> impl_;
};

// Where a challenge comes from; identities are remembered per scheme, host and port.
struct ProtectionSpace {
    enum class Method { serverTrust, clientCertificate, other };
    std::string scheme;
    std::string host;
    int port = 0;
    Method authenticationMethod = Method::other;
    // The issuers the server accepts, each a distinguished name in DER; empty when it names none.
    std::vector<std::string> distinguishedNames;
    // Server trust only: whether the space carries the server's certificate chain.
    bool hasServerTrust = false;
};

struct AuthChallenge {
    ProtectionSpace protectionSpace;
};

enum class ChallengeDisposition { useCredential, performDefaultHandling, cancelAuthenticationChallenge };

// What a challenge is answered with: an identity, or the server's trust accepted unevaluated.
struct URLCredential {
    std::optional<ClientIdentity> identity;
    bool trustsServer = false;
};

using ChallengeCompletion = std::function<void(ChallengeDisposition, std::optional<URLCredential>)>;

// The default identity per protection space (scheme, host, port), for the life of the process.
// Thread-safe.
struct ClientCredentialStorage {
    static std::optional<ClientIdentity> defaultCredential(const ProtectionSpace& space);
    static void setDefaultCredential(const ProtectionSpace& space, const ClientIdentity& identity);
    static void removeAll();
};

// The identities that may answer a server, given the issuers it accepts (empty: any issuer).
using IdentitySource = std::function<std::vector<ClientIdentity>(const std::vector<std::string>& distinguishedNames)>;

// Identities kept as files in a folder: PEM certificate and key pairs ("name.crt" or "name.pem" with
// "name.key"; a ".pem" holding both) and password-less PKCS#12 files (".p12", ".pfx"). Only
// certificates that may sign, and when issuers are listed, only those issued by one of them. Files
// that cannot be read are skipped.
IdentitySource folderIdentitySource(std::string folder);

// What the chooser shows.
struct IdentityChoice {
    std::string message;          // host + " requires a client certificate."
    std::string informativeText;  // "Select a certificate to authenticate yourself, and then click Continue."
    std::string defaultButtonTitle;    // "Continue"
    std::string alternateButtonTitle;  // "Cancel"
    std::vector<ClientIdentity> identities;
};

// Runs on the main queue; gives the chosen identity, or none for "Cancel".
using IdentityChooser = std::function<std::optional<ClientIdentity>(const IdentityChoice& choice)>;

// Without a user to ask: cancel.
IdentityChooser headlessIdentityChooser();

}  // namespace tesselapi
