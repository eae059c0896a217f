#pragma once

// A certificate authority made for a test with openssl, and a certificate
// it signed for 127.0.0.1, for an HTTPS test server.

#include <string>

#include "tests/support/test_server.h"

namespace ypk::test {

struct TestAuthority {
    std::string caFile; // the authority's certificate (PEM)
    TlsIdentity server; // for 127.0.0.1, signed by the authority
    std::string error;  // why it could not be made; empty when it was
};

// Makes both in folder, which exists and holds nothing of the kind yet.
TestAuthority makeTestAuthority(const std::string& folder);

} // namespace ypk::test
