// Everything a page loads is checked, and fragments name places that exist.

#include <map>

#include <gtest/gtest.h>

#include "engine/link_walk.h"
#include "engine/site_check.h"
#include "tests/support/check_runner.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

// Exercises link finding on two levels. The first tests hand text straight to the readers of HTML,
// srcset, refresh and CSS and compare the results with tables, with no server involved. The later
// ones share a fixture: routes are set on a local server, runCheck walks it into a tree of nodes,
// and the nodes are then looked up by address. Routes and options must be in place before
// runCheck. Status, label and error come from the tree, while the server's request counts show
// what was asked for and how often.
struct Found {
    std::string address;
    std::string label;
    LinkKind kind;
    // Lets EXPECT_EQ compare whole vectors, so a case fails on a wrong address, label or kind, and
    // also on a missing, extra or reordered link.
    bool operator==(const Found&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Found. Without it a failed comparison would print the raw bytes of the struct. The kind is
// printed as its number.
void PrintTo(const Found& found, std::ostream* os) {
    *os << "{" << found.address << ", \"" << found.label << "\", " << static_cast<int>(found.kind)
        << "}";
}

std::vector<Found> resourcesOf(const std::string& html, bool resources = true) {
    HtmlParser parser;
    parser.setHtml(html);
    parser.parse();
    LinkWalkOptions options;
    options.resources = resources;
    std::vector<Found> found;
    // The callback's result tells the walk whether to go on; returning true each time is what lets
    // one text yield a whole list. Address and label are copied into strings, so the results do
    // not depend on the parser, which ends with this function.
    walkLinks(parser, UrlParts("http://h/d/p.html"), options, [&found](auto node) {
        found.push_back({std::string(node->urlText()), std::string(node->label()), node->kind});
        return true;
    });
    return found;
}

TEST(PageResources, EveryElementThatLoadsSomething) {
    const struct {
        const char* name;
        const char* html;
        // The links expected, in the order the walk meets them. An element with several addresses
        // gives them in turn: the video case wants v.mp4, then its poster v.jpg, then v.webm from
        // the source inside it. Elements that must yield nothing, such as dns-prefetch or a text
        // input with a src, are simply absent here.
        std::vector<Found> want;
    } cases[] = {
        {"every <link href> but those that name an origin",
         "<link rel=stylesheet href=s.css><link rel=\"shortcut icon\" href=/f.ico>"
         "<link rel=apple-touch-icon href=t.png><link rel=preload href=font.woff2 as=font>"
         "<link rel=\"alternate stylesheet\" href=alt.css><link rel=manifest href=m.json>"
         "<link rel=canonical href=https://x.example/c.html><link rel=dns-prefetch href=//cdn.x>"
         "<link rel=preconnect href=https://cdn.x><link rel=search href=_static/os.xml>"
         "<link href=plain.html><link rel=\"next prefetch\" href=n.html>",
         {{"http://h/d/s.css", "stylesheet", LinkKind::Stylesheet},
          {"http://h/f.ico", "icon", LinkKind::Resource},
          {"http://h/d/t.png", "apple-touch-icon", LinkKind::Resource},
          {"http://h/d/font.woff2", "preload", LinkKind::Resource},
          {"http://h/d/alt.css", "stylesheet", LinkKind::Stylesheet},
          {"http://h/d/m.json", "manifest", LinkKind::Resource},
          {"https://x.example/c.html", "canonical", LinkKind::Resource},
          {"http://h/d/_static/os.xml", "search", LinkKind::Resource},
          {"http://h/d/plain.html", "link", LinkKind::Resource},
          {"http://h/d/n.html", "next", LinkKind::Anchor}}},
        {"scripts, frames and media",
         "<script src=\"js/a.js\"></script><script>var x = '<img src=no.gif>';</script>"
         "<iframe src=f.html></iframe><frame src=g.html>"
         "<video src=v.mp4 poster=v.jpg><source src=v.webm></video><audio src=a.ogg>"
         "<embed src=e.swf><object data=o.svg></object><input type=image src=go.png>"
         "<input type=text src=not.png>",
         {{"http://h/d/js/a.js", "script", LinkKind::Resource},
          // A script's text is no markup: its "<img>" loads nothing.
          {"http://h/d/f.html", "iframe", LinkKind::Frame},
          {"http://h/d/g.html", "frame", LinkKind::Frame},
          {"http://h/d/v.mp4", "video", LinkKind::Resource},
          {"http://h/d/v.jpg", "poster", LinkKind::Resource},
          {"http://h/d/v.webm", "source", LinkKind::Resource},
          {"http://h/d/a.ogg", "audio", LinkKind::Resource},
          {"http://h/d/e.swf", "embed", LinkKind::Resource},
          {"http://h/d/o.svg", "object", LinkKind::Resource},
          {"http://h/d/go.png", "input image", LinkKind::Resource}}},
        {"responsive images: the src, then every candidate",
         "<img src=s.png srcset=\"s-1x.png 1x, /s-2x.png 2x,s-480.png 480w\">"
         "<picture><source srcset=\"w.webp\"></picture>",
         {{"http://h/d/s.png", "", LinkKind::Image},
          {"http://h/d/s-1x.png", "srcset 1x", LinkKind::Resource},
          {"http://h/s-2x.png", "srcset 2x", LinkKind::Resource},
          {"http://h/d/s-480.png", "srcset 480w", LinkKind::Resource},
          {"http://h/d/w.webp", "srcset", LinkKind::Resource}}},
        {"a refresh leads to a page",
         "<meta http-equiv=\"Refresh\" content=\"5; URL='next.html'\"><meta http-equiv=refresh "
         "content=30>",
         {{"http://h/d/next.html", "refresh", LinkKind::Frame}}},
        {"styles of the page and of its elements",
         "<style>@import \"base.css\"; @import url(print.css) print;\n"
         "body > p { background: url( 'bg.png' ) } /* url(old.png) */\n"
         ".i { background: url(data:image/gif;base64,R0lG) } svg { fill: url(#g) }</style>"
         "<div style=\"background-image: url(&quot;d.png&quot;)\">x</div>",
         {{"http://h/d/base.css", "@import", LinkKind::Stylesheet},
          {"http://h/d/print.css", "@import", LinkKind::Stylesheet},
          {"http://h/d/bg.png", "style", LinkKind::Resource},
          {"http://h/d/d.png", "style", LinkKind::Resource}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resourcesOf(c.html), c.want);
    }
    // Turned off, only anchors and images are links.
    EXPECT_EQ(resourcesOf("<script src=a.js></script><img src=i.png srcset=\"j.png 2x\">", false),
              (std::vector<Found>{{"http://h/d/i.png", "", LinkKind::Image}}));
}

TEST(PageResources, SrcsetAndRefreshTexts) {
    const struct {
        const char* srcset;
        // Pairs of address and descriptor. A comma ends a candidate only after a descriptor or at
        // the end of an address: "a.png,b.png 2x" is one candidate, "a.png, b.png 2x" is two. That
        // is also what keeps the comma of a data: address inside it. A trailing comma adds no
        // empty candidate.
        std::vector<std::pair<std::string, std::string>> want;
    } srcsets[] = {
        {"", {}},
        {"a.png", {{"a.png", ""}}},
        {" a.png 1x ,b.png  2x, ", {{"a.png", "1x"}, {"b.png", "2x"}}},
        // As browsers read it: a comma inside an address belongs to it.
        {"a.png,b.png 2x", {{"a.png,b.png", "2x"}}},
        {"a.png, b.png 2x", {{"a.png", ""}, {"b.png", "2x"}}},
        {"data:image/png;base64,AA== 1x, c.png 2x",
         {{"data:image/png;base64,AA==", "1x"}, {"c.png", "2x"}}},
    };
    for (const auto& c : srcsets) {
        SCOPED_TRACE(c.srcset);
        std::vector<std::pair<std::string, std::string>> got;
        for (const SrcsetCandidate& candidate : srcsetCandidates(c.srcset))
            got.emplace_back(candidate.url, candidate.descriptor);
        EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(refreshTarget("0;url=a.html"), "a.html");
    EXPECT_EQ(refreshTarget("3 ; URL = \"b c.html\""), "b c.html");
    // The "url=" is optional and a comma separates as well as a semicolon does. A time with
    // nothing after it, as in the next line, only reloads the page and so gives an empty target.
    EXPECT_EQ(refreshTarget("5, next.html"), "next.html");
    EXPECT_EQ(refreshTarget("10"), "");
    EXPECT_EQ(refreshTarget("1; urlx.html"), "");
    // A time that is no number is no refresh, as browsers read it.
    EXPECT_EQ(refreshTarget("x;;url=/refself"), "");
    EXPECT_EQ(refreshTarget("; url=a.html"), "");
    EXPECT_EQ(refreshTarget("5x; url=a.html"), "");
    // The time may start with a dot, and in the next line a blank alone parts it from the target.
    // The refusals above differ in that no number starts the text, or that a letter follows it
    // directly.
    EXPECT_EQ(refreshTarget(" .5 ;url=a.html"), "a.html");
    EXPECT_EQ(refreshTarget("2.5 url=a.html"), "a.html");
}

// The addresses of a stylesheet as the CSS tokenizer reads them: what a
// browser would ask for on the same text, and nothing it would not.
TEST(PageResources, StylesheetAddressesAsBrowsersReadThem) {
    const struct {
        const char* name;
        const char* css;
        // The links expected in text order; the flag is true for an @import and false for a url()
        // in a declaration. In the hex case the CSS text holds "\2f img": 2f is the slash, and the
        // blank after it ends the escape and is swallowed, giving "/img". A bad url is skipped up
        // to its closing parenthesis, so c.png after it is still found, while one that is never
        // closed swallows the rest of the text.
        std::vector<CssLink> want;
    } cases[] = {
        {"plain, quoted and blank",
         "a{background:url(a.png)} b{x:url( \"b c.png\" )}",
         {{"a.png", false}, {"b c.png", false}}},
        {"hex escapes with their blank",
         "i{x:url(\\2f img\\2f esc.png)}",
         {{"/img/esc.png", false}}},
        {"an escaped parenthesis", "i{x:url(a\\).png)}", {{"a).png", false}}},
        {"escapes in strings", "@import \"/css/x\\\"y.css\";", {{"/css/x\"y.css", true}}},
        {"an escaped line end continues a string", "@import 'a\\\nb.css';", {{"ab.css", true}}},
        {"unterminated url names nothing", "@import url(;\nbody { color: red }\nx{}", {}},
        {"a quote inside an unquoted url is a bad url",
         "i{x:url(a\"b.png)} j{x:url(c.png)}",
         {{"c.png", false}}},
        {"a blank inside an unquoted url is a bad url", "i{x:url(a b.png)}", {}},
        {"a string cut by a line end names nothing", "@import \"a.css\nb{}", {}},
        {"the end of the text ends a url", "i{x:url(last.png", {{"last.png", false}}},
        {"url( inside a string is text", "i::after{content:\"url(x.png)\"}", {}},
        {"url( inside a comment is no link", "/* url(y.png) */", {}},
        {"a function of another name", "i{x:myurl(z.png)}", {}},
        {"case does not matter",
         "I{X:URL(Up.PNG)} @IMPORT 'i.css';",
         {{"Up.PNG", false}, {"i.css", true}}},
        {"data and places are no links", "i{x:url(data:image/png;base64,AA)} j{f:url(#g)}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CssLink> got = cssLinks(c.css);
        // Has to be an ASSERT: the loop below indexes both vectors with one counter, and going on
        // with unequal sizes would read past the end of the shorter one.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].url, c.want[i].url);
            EXPECT_EQ(got[i].import, c.want[i].import);
        }
    }
}

// GoogleTest builds a new fixture for each test, so routes, request counts and changed options do
// not leak from one test to another. Within a test they do persist, which the tests that run two
// checks rely on. The server is declared before the site and so is destroyed after it.
class PageResourcesCheck : public testing::Test {
protected:
    std::string url(const std::string& path) const { return server.url(path); }
    // Gives null when the last check has no node for the address, so a test that doubts the node
    // is there asserts it before reading its status.
    const UrlNode* node(const std::string& path) { return findNode(site.homePage(), url(path)); }

    TestServer server;
    SiteCheck site;
    CheckOptions options = testOptions();
};

Route typed(const char* contentType, std::string body) {
    Route route;
    route.contentType = contentType;
    route.body = std::move(body);
    return route;
}

// A page with one element of each kind: every target is served but one
// broken one per kind; the check finds exactly the broken ones.
TEST_F(PageResourcesCheck, FindsExactlyTheBrokenOnesWithTheirLabels) {
    // Each element has one %s for the target, and beside it the label its link must carry. The
    // mark is replaced by hand, not by printf; an element without it would make replace throw
    // std::out_of_range.
    const char* kinds[][2] = {
        {"<link rel=stylesheet href=%s>", "stylesheet"},
        {"<link rel=icon href=%s>", "icon"},
        {"<script src=%s></script>", "script"},
        {"<iframe src=%s></iframe>", "iframe"},
        {"<img src=ok.png srcset=\"%s 2x\">", "srcset 2x"},
        {"<video poster=%s></video>", "poster"},
        {"<audio src=%s></audio>", "audio"},
        {"<object data=%s></object>", "object"},
        {"<input type=image src=%s>", "input image"},
        {"<div style=\"background:url(%s)\">", "style"},
        {"<meta http-equiv=refresh content=\"9;url=%s\">", "refresh"},
    };
    std::string home;
    std::map<std::string, std::string> brokenLabels;
    // The srcset element needs a src that works, otherwise its own image would add a broken link
    // that the table does not expect.
    server.setRoute("/ok.png", typed("image/png", "png"));
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        const std::string good = "good" + std::to_string(k);
        const std::string bad = "bad" + std::to_string(k);
        for (const std::string& target : {good, bad}) {
            std::string element = kinds[k][0];
            element.replace(element.find("%s"), 2, target);
            home += element + "\n";
        }
        // Only the good target gets a route. The bad one is left unserved, which is what breaks
        // it: for the first kind good0 is served and bad0 is not.
        server.setRoute("/" + good, typed("application/octet-stream", "x"));
        brokenLabels[url("/" + bad)] = kinds[k][1];
    }
    // A stylesheet of the site is read: its url()s and @import resolve
    // against it, and an imported one is read too.
    server.setRoute("/css/site.css",
                    typed("text/css", "@import 'more.css'; h1 { background: url(../h1.png) }"
                                      " h2 { background: url(gone.png) }"));
    // The charset parameter must not hide that this is a stylesheet: p.png is named nowhere else,
    // so it is in the tree only if this file was read. It resolves against /css/more.css, giving
    // /css/p.png.
    server.setRoute("/css/more.css", typed("text/css; charset=utf-8", "p{background:url(p.png)}"));
    server.setRoute("/h1.png", typed("image/png", "png"));
    server.setRoute("/css/p.png", typed("image/png", "png"));
    home += "<link rel=stylesheet href=css/site.css>";
    brokenLabels[url("/css/gone.png")] = "css url";
    server.setRoute("/", htmlRoute(home));

    ASSERT_TRUE(runCheck(site, url("/"), options));
    std::map<std::string, std::string> found;
    std::vector<UrlNode*> broken;
    site.collectBrokenUrls(broken);
    for (const UrlNode* b : broken)
        found[std::string(b->urlText())] = std::string(b->label());
    EXPECT_EQ(found, brokenLabels);
    EXPECT_EQ(node("/css/more.css")->label(), "@import");
    EXPECT_EQ(node("/css/p.png")->status.load(), UrlStatus::Ok);
    EXPECT_EQ(node("/h1.png")->status.load(), UrlStatus::Ok);
    // The map above folds links with the same address into one entry, so the count is compared
    // too: eleven kinds and gone.png make 12.
    EXPECT_EQ(site.counts().broken, static_cast<int>(brokenLabels.size()));

    // Turned off, none of them is asked for.
    options.resources = false;
    // The server goes on counting over both checks, so only the difference belongs to the second
    // one. The page names ok.png twice, in the good and the bad srcset element, yet it is asked
    // for once.
    const int before = server.totalRequests();
    ASSERT_TRUE(runCheck(site, url("/"), options));
    EXPECT_EQ(server.totalRequests() - before, 2); // the home page and ok.png
}

// A frame is a page and is walked; a script that happens to be HTML is not,
// and a link that reaches the same address as a page walks it all the same.
TEST_F(PageResourcesCheck, FramesAreWalkedWhatIsOnlyLoadedIsNot) {
    // The alternate link comes before the anchor to /es/ on purpose: the address is first met as
    // something only loaded, and the later anchor must still get it walked. The page
    // only-from-es.html is linked from there alone, so its node proves the walk.
    server.setRoute("/", htmlRoute("<link rel=alternate href=/es/><iframe src=frame.html></iframe>"
                                   "<a href=/es/>es</a>"));
    server.setRoute("/frame.html", htmlRoute("<a href=in-frame.html>f</a>"));
    server.setRoute("/in-frame.html", htmlRoute("x"));
    server.setRoute("/es/", htmlRoute("<a href=only-from-es.html>o</a>"));
    server.setRoute("/es/only-from-es.html", htmlRoute("x"));
    ASSERT_TRUE(runCheck(site, url("/"), options));
    EXPECT_EQ(node("/in-frame.html")->status.load(), UrlStatus::Ok);
    ASSERT_TRUE(node("/es/only-from-es.html"));
    EXPECT_EQ(node("/es/only-from-es.html")->status.load(), UrlStatus::Ok);
}

// A page named by <link rel=next> before any anchor to it is read as a page
// once, not fetched as a resource and again as a page; nor is "p.html?"
// asked again for its own "#top".
TEST_F(PageResourcesCheck, EachPageIsAskedOnce) {
    server.setRoute("/",
                    htmlRoute("<link rel=next href=n.html><link rel=index href=i.html>"
                              "<a href=i.html>i</a><a href=n.html>n</a><a href=q.html?>q</a>"));
    server.setRoute("/n.html", htmlRoute("<a href=deep.html>d</a>"));
    server.setRoute("/i.html", htmlRoute("index"));
    server.setRoute("/q.html", htmlRoute("<a href=#top>top</a>"));
    server.setRoute("/deep.html", htmlRoute("x"));
    ASSERT_TRUE(runCheck(site, url("/"), options));
    for (const char* path : {"/n.html", "/i.html", "/q.html"})
        EXPECT_EQ(server.requests(path), 1) << path;
    // Only n.html links here, so this node shows that the single request for n.html was read as a
    // page and not just checked as a resource.
    ASSERT_TRUE(node("/deep.html"));
    EXPECT_EQ(node("/deep.html")->status.load(), UrlStatus::Ok);
}

TEST_F(PageResourcesCheck, FragmentsNameAPlaceInTheirPage) {
    options.fragments = true;
    server.setRoute("/", htmlRoute("<a href=p.html#intro>1</a><a href=p.html#old-name>2</a>"
                                   "<a href=p.html#caf%C3%A9>3</a><a href=p.html#missing>4</a>"
                                   "<a href=p.html#top>5</a><a href=p.html#>6</a>"
                                   "<a href=moved#here>7</a><a href=moved#gone>8</a>"
                                   "<a href=p.html#missing>9</a>"));
    // The three ways a place is named here: an id, the name of an anchor, and an id in raw UTF-8
    // bytes that the link writes as %C3%A9, so the fragment has to be decoded before it is
    // compared.
    server.setRoute("/p.html", htmlRoute("<h1 id=intro>I</h1><a name=old-name></a>"
                                         "<h2 id=\"caf\xC3\xA9\">C</h2>"));
    Route moved;
    moved.status = 301;
    moved.location = "/new.html";
    server.setRoute("/moved", moved);
    server.setRoute("/new.html", htmlRoute("<p id=here>h</p>"));
    ASSERT_TRUE(runCheck(site, url("/"), options));
    const struct {
        const char* path;
        UrlStatus status;
        // The whole error text, empty for a link that is fine. "#top" and the bare "#" are fine
        // though no element bears such a name. For /moved the place is looked for in /new.html,
        // where the redirect ends, and the code is that page's 200 even when the place is missing.
        const char* error;
    } cases[] = {
        {"/p.html#intro", UrlStatus::Ok, ""},
        {"/p.html#old-name", UrlStatus::Ok, ""},
        {"/p.html#caf%C3%A9", UrlStatus::Ok, ""},
        {"/p.html#missing", UrlStatus::Lost, "no anchor 'missing'"},
        {"/p.html#top", UrlStatus::Ok, ""},
        {"/p.html#", UrlStatus::Ok, ""},
        {"/moved#here", UrlStatus::Ok, ""},
        {"/moved#gone", UrlStatus::Lost, "no anchor 'gone'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const UrlNode* n = node(c.path);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->status.load(), c.status);
        EXPECT_EQ(n->httpCode(), "200");
        EXPECT_EQ(n->error(), c.error);
    }
    // Both links to the missing place are broken; the page is fetched once.
    EXPECT_EQ(site.counts().broken, 3);
    EXPECT_EQ(server.requests("/p.html"), 1);
    EXPECT_EQ(server.requests("/new.html"), 1);

    // Off by default: a fragment is not looked for.
    options.fragments = false;
    // The same routes and the same site are checked again, so the count of 0 also shows that the
    // three broken links of the first run are not carried over.
    ASSERT_TRUE(runCheck(site, url("/"), options));
    EXPECT_EQ(site.counts().broken, 0);
}

} // namespace
