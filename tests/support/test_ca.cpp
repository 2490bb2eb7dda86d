#include "support/test_ca.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace test {

namespace {

// Any failed OpenSSL step throws, with the class name as a prefix, and so ends construction.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("TestCertificateAuthority: ") + what);
    }
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // Naming the issuer and the subject in the context lets the "hash" and "keyid" values reach
    // the subject's public key and the issuer's key identifier.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "cannot make an extension");
    // X509_add_ext keeps its own copy, so the extension made here is freed straight after.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Self-signed when issuer is null, and then signed with key; otherwise the certificate carries
// issuer's name and is signed with issuer_key.
X509* make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key) {
    X509* certificate = X509_new();
    check(certificate != nullptr, "out of memory");
    // Version 2 is zero-based and means X.509 v3, the version that carries extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Valid from 3600 s in the past until 7 × 24 × 3600 = 604800 s (seven days) from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 7L * 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Corvala tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                               -1, 0);
    // For the authority the signer is the certificate itself, so its issuer name equals its own
    // subject name.
    X509* signer = issuer != nullptr ? issuer : certificate;
    X509_set_issuer_name(certificate, X509_get_subject_name(signer));
    if (issuer == nullptr) {
        add_extension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The authority's subject key identifier is what "keyid" on the leaf copies into its
        // authority key identifier.
        add_extension(certificate, signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(certificate, signer, NID_key_usage, "critical,digitalSignature");
        add_extension(certificate, signer, NID_ext_key_usage, "serverAuth");
        // Both the address and the host name appear, so a client passes the name check whichever
        // of the two it connects to.
        add_extension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(certificate, signer, NID_authority_key_identifier, "keyid");
    }
    // X509_sign returns the signature length, which is 0 or less on failure.
    check(X509_sign(certificate, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "cannot sign");
    return certificate;
}

} // namespace

TestCertificateAuthority::TestCertificateAuthority() {
    m_key = EVP_EC_gen("P-256");
    m_server_key = EVP_EC_gen("P-256");
    check(m_key != nullptr && m_server_key != nullptr, "cannot make keys");
    m_certificate = make_certificate(m_key, "Corvala test authority", 1, nullptr, nullptr);
    // The server certificate needs m_certificate and m_key, so the authority is made first.
    m_server_certificate = make_certificate(m_server_key, "127.0.0.1", 2, m_certificate, m_key);

    m_certificate_file = std::filesystem::temp_directory_path() /
                         ("corvala-test-ca-" + std::to_string(::getpid()) + ".pem");
    FILE* file = std::fopen(m_certificate_file.c_str(), "w");
    check(file != nullptr, "cannot write the certificate file");
    // The result is kept so that the file is closed on both outcomes before check can throw.
    const bool written = PEM_write_X509(file, m_certificate) == 1;
    std::fclose(file);
    check(written, "cannot write the certificate file");
}

TestCertificateAuthority::~TestCertificateAuthority() {
    std::error_code ignored;
    // The error_code overload does not throw, so a missing file cannot raise an exception from the
    // destructor.
    std::filesystem::remove(m_certificate_file, ignored);
    X509_free(m_server_certificate);
    X509_free(m_certificate);
    EVP_PKEY_free(m_server_key);
    EVP_PKEY_free(m_key);
}

const TestCertificateAuthority& TestCertificateAuthority::instance() {
    static const TestCertificateAuthority authority;
    return authority;
}

void TestCertificateAuthority::trust_in_process() {
    static std::once_flag once;
    // The overwrite flag replaces any SSL_CERT_FILE already set. The lambda also calls instance(),
    // so the authority is created here if it does not exist yet.
    std::call_once(once, [] { ::setenv("SSL_CERT_FILE", instance().certificate_file().c_str(), 1); });
}

} // namespace test
