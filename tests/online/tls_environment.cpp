#include <gtest/gtest.h>

#include "support/test_ca.h"

namespace {

// Trust the test authority before any test starts a TLS client thread.
class TlsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { test::TestCertificateAuthority::trust_in_process(); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new TlsEnvironment);

} // namespace
