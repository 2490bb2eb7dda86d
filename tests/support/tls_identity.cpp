/*
 * Each TlsIdentity generates a fresh P-256 authority and a server certificate signed by it. It
 * writes three PEM files into its own temporary folder: the authority's certificate, the server
 * certificate and the server's unencrypted private key. Keys and certificates are held in
 * unique_ptrs with the Free deleter only while the constructor runs, so only the files outlive it.
 * TrustedCa points SSL_CERT_FILE at the authority file while it lives. Its destructor restores the
 * earlier value, or unsets the variable if there was none.
 */
#include "support/tls_identity.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace test {

namespace {

// One deleter with an overload per OpenSSL type serves every unique_ptr here.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("TlsIdentity: ") + what);
    }
}

// EVP_EC_gen returns null on failure, which becomes an exception here.
Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
    std::unique_ptr<X509_EXTENSION, Free> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, const_cast<char*>(value)));
    // A failed add throws too. The unique_ptr frees the extension afterwards, since X509_add_ext
    // stores a copy.
    check(extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

// Signed by `issuer` with `issuer_key`; self-signed when `issuer` is null.
Certificate make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "certificate");
    X509* c = certificate.get();
    X509_set_version(c, 2);
    std::uint64_t serial = 0;
    // A random 64-bit serial gives every identity its own serial number.
    check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
    // Shifting right by one clears the top bit and keeps the value within 63 bits: for example
    // 0xFFFFFFFFFFFFFFFF becomes 0x7FFFFFFFFFFFFFFF.
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(c), serial >> 1);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    // notAfter is 24 × 3600 = 86400 s from now, one day.
    X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
    check(X509_set_pubkey(c, key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                               -1, -1, 0);
    // Self-signed when issuer is null: the issuer name is the certificate's own subject name.
    X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : name);

    X509V3_CTX context;
    // With no config database, each value string must stand alone. The issuer in the context is
    // the certificate itself when self-signing.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : c, c, nullptr, nullptr, 0);
    // Both certificates get a subject key identifier; the leaf's "keyid:always" copies the
    // authority's and fails rather than leaving it out.
    add_extension(c, context, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        add_extension(c, context, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(c, context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(c, context, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(c, context, NID_key_usage, "critical,digitalSignature");
        add_extension(c, context, NID_ext_key_usage, "serverAuth");
        add_extension(c, context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(c, context, NID_authority_key_identifier, "keyid:always");
    }
    check(X509_sign(c, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return certificate;
}

// "w" creates or truncates the file. On 389 to 392 each BIO is a temporary that closes its file at
// the end of the full expression, after its check.
std::unique_ptr<BIO, Free> open_file(const std::filesystem::path& path) {
    std::unique_ptr<BIO, Free> bio(BIO_new_file(path.c_str(), "w"));
    check(bio != nullptr, "file");
    return bio;
}

} // namespace

// m_dir is declared before the paths, so it already exists when the initialiser list joins file
// names onto it.
TlsIdentity::TlsIdentity()
    : m_ca_file(m_dir / "ca.pem"),
      m_certificate_file(m_dir / "server.pem"),
      m_key_file(m_dir / "server-key.pem") {
    // The server certificate takes its issuer name from ca and is signed with ca_key, so both are
    // made first.
    const auto ca_key = make_key();
    const auto ca = make_certificate(ca_key.get(), "Corvala test authority", nullptr, nullptr);
    const auto server_key = make_key();
    const auto server = make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get());

    check(PEM_write_bio_X509(open_file(m_ca_file).get(), ca.get()) == 1, "writing the authority");
    check(PEM_write_bio_X509(open_file(m_certificate_file).get(), server.get()) == 1,
          "writing the certificate");
    // No cipher and no password callback: the key is written unencrypted, so a server can load it
    // without a passphrase.
    check(PEM_write_bio_PrivateKey(open_file(m_key_file).get(), server_key.get(), nullptr, nullptr, 0,
                                   nullptr, nullptr) == 1,
          "writing the key");
}

TrustedCa::TrustedCa(const TlsIdentity& identity) {
    // getenv's pointer is copied into a string, because the setenv below may invalidate it.
    if (const char* previous = std::getenv("SSL_CERT_FILE")) {
        m_previous = previous;
    }
    ::setenv("SSL_CERT_FILE", identity.ca_file().c_str(), 1);
}

// Puts back the value saved by the constructor, or removes the variable if it was unset before.
TrustedCa::~TrustedCa() {
    if (m_previous) {
        ::setenv("SSL_CERT_FILE", m_previous->c_str(), 1);
    } else {
        ::unsetenv("SSL_CERT_FILE");
    }
}

} // namespace test
