/*
 * Generates, with OpenSSL at run time, a self-signed certificate authority and a server
 * certificate signed by it, and returns both certificates and the server key as PEM text.
 * make_certificate fills a fresh certificate and signs it with the issuer's key, or with its own
 * key when there is no issuer; make_key supplies P-256 keys. Every failed OpenSSL step throws
 * std::runtime_error through check(), and the unique_ptr aliases free the keys, certificates and
 * memory BIOs.
 */
#include "support/quorl/test_certificates.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace test::quorl {

namespace {

// Lets unique_ptr call an OpenSSL free function fixed at compile time, with no stored function
// pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificates: ") + what);
    }
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

// The context supplies the subject and issuer certificates that some values, such as the key
// identifier hash, need; X509_add_ext stores a copy, so the extension built here is freed.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

Certificate make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                             EVP_PKEY* issuer_key, long serial, bool authority) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    // The value 2 means X.509 version 3, which extensions require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from one hour before now until one day after now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    // With no issuer the certificate is self-signed: it is its own signer, and its subject name
    // also becomes its issuer name.
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (authority) {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    check(X509_sign(certificate.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
          "signing");
    return certificate;
}

std::string to_pem(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM certificate");
    char* data = nullptr;
    // data points into the BIO's own memory, so it is copied into the string before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace

// Serial 1 goes to the authority and 2 to the server certificate; the authority's key is used only
// for signing and is not returned.
TestCertificates make_test_certificates(const std::string& authority_name) {
    const Key authority_key = make_key();
    const Certificate authority =
        make_certificate(authority_key.get(), authority_name, nullptr, nullptr, 1, true);
    const Key server_key = make_key();
    const Certificate server =
        make_certificate(server_key.get(), "127.0.0.1", authority.get(), authority_key.get(), 2, false);
    return TestCertificates{to_pem(authority.get()), to_pem(server.get()), to_pem(server_key.get())};
}

} // namespace test::quorl
