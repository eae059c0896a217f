#include "tests/support/test_authority.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ypk::test {

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TestAuthority makeTestAuthority(const std::string& folder) {
    TestAuthority made;
    // The folder is the test's own temporary one: no text from outside.
    const std::string script =
        "cd '" + folder +
        "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj '/CN=ypk test authority' && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
        "-subj '/CN=127.0.0.1' && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > san.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile san.cnf";
    // The steps are joined by &&, so one failure fails the whole; the parentheses make the
    // redirection cover them all.
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) {
        made.error = "openssl could not make a test authority in " + folder;
        return made;
    }
    made.caFile = folder + "/ca.pem";
    made.server.key = readAll(folder + "/server.key");
    made.server.certificate = readAll(folder + "/server.pem");
    return made;
}

} // namespace ypk::test
