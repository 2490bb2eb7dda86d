#pragma once

#include <filesystem>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace test {

// A throwaway certificate authority made when a test first needs TLS, with one server certificate
// for 127.0.0.1 and localhost that it signed. Nothing of it is stored beyond the run: the
// authority's certificate goes to a temporary file for clients to trust, its keys stay in memory.
class TestCertificateAuthority {
public:
    // Made once per process, on first use; any thread.
    static const TestCertificateAuthority& instance();

    // Points OpenSSL's default trust (SSL_CERT_FILE, read by every new TLS context) at the
    // authority. Call it before any thread starts a TLS client, for instance from a global test
    // environment: changing the environment races with readers.
    static void trust_in_process();

    X509* server_certificate() const { return m_server_certificate; }
    EVP_PKEY* server_key() const { return m_server_key; }
    // PEM file of the authority's certificate.
    const std::filesystem::path& certificate_file() const { return m_certificate_file; }

    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

private:
    TestCertificateAuthority();
    ~TestCertificateAuthority();

    EVP_PKEY* m_key = nullptr;
    X509* m_certificate = nullptr;
    EVP_PKEY* m_server_key = nullptr;
    X509* m_server_certificate = nullptr;
    std::filesystem::path m_certificate_file;
};

} // namespace test
