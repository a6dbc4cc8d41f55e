#pragma once
// The OpenSSL objects behind a client identity.

#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "tesselapi/ClientCertificates.h"

namespace tesselapi {

struct ClientIdentity::Impl {
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    std::vector<X509*> chain;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        for (X509* c : chain) X509_free(c);
        if (certificate) X509_free(certificate);
        if (key) EVP_PKEY_free(key);
    }
};

}  // namespace tesselapi
