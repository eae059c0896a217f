// Sites over HTTPS: a certificate from an authority the system does not
// know fails the link with its reason, unless that authority is given.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "engine/site_check.h"
#include "tests/support/check_runner.h"
#include "tests/support/test_authority.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

TEST(Https, APrivateAuthorityIsTrustedOnlyWhenGiven) {
    QTemporaryDir ours;
    QTemporaryDir other;
    const TestAuthority authority = makeTestAuthority(ours.path().toStdString());
    const TestAuthority stranger = makeTestAuthority(other.path().toStdString());
    ASSERT_TRUE(authority.error.empty()) << authority.error;
    ASSERT_TRUE(stranger.error.empty()) << stranger.error;
    TestServer server(authority.server);
    server.setRoute("/", htmlRoute("<a href=\"a.html\">A</a>"));
    server.setRoute("/a.html", htmlRoute("a"));

    const struct {
        const char* what;
        std::string caFile;
        UrlStatus home;
        const char* reason; // part of the home page's error
    } cases[] = {
        {"the system's authorities only", "", UrlStatus::Lost, "from an unknown authority"},
        {"another authority", stranger.caFile, UrlStatus::Lost, "from an unknown authority"},
        {"the site's authority", authority.caFile, UrlStatus::Ok, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SiteCheck site;
        CheckOptions options = testOptions();
        options.caFile = c.caFile;
        ASSERT_TRUE(runCheck(site, server.url("/"), options));
        const UrlNode* home = site.homePage();
        EXPECT_EQ(home->status.load(), c.home);
        EXPECT_NE(home->error().find(c.reason), std::string::npos) << home->error();
        const UrlNode* a = findNode(site.homePage(), server.url("/a.html"));
        if (c.home == UrlStatus::Ok) {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->status.load(), UrlStatus::Ok);
            EXPECT_EQ(home->httpCode(), "200");
        } else {
            EXPECT_EQ(a, nullptr) << "a page that was not read has no links";
            EXPECT_TRUE(home->httpCode().empty());
        }
    }
}

} // namespace
