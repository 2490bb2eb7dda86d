#pragma once

#include <string>

namespace test::quorl {

// A certificate authority and a server certificate for 127.0.0.1 and localhost signed by it, made
// at run time (EC P-256, valid for a day), all in PEM.
struct TestCertificates {
    std::string ca_certificate;
    std::string server_certificate;
    std::string server_key;
};

TestCertificates make_test_certificates(const std::string& authority_name = "Corvala test CA");

} // namespace test::quorl
