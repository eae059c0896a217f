/*
 * Sets up a throwaway PostgreSQL server for the test program and hands out databases on it. The
 * constructor finds the server programs, makes a temporary folder, runs initdb and then tries to
 * start the server; each step needs the one before it, and a failure leaves its reason in m_error
 * with m_started false. createDatabase and query then work over libpq connections that last for
 * one statement. The destructor stops the server before it removes the folder.
 */
#include "tests/support/postgres_cluster.h"

#include <cstdlib>
#include <filesystem>
#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libpq-fe.h>

namespace ypk::test {

namespace {

namespace fs = std::filesystem;

// Binds to port 0 so that the kernel picks a free port, then closes the socket so that the server
// can take it. The result is 0 when binding fails.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// The newest server programs installed: /usr/lib/postgresql/N/bin.
std::string serverBin() {
    glob_t found{};
    std::string bin;
    // glob sorts its matches by name and the last one is taken: with 14 and 16 installed, 16 wins.
    // Two parent steps are not needed, as dropping "initdb" leaves the bin folder.
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        bin = fs::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    globfree(&found);
    return bin;
}

} // namespace

PostgresCluster& PostgresCluster::shared() {
    static PostgresCluster cluster;
    return cluster;
}

bool PostgresCluster::run(const std::string& command) {
    // The redirection stands outside runuser, so the calling user's shell opens setup.log, not the
    // owner.
    const std::string asOwner =
        m_owner.empty() ? command : "runuser -u " + m_owner + " -- " + command;
    if (std::system((asOwner + " >>" + m_folder + "/setup.log 2>&1").c_str()) == 0)
        return true;
    m_error = "failed: " + command + " (see " + m_folder + "/setup.log)";
    return false;
}

PostgresCluster::PostgresCluster() {
    m_bin = serverBin();
    if (m_bin.empty()) {
        m_error = "no PostgreSQL server installed (apt-get install postgresql)";
        return;
    }
    // mkdtemp writes the name it chose over the X's, so this must be a writable array.
    char pattern[] = "/tmp/ypk-pg-XXXXXX";
    if (!mkdtemp(pattern)) {
        m_error = "no temporary folder";
        return;
    }
    m_folder = pattern;
    if (geteuid() == 0) {
        const passwd* user = getpwnam("postgres");
        if (!user) {
            m_error = "running as root, and no postgres user to run the server as";
            return;
        }
        m_owner = "postgres";
        // mkdtemp makes the folder for its creator alone, so without this the postgres user could
        // not enter it.
        if (chown(m_folder.c_str(), user->pw_uid, user->pw_gid) != 0) {
            m_error = "cannot hand " + m_folder + " to postgres";
            return;
        }
    }
    const std::string data = m_folder + "/data";
    if (!run(m_bin + "/initdb --no-sync -A trust -U ypk -E UTF8 -D " + data))
        return;
    // Loopback only, its socket in its own folder, no durability needed. A
    // port another program took meanwhile is given up for the next free one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freePort();
        const std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(m_port) +
                                    " -k " + m_folder + " -c fsync=off -c max_connections=50";
        // With -w, pg_ctl returns once the server is ready or 60 seconds have passed, so success
        // means it can be connected to.
        if (run(m_bin + "/pg_ctl -w -t 60 -D " + data + " -l " + m_folder + "/server.log -o '" +
                options + "' start")) {
            // An earlier attempt may have left its failure here.
            m_error.clear();
            m_started = true;
            return;
        }
    }
}

PostgresCluster::~PostgresCluster() {
    // An immediate stop skips the clean shutdown work, which would be wasted on data deleted next.
    if (m_started)
        run(m_bin + "/pg_ctl -w -t 30 -D " + m_folder + "/data -m immediate stop");
    if (!m_folder.empty()) {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
}

std::string PostgresCluster::query(const std::string& address, const std::string& sql) {
    PGconn* connection = PQconnectdb(address.c_str());
    std::string value;
    if (PQstatus(connection) == CONNECTION_OK) {
        PGresult* result = PQexec(connection, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        // A statement without rows, such as CREATE DATABASE, ends as PGRES_COMMAND_OK: no error,
        // and an empty value.
        if (status == PGRES_TUPLES_OK && PQntuples(result) > 0)
            value = PQgetvalue(result, 0, 0);
        else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            m_error = PQerrorMessage(connection);
        PQclear(result);
    } else {
        m_error = PQerrorMessage(connection);
    }
    // libpq wants this even for a connection that failed.
    PQfinish(connection);
    return value;
}

std::string PostgresCluster::createDatabase() {
    if (!m_started)
        return {};
    const std::string server = "postgresql://ypk@127.0.0.1:" + std::to_string(m_port);
    const std::string name = "test" + std::to_string(++m_databases);
    // query sets m_error on failure but does not clear it on success, so it is emptied first to
    // make the test below speak for this statement.
    m_error.clear();
    query(server + "/postgres", "CREATE DATABASE " + name);
    return m_error.empty() ? server + "/" + name : std::string();
}

} // namespace ypk::test
