// What else breaks on a site besides its links: the sitemaps' pages (broken,
// redirected, disallowed, linked from nowhere) and pages a site does not
// have but answers 200 for ("soft 404").

#include "engine/sitemap.h"
#include "engine/soft_not_found.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include "engine/site_check.h"
#include "tests/support/check_runner.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

std::string gzipped(const std::string& text) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                           Z_DEFAULT_STRATEGY),
              Z_OK);
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string urlset(const std::vector<std::string>& pages) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    for (const std::string& page : pages)
        xml += "  <url><loc>" + page + "</loc><lastmod>2026-12-01</lastmod></url>\n";
    return xml + "</urlset>\n";
}

TEST(Sitemaps, TheirAddressesAreReadAsWritten) {
    const struct {
        const char* xml;
        bool index;
        std::vector<std::string> locations;
        const char* error; // the start of the error; empty: none
    } cases[] = {
        {"<urlset><url><loc> http://h/a?x=1&amp;y=2 </loc></url><url><loc>/b</loc></url></urlset>",
         false,
         {"http://h/a?x=1&y=2", "/b"},
         ""},
        {"<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><sitemap>"
         "<loc>http://h/s1.xml.gz</loc><lastmod>2026</lastmod></sitemap></sitemapindex>",
         true,
         {"http://h/s1.xml.gz"},
         ""},
        // A <loc> outside <url> (an image extension's) is not a page.
        {"<urlset><url><loc>http://h/p</loc><image:image xmlns:image=\"x\"><image:loc>http://h/i."
         "png</image:loc></image:image></url></urlset>",
         false,
         {"http://h/p"},
         ""},
        {"<html><body>Not here</body></html>", false, {}, "not a sitemap"},
        // A broken file lists nothing.
        {"<urlset><url><loc>http://h/a</loc></url><url><loc>http://h/b</urlset>",
         false,
         {},
         "not well-formed"},
        {"", false, {}, "empty"},
    };
    for (const auto& c : cases) {
        const SitemapText text = parseSitemap(c.xml);
        EXPECT_EQ(text.index, c.index) << c.xml;
        EXPECT_EQ(text.locations, c.locations) << c.xml;
        EXPECT_EQ(text.error.substr(0, std::string(c.error).size()), c.error) << c.xml;
    }

    // A large file is read a piece at a time: an address across two pieces
    // is whole. Past what is kept, addresses are counted only.
    std::vector<std::string> many;
    for (int i = 0; i < 20000; ++i)
        many.push_back("http://h/page-&amp;" + std::to_string(i) + ".html");
    const std::string big = urlset(many);
    ASSERT_GT(big.size(), 1024u * 1024);
    for (std::string& page : many)
        page.replace(page.find("&amp;"), 5, "&");
    const SitemapText whole = parseSitemap(big);
    EXPECT_EQ(whole.locations, many);
    EXPECT_EQ(whole.entries, many.size());
    const SitemapText kept = parseSitemap(big, 10);
    EXPECT_EQ(kept.locations, std::vector<std::string>(many.begin(), many.begin() + 10));
    EXPECT_EQ(kept.entries, many.size());

    const std::string plain = urlset({"http://h/a"});
    const std::string packed = gzipped(plain);
    EXPECT_TRUE(isGzip(packed));
    EXPECT_FALSE(isGzip(plain));
    EXPECT_EQ(gunzip(packed, 1 << 20), plain);
    EXPECT_FALSE(gunzip(packed.substr(0, packed.size() / 2), 1 << 20)) << "cut short";
    EXPECT_FALSE(gunzip(packed, plain.size() - 1)) << "holds more than the limit";
    EXPECT_EQ(gunzip(packed + gzipped("second"), 1 << 20), plain + "second") << "two members";
    EXPECT_FALSE(gunzip(std::string(plain), 1 << 20)) << "no gzip at all";
}

struct Row {
    std::string status;
    std::string detail;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.status << " [" << row.detail << "]";
}

Row rowOf(const SiteCheck& site, const std::string& address) {
    const UrlNode* node = findNode(site.homePage(), address);
    if (!node)
        return {"missing", ""};
    return {statusName(node->status.load()), node->httpCode() + " " + node->error()};
}

// A site whose robots.txt names a sitemap index holding a gzip sitemap and
// a plain one: every page they list is checked; the broken, redirected
// and disallowed ones are listed; a page no page links to is an orphan,
// but only once the whole site was read.
TEST(Sitemaps, TheirPagesAreCheckedAndOrphansFound) {
    TestServer server;
    const auto at = [&server](const char* path) { return server.url(path); };
    server.setRoute("/robots.txt", Route{.contentType = "text/plain",
                                         .body = "User-agent: *\nDisallow: /private/\n\nSitemap: " +
                                                 at("/sitemap-index.xml") + "\n"});
    server.setRoute("/sitemap-index.xml",
                    htmlRoute("<sitemapindex><sitemap><loc>" + at("/pages.xml.gz") +
                              "</loc></sitemap><sitemap><loc>" + at("/more.xml") +
                              "</loc></sitemap><sitemap><loc>" + at("/gone.xml") +
                              "</loc></sitemap></sitemapindex>"));
    Route packed{.contentType = "application/gzip",
                 .body = gzipped(urlset(
                     {at("/"), at("/linked.html"), at("/orphan.html"), at("/missing.html")}))};
    server.setRoute("/pages.xml.gz", packed);
    server.setRoute(
        "/more.xml",
        Route{.contentType = "application/xml",
              .body = urlset({at("/moved.html"), at("/private/secret.html"), at("/linked.html"),
                              // No pages: asked, they would be false 404s.
                              "javascript:alert(1)", "mailto:x@y", "data:text/html,x"})});
    // The home page is read as /index.html; the sitemap lists it as /.
    server.setRoute("/", htmlRoute("<a href=linked.html>L</a>"));
    server.setRoute("/index.html", htmlRoute("<a href=linked.html>L</a>"));
    server.setRoute("/linked.html", htmlRoute("<a href=deep.html>D</a>"));
    server.setRoute("/deep.html", htmlRoute("the end"));
    server.setRoute("/orphan.html", htmlRoute("nobody links here"));
    server.setRoute("/moved.html", Route{.status = 301, .location = at("/new.html")});
    server.setRoute("/new.html", htmlRoute("<a href=/>Home</a>"));

    SiteCheck site;
    CheckOptions options = testOptions();
    options.sitemap = true;
    options.obeyRobots = true;
    ASSERT_TRUE(runCheck(site, at("/index.html"), options));
    ASSERT_TRUE(site.sitemap());
    const SitemapFindings& found = *site.sitemap();
    ASSERT_EQ(found.read.files.size(), 4u);
    EXPECT_EQ(found.read.files[0].entries, 3u) << "the index";
    EXPECT_EQ(found.read.files[1].entries, 4u) << "the gzip sitemap";
    EXPECT_EQ(found.read.files[2].entries, 6u);
    EXPECT_EQ(found.read.files[3].error, "answered 404");
    EXPECT_EQ(found.read.pages.size(), 6u) << "each page once";

    EXPECT_EQ(rowOf(site, at("/orphan.html")), (Row{"OK", "200 "}));
    EXPECT_EQ(rowOf(site, at("/missing.html")), (Row{"LOST", "404 "}));
    EXPECT_EQ(rowOf(site, at("/private/secret.html")), (Row{"SKIP", " robots.txt"}));
    EXPECT_EQ(server.requests("/private/secret.html"), 0);
    EXPECT_EQ(server.requests("/linked.html"), 1) << "a page both linked and listed";

    std::vector<std::pair<std::string, std::string>> problems;
    for (const auto& entry : found.problems)
        problems.emplace_back(entry.url, entry.what);
    EXPECT_EQ(problems, (std::vector<std::pair<std::string, std::string>>{
                            {at("/missing.html"), "404"},
                            {at("/moved.html"), "redirects to " + at("/new.html")},
                            {at("/private/secret.html"), "robots.txt"}}));
    // The home page and linked.html are linked; deep.html is in no sitemap.
    EXPECT_EQ(found.orphans, std::vector<std::string>{at("/orphan.html")});
    EXPECT_EQ(found.orphansNote, "1 page of the site was skipped (robots.txt, excluded) and not "
                                 "read, and may link some of these");

    // A page of the site that is not read (here it times out): orphans are
    // not told, since it may link them, and the reason is.
    server.setRoute("/linked.html", Route{.body = "<a href=orphan.html>O</a>", .delay = 3s});
    SiteCheck slow;
    options.giveUpAfter = 1s;
    options.confirmDelay = 0ms;
    ASSERT_TRUE(runCheck(slow, at("/index.html"), options));
    ASSERT_TRUE(slow.sitemap());
    EXPECT_EQ(rowOf(slow, at("/linked.html")).status, "Timesout");
    EXPECT_TRUE(slow.sitemap()->orphans.empty());
    EXPECT_EQ(slow.sitemap()->orphansNote,
              "not told: 1 page of the site was not read (timed out, unverified or cut), and may "
              "link them");

    // Without a sitemap named, /sitemap.xml is read; none read without the
    // option.
    TestServer plain;
    plain.setRoute("/", htmlRoute("home"));
    plain.setRoute("/sitemap.xml", htmlRoute(urlset({plain.url("/a.html")})));
    plain.setRoute("/a.html", htmlRoute("a"));
    SiteCheck guessed;
    options = testOptions();
    options.sitemap = true;
    ASSERT_TRUE(runCheck(guessed, plain.url("/"), options));
    ASSERT_TRUE(guessed.sitemap());
    EXPECT_EQ(guessed.sitemap()->orphans, std::vector<std::string>{plain.url("/a.html")});
    SiteCheck without;
    options.sitemap = false;
    ASSERT_TRUE(runCheck(without, plain.url("/"), options));
    EXPECT_FALSE(without.sitemap());
    EXPECT_EQ(plain.requests("/sitemap.xml"), 1);
}

// A site that answers 200 with its "not found" template: the pages that are
// that template are broken with the reason, as is a page that redirects
// where the made-up address ended, or one whose text the user's marker
// matches; real pages of the same template are fine, and a site that
// answers everything with its home page flags nothing.
TEST(SoftNotFound, PagesThatAreTheNotFoundTemplateAreBroken) {
    const auto page = [](const std::string& title, const std::string& content) {
        std::string nav;
        for (int i = 0; i < 40; ++i)
            nav += "<li>Section " + std::to_string(i) + " of the guide</li>\n";
        return "<html><head><title>" + title + "</title></head><body><nav><ul>" + nav +
               "</ul></nav><main>" + content +
               "</main><footer>Example Corp, all rights "
               "reserved</footer></body></html>";
    };
    const std::string notFound = page(
        "Page not found | Example", "<h1>Sorry, we cannot find that page.</h1><a href=/help>H</a>");
    TestServer server;
    // Unknown addresses are sent to the not-found page, which answers 200.
    server.setRoute("*", Route{.status = 302, .location = server.url("/404.html")});
    server.setRoute("/404.html", htmlRoute(notFound));
    server.setRoute(
        "/", htmlRoute(page("Home | Example", "<a href=/real.html>R</a><a href=/old.html>O</a>"
                                              "<a href=/gone.html>G</a><a href=/sold.html>X</a>"
                                              "<a href=/short.html>T</a><img src=/logo.png>"
                                              "<script src=/app.js></script>")));
    server.setRoute("/real.html",
                    htmlRoute(page("Installing | Example", "<h1>Installing</h1><p>Run it.</p>")));
    // Near-same words, but a title of its own: a real page.
    server.setRoute("/short.html", htmlRoute(page("Short | Example", "<h1>Sorry</h1>")));
    // The not-found page served at an address of its own.
    server.setRoute("/gone.html", htmlRoute(notFound));
    server.setRoute("/sold.html", htmlRoute(page("Blue kettle | Example",
                                                 "<p>This product is no longer available.</p>")));

    SiteCheck site;
    CheckOptions options = testOptions();
    options.lookForSoftNotFound = true;
    options.softNotFound = "no LONGER available";
    ASSERT_TRUE(runCheck(site, server.url("/"), options));
    EXPECT_EQ(rowOf(site, server.url("/")), (Row{"OK", "200 "}));
    EXPECT_EQ(rowOf(site, server.url("/real.html")), (Row{"OK", "200 "}));
    EXPECT_EQ(rowOf(site, server.url("/short.html")), (Row{"OK", "200 "}));
    EXPECT_EQ(rowOf(site, server.url("/old.html")),
              (Row{"LOST", "200 soft 404: redirects to " + server.url("/404.html") +
                               ", where this site sends addresses it does not have"}));
    EXPECT_EQ(rowOf(site, server.url("/gone.html")),
              (Row{"LOST", "200 soft 404: the same page this site answers for an address it "
                           "does not have"}));
    EXPECT_EQ(rowOf(site, server.url("/sold.html")),
              (Row{"LOST", "200 soft 404: the page says \"no LONGER available\""}));
    // What a page loads is read only when it is a page, to compare.
    for (const char* loaded : {"/logo.png", "/app.js"})
        EXPECT_EQ(rowOf(site, server.url(loaded)).status, "LOST") << loaded;
    EXPECT_EQ(server.requests("/help"), 0) << "the template's links are not walked";
    EXPECT_EQ(site.counts().broken, 5);

    // An app that answers every address with its shell: nothing is flagged,
    // and the pages that are the shell are not walked, so that its relative
    // links make no addresses without end.
    TestServer app;
    app.setRoute("*", htmlRoute(page("App", "<div id=root></div><a href=a/b>A</a>")));
    SiteCheck shell;
    options.softNotFound.clear();
    ASSERT_TRUE(runCheck(shell, app.url("/"), options));
    EXPECT_EQ(rowOf(shell, app.url("/a/b")),
              (Row{"OK", "200 the site's answer to any address; not walked"}));
    EXPECT_EQ(shell.counts().broken, 0);
    EXPECT_EQ(shell.counts().total, 2);

    // A server that answers anything with a few words ("ok"): a page that
    // says the same is no soft 404.
    TestServer terse;
    terse.setRoute("*", htmlRoute("ok"));
    terse.setRoute("/", htmlRoute("<a href=/health>H</a>"));
    SiteCheck few;
    ASSERT_TRUE(runCheck(few, terse.url("/"), options));
    EXPECT_EQ(rowOf(few, terse.url("/health")), (Row{"OK", "200 "}));

    // Turned off, the made-up address is not asked.
    SiteCheck off;
    options.lookForSoftNotFound = false;
    const int before = server.totalRequests();
    ASSERT_TRUE(runCheck(off, server.url("/"), options));
    EXPECT_EQ(rowOf(off, server.url("/old.html")), (Row{"OK", "200 "}));
    // The six pages and old.html's redirect, the picture and the script
    // with theirs; old.html, read as a page now, links /help, which
    // redirects too.
    EXPECT_EQ(server.totalRequests() - before, 6 + 1 + 4 + 2);
}

} // namespace
