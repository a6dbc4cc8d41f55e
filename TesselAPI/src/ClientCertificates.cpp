/*
 * Loads client certificates with their private keys from PEM and PKCS#12 files, keeps one identity
 * per scheme, host and port, and finds those in a folder that suit a list of issuers. Both loaders
 * fill an Impl and put it through checkPair before an identity exists, so the later name and usage
 * queries can read the certificate without testing for null. The folder source runs each candidate
 * file through these loaders and skips the ones that fail. Stored identities live in one
 * process-wide map behind a mutex, and callers put them there, not the loaders.
 */
#include "tesselapi/ClientCertificates.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include "ClientIdentityImpl.h"

namespace tesselapi {

namespace {

std::string openSSLFailure(const std::string& what) {
    // Takes the earliest queued error, then empties the thread's queue so that leftovers are not
    // blamed for a later failure. With nothing queued, the text is returned without a suffix.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = {};
    if (code) ERR_error_string_n(code, text, sizeof text);
    return what + (code ? std::string(": ") + text : std::string());
}

std::string nameText(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The data pointer refers to memory inside the BIO, so the text must be copied before
    // BIO_free. A negative length is treated as empty.
    std::string text(data, static_cast<std::size_t>(std::max(0L, length)));
    BIO_free(bio);
    return text;
}

// The key must belong to the certificate.
void checkPair(const ClientIdentity::Impl& impl, const std::string& path) {
    // The loaders do not check their reads one by one; a missing certificate or key shows up here
    // as a null pointer.
    if (!impl.certificate || !impl.key) throw fundix::GenericError("No certificate and key in " + path);
    if (X509_check_private_key(impl.certificate, impl.key) != 1)
        throw fundix::GenericError(openSSLFailure("The key does not match the certificate in " + path));
}

}  // namespace

ClientIdentity::ClientIdentity(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

ClientIdentity ClientIdentity::fromPEMFiles(const std::string& certificatePath, const std::string& keyPath) {
    auto impl = std::make_shared<Impl>();
    FILE* file = std::fopen(certificatePath.c_str(), "re");
    if (!file) throw fundix::GenericError("Cannot read " + certificatePath);
    // The first certificate in the file is the identity's own, and those after it become the chain
    // in file order, so the order in the file matters.
    impl->certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    while (X509* extra = PEM_read_X509(file, nullptr, nullptr, nullptr)) impl->chain.push_back(extra);
    std::fclose(file);
    // The loop above ends by failing to find another certificate, which leaves an error in the
    // queue. Without this, a later message could report that instead of its real cause.
    ERR_clear_error();
    file = std::fopen(keyPath.c_str(), "re");
    if (!file) throw fundix::GenericError("Cannot read " + keyPath);
    // An empty password callback: an encrypted key is refused instead of prompting.
    impl->key = PEM_read_PrivateKey(file, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    std::fclose(file);
    checkPair(*impl, certificatePath);
    return ClientIdentity(std::move(impl));
}

ClientIdentity ClientIdentity::fromPKCS12File(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) throw fundix::GenericError("Cannot read " + path);
    PKCS12* p12 = d2i_PKCS12_fp(file, nullptr);
    std::fclose(file);
    if (!p12) throw fundix::GenericError(openSSLFailure("Not a PKCS#12 file: " + path));
    auto impl = std::make_shared<Impl>();
    STACK_OF(X509)* extra = nullptr;
    int parsed = PKCS12_parse(p12, "", &impl->key, &impl->certificate, &extra);
    if (!parsed) parsed = PKCS12_parse(p12, nullptr, &impl->key, &impl->certificate, &extra);
    PKCS12_free(p12);
    if (!parsed) throw fundix::GenericError(openSSLFailure("Cannot open the PKCS#12 file " + path));
    while (extra && sk_X509_num(extra) > 0) impl->chain.push_back(sk_X509_shift(extra));
    // Each certificate was shifted out and now belongs to the chain, so only the empty stack is
    // freed. Freeing its elements as well would leave the chain with dangling pointers.
    sk_X509_free(extra);
    checkPair(*impl, path);
    return ClientIdentity(std::move(impl));
}

std::string ClientIdentity::subject() const { return nameText(X509_get_subject_name(impl_->certificate)); }
std::string ClientIdentity::issuer() const { return nameText(X509_get_issuer_name(impl_->certificate)); }

std::string ClientIdentity::issuerDER() const {
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself, which is why it is
    // released with OPENSSL_free. The bytes are what the folder source compares with the requested
    // names.
    int length = i2d_X509_NAME(X509_get_issuer_name(impl_->certificate), &der);
    std::string out = length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)) : "";
    OPENSSL_free(der);
    return out;
}

bool ClientIdentity::canSign() const {
    uint32_t usage = X509_get_key_usage(impl_->certificate);  // all bits when the extension is absent
    // In a TLS handshake the client proves that it holds the key by signing, so a certificate
    // restricted to key encipherment, for example, is of no use here.
    return (usage & KU_DIGITAL_SIGNATURE) != 0;
}

namespace {

struct SpaceKey {
    std::string scheme, host;
    int port;
    // Gives the map its ordering by scheme, then host, then port. The same host on ports 443 and
    // 8443 therefore has two separate entries.
    friend auto operator<=>(const SpaceKey&, const SpaceKey&) = default;
};

struct Storage {
    std::mutex mutex;
    std::map<SpaceKey, ClientIdentity> identities;
};

Storage& storage() {
    // Created on first use, which C++ makes thread-safe, so it does not depend on the order of
    // static initialization.
    static Storage s;
    return s;
}

SpaceKey keyOf(const ProtectionSpace& space) { return {space.scheme, space.host, space.port}; }

}  // namespace

std::optional<ClientIdentity> ClientCredentialStorage::defaultCredential(const ProtectionSpace& space) {
    std::lock_guard lock(storage().mutex);
    auto found = storage().identities.find(keyOf(space));
    if (found == storage().identities.end()) return std::nullopt;
    // Returns a copy that shares the same Impl, so it stays usable after the lock is released and
    // even after removeAll.
    return found->second;
}

void ClientCredentialStorage::setDefaultCredential(const ProtectionSpace& space, const ClientIdentity& identity) {
    std::lock_guard lock(storage().mutex);
    storage().identities.insert_or_assign(keyOf(space), identity);
}

void ClientCredentialStorage::removeAll() {
    std::lock_guard lock(storage().mutex);
    storage().identities.clear();
}

IdentitySource folderIdentitySource(std::string folder) {
    // The folder is read anew on every call, so files added or removed in the meantime are taken
    // into account.
    return [folder = std::move(folder)](const std::vector<std::string>& distinguishedNames) {
        namespace fs = std::filesystem;
        std::vector<fs::path> files;
        std::error_code ec;
        // Errors go into ec instead of being thrown, so a missing or unreadable folder yields an
        // empty list.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec)) files.push_back(it->path());
        // Directory iteration has no defined order; sorting gives the same order of identities
        // each time.
        std::sort(files.begin(), files.end());
        std::vector<ClientIdentity> found;
        for (const fs::path& file : files) {
            std::string extension = file.extension().string();
            std::optional<ClientIdentity> identity;
            try {
                if (extension == ".p12" || extension == ".pfx") {
                    identity = ClientIdentity::fromPKCS12File(file.string());
                } else if (extension == ".crt" || extension == ".pem") {
                    fs::path key = fs::path(file).replace_extension(".key");
                    // For "client.crt" the key is looked for in "client.key". If there is no such
                    // file, the certificate's own file is read for the key, as one PEM file can
                    // hold both.
                    identity = ClientIdentity::fromPEMFiles(file.string(), fs::exists(key, ec) ? key.string() : file.string());
                }
            } catch (const std::exception&) {
                // Not an identity (a lone certificate, an encrypted key): skipped.
                ERR_clear_error();
            }
            if (!identity || !identity->canSign()) continue;
            // An empty list of names means no restriction. Otherwise the certificate's direct
            // issuer must equal one of the names byte for byte; issuers further up the chain are
            // not considered.
            if (!distinguishedNames.empty() &&
                std::find(distinguishedNames.begin(), distinguishedNames.end(), identity->issuerDER()) == distinguishedNames.end())
                continue;
            found.push_back(*identity);
        }
        return found;
    };
}

IdentityChooser headlessIdentityChooser() {
    // There is nobody to ask, so no identity is chosen, whatever is on offer.
    return [](const IdentityChoice&) -> std::optional<ClientIdentity> { return std::nullopt; };
}

}  // namespace tesselapi
