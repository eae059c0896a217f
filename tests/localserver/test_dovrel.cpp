#include "localserver/dovrel.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <curl/curl.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct Reply {
    long status = 0; // 0: no connection
    std::string body;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One request exactly as written: the path is sent as is, the Host header
// as given.
Reply request(const std::string& base, const std::string& path, const std::string& host = "",
              const char* method = "GET") {
    Reply reply;
    CURL* curl = curl_easy_init();
    const std::string url = base + path.substr(1);
    curl_slist* headers =
        host.empty() ? nullptr : curl_slist_append(nullptr, ("Host: " + host).c_str());
    (void)curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    (void)curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    (void)curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    (void)curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    (void)curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    (void)curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    (void)curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (std::strcmp(method, "HEAD") == 0)
        (void)curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (std::strcmp(method, "GET") != 0)
        (void)curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    if (curl_easy_perform(curl) == CURLE_OK)
        (void)curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

std::string serve(const std::string& folder) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s", folder.c_str());
    const char* served = startWebServer(buffer);
    EXPECT_EQ(served, buffer) << "the result is the buffer passed in";
    return served;
}

class LocalServerTest : public testing::Test {
protected:
    void SetUp() override {
        root = dir.path().toStdString();
        folder = root + "/site";
        fs::create_directories(folder + "/sub");
        fs::create_directories(folder + "/withindex");
        std::ofstream(root + "/secret.txt") << "SECRET outside the folder";
        std::ofstream(folder + "/index.html") << "<a href=a.html>a</a>";
        std::ofstream(folder + "/a.html") << "page a";
        std::ofstream(folder + "/sub/x.txt") << "x";
        std::ofstream(folder + "/withindex/index.htm") << "folder index";
        std::ofstream(folder + "/big.bin") << std::string(3 << 20, 'b');
        fs::create_symlink(root + "/secret.txt", folder + "/link-out");
        fs::create_symlink(folder + "/a.html", folder + "/link-in");
        address = serve(folder);
        ASSERT_EQ(address.rfind("http://localhost:", 0), 0u) << address;
    }
    void TearDown() override { stopWebserver(); }

    QTemporaryDir dir;
    std::string root;
    std::string folder;
    std::string address;
};

TEST_F(LocalServerTest, ServesOnlyTheFolder) {
    const struct {
        const char* name;
        const char* path;
        long status;
        const char* body; // a text the body holds, or nullptr
    } cases[] = {
        {"home page", "/", 200, "a.html"},
        {"file", "/a.html", 200, "page a"},
        {"folder without slash", "/sub", 301, nullptr},
        {"folder listing", "/sub/", 200, "x.txt"},
        {"folder index.htm", "/withindex/", 200, "folder index"},
        {"missing", "/missing.html", 404, nullptr},
        {"link inside", "/link-in", 200, "page a"},
        {"link outside", "/link-out", 404, nullptr},
        {"dot dot", "/../secret.txt", 404, nullptr},
        {"escaped dot dot", "/%2e%2e/secret.txt", 404, nullptr},
        {"deeper escaped", "/sub/%2E%2E/%2e%2e/secret.txt", 404, nullptr},
        {"escaped slash", "/..%2fsecret.txt", 404, nullptr},
        {"backslash", "/..%5csecret.txt", 404, nullptr},
        {"raw backslash", "/..\\secret.txt", 404, nullptr},
        {"double encoding", "/%252e%252e/secret.txt", 404, nullptr},
        {"overlong", "/%c0%ae%c0%ae/secret.txt", 404, nullptr},
        {"absolute", "//etc/passwd", 404, nullptr},
        {"NUL", "/a.html%00.txt", 404, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = request(address, c.path);
        EXPECT_EQ(reply.status, c.status);
        if (c.body) {
            EXPECT_NE(reply.body.find(c.body), std::string::npos) << reply.body;
        }
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos);
        EXPECT_EQ(reply.body.find("root:"), std::string::npos);
    }
}

TEST_F(LocalServerTest, RefusesOtherHostsMethodsAndServesLargeFiles) {
    const std::string port = address.substr(std::strlen("http://localhost:"),
                                            address.size() - std::strlen("http://localhost:") - 1);
    EXPECT_EQ(request(address, "/a.html", "127.0.0.1:" + port).status, 200);
    const Reply rebound = request(address, "/a.html", "evil.example:" + port);
    EXPECT_EQ(rebound.status, 421);
    EXPECT_EQ(rebound.body, "");
    EXPECT_EQ(request(address, "/a.html", "localhost").status, 421);
    EXPECT_EQ(request(address, "/a.html", "", "POST").status, 405);
    const Reply head = request(address, "/a.html", "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    const Reply big = request(address, "/big.bin");
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.body.size(), 3u << 20);
}

TEST_F(LocalServerTest, StartAndStop) {
    EXPECT_EQ(serve(folder), address) << "the same folder again: the same address";
    const std::string other = root + "/site/sub";
    EXPECT_EQ(serve(other), address);
    EXPECT_EQ(request(address, "/x.txt").status, 200);
    EXPECT_EQ(request(address, "/a.html").status, 404);
    EXPECT_EQ(serve(root + "/no such folder"), "");
    stopWebserver();
    EXPECT_EQ(request(address, "/x.txt").status, 0) << "no longer listening";
    stopWebserver(); // without a server: nothing
    dovrelSetNextLocalPath(nullptr);
    EXPECT_STREQ(getLocalPath("/"), "");
    dovrelSetNextLocalPath("/srv/site");
    EXPECT_STREQ(getLocalPath("/"), "/srv/site");
}

} // namespace
