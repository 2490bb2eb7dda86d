#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace test {

// A certificate authority and a server certificate for 127.0.0.1 and "localhost", made afresh at run
// time in a folder of their own (P-256 keys, valid from an hour ago for a day). No private key exists
// outside a test run.
class TlsIdentity {
public:
    TlsIdentity();

    const std::filesystem::path& ca_file() const { return m_ca_file; }
    const std::filesystem::path& certificate_file() const { return m_certificate_file; }
    const std::filesystem::path& key_file() const { return m_key_file; }

private:
    TempDir m_dir;
    std::filesystem::path m_ca_file;
    std::filesystem::path m_certificate_file;
    std::filesystem::path m_key_file;
};

// Makes OpenSSL's default paths, and so every cpp-httplib client created while it lives, trust the
// identity's authority (through SSL_CERT_FILE). Set it up before starting threads that read the
// environment.
class TrustedCa {
public:
    explicit TrustedCa(const TlsIdentity& identity);
    ~TrustedCa();
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;

private:
    std::optional<std::string> m_previous;
};

} // namespace test
