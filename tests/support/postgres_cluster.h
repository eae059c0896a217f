#pragma once

// A PostgreSQL cluster of a test's own: initdb in a temporary folder, the
// server on 127.0.0.1 and a free port, stopped and removed when the test
// program ends. As root it runs as the postgres user, which the server
// asks for.

#include <string>

namespace ypk::test {

class PostgresCluster {
public:
    // The cluster of this test program, started on first use; error() says
    // why it could not be.
    static PostgresCluster& shared();
    ~PostgresCluster();

    const std::string& error() const { return m_error; }
    // A new empty database, and the address that reaches it; empty when it
    // could not be made (error() says why).
    std::string createDatabase();
    // Runs sql on the database at address; the first value of the first
    // row, or "" (error() says why when it failed).
    std::string query(const std::string& address, const std::string& sql);

private:
    PostgresCluster();
    bool run(const std::string& command);

    std::string m_folder;
    std::string m_bin;
    std::string m_owner; // the user the server runs as: "" for this one
    int m_port = 0;
    int m_databases = 0;
    bool m_started = false;
    std::string m_error;
};

} // namespace ypk::test
