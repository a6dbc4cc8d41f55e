/*
 * Builds a short-lived authority and a server certificate signed by it, entirely in memory, with
 * OpenSSL. `makeCertificates` creates each certificate through `newCertificate`, adds its
 * extensions and signs it last, since the signature covers everything set before. The server's
 * part depends on the finished authority, for its name and its key identifier. OpenSSL failures
 * that are detected go through `fail`, which throws.
 */
#include "Certificate.h"

#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace webservice {

namespace certificate_internal {

// Reports the earliest error in OpenSSL's queue for this thread. It never returns, so callers need
// no code path after it.
[[noreturn]] void fail(const std::string& what) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error("Cannot make the service's certificate (" + what + "): " + text);
}

// The caller owns the key and has to free it; `makeCertificates` hands it to a smart pointer at
// once.
EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) fail("key");
    return key;
}

void setName(X509_NAME* name, const char* commonName) {
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) != 1)
        fail("name");
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context tells OpenSSL which certificates to take key data from: "hash" uses the
    // subject's key, "keyid:always" the issuer's identifier.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) fail("extension");
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    // `X509_add_ext` stores a copy, so the extension is freed here whether or not adding it
    // worked.
    X509_EXTENSION_free(extension);
    if (!added) fail("extension");
}

// A certificate for `key` named `commonName`, valid from an hour ago for 30 days, with a random
// serial number; the caller adds extensions and signs it.
X509* newCertificate(EVP_PKEY* key, const char* commonName, X509_NAME* issuer) {
    X509* certificate = X509_new();
    if (!certificate) fail("certificate");
    // The version field counts from zero: 2 means X.509 version 3, the one that has extensions.
    X509_set_version(certificate, 2);
    BIGNUM* serial = BN_new();
    // 120 bits fit in 15 bytes, within the 20 that X.509 allows for a serial number.
    if (!serial || BN_rand(serial, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate)))
        fail("serial number");
    BN_free(serial);
    // The hour in the past lets a client whose clock runs slightly behind accept the certificate.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 30L * 24 * 3600);
    setName(X509_get_subject_name(certificate), commonName);
    // Without an issuer the certificate names itself, as a root does. The subject must be set
    // before this line, because the name is copied.
    X509_set_issuer_name(certificate, issuer ? issuer : X509_get_subject_name(certificate));
    if (X509_set_pubkey(certificate, key) != 1) fail("public key");
    return certificate;
}

}  // namespace certificate_internal
using namespace certificate_internal;

std::string CertificateSet::authorityPEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_X509(bio, authority.get()) != 1) fail("PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed.
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

CertificateSet makeCertificates() {
    CertificateSet set;
    // Lives only in this function: after it returns nothing more can be signed by this authority.
    std::unique_ptr<EVP_PKEY, CertificateSet::KeyFree> authorityKey(newKey());
    set.authority.reset(newCertificate(authorityKey.get(), "Tessel web-service stand-in authority", nullptr));
    X509* authority = set.authority.get();
    // A path length of 0 lets the authority sign end certificates but no further authorities.
    addExtension(authority, authority, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(authority, authority, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must be there before the server certificate is made, whose "keyid:always" copies this
    // identifier.
    addExtension(authority, authority, NID_subject_key_identifier, "hash");
    if (X509_sign(authority, authorityKey.get(), EVP_sha256()) <= 0) fail("signing the authority");

    set.serverKey.reset(newKey());
    set.server.reset(newCertificate(set.serverKey.get(), "127.0.0.1", X509_get_subject_name(authority)));
    X509* server = set.server.get();
    addExtension(server, authority, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server, authority, NID_key_usage, "critical,digitalSignature");
    addExtension(server, authority, NID_ext_key_usage, "serverAuth");
    // Clients check the host against these names, and an address only matches an IP entry, not a
    // DNS one.
    addExtension(server, authority, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(server, authority, NID_authority_key_identifier, "keyid:always");
    if (X509_sign(server, authorityKey.get(), EVP_sha256()) <= 0) fail("signing the server certificate");
    return set;
}

}  // namespace webservice
