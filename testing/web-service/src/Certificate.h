#pragma once
// The stand-in's throw-away certificates, made in memory at every start: an authority and a server
// certificate it signs for 127.0.0.1 and localhost. Only the authority's certificate leaves the
// process (as PEM, for the client to trust); the keys never do.

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace webservice {

struct CertificateSet {
    struct X509Free {
        void operator()(X509* x) const { X509_free(x); }
    };
    struct KeyFree {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::unique_ptr<X509, X509Free> authority;
    std::unique_ptr<X509, X509Free> server;
    std::unique_ptr<EVP_PKEY, KeyFree> serverKey;

    // The authority's certificate as PEM.
    std::string authorityPEM() const;
};

// Throws `std::runtime_error` when OpenSSL fails.
CertificateSet makeCertificates();

}  // namespace webservice
