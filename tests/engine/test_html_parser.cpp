/*
 * Feeds small and hostile pages to the HTML scanner and compares what comes out at three levels:
 * the scanned elements, the links walked from them, and the text decoding underneath. A page goes
 * into an HtmlParser through setHtml and is split by parse; the result is then read back as tags
 * with attributes and texts, or handed to walkLinks, which resolves addresses against the page and
 * gives candidate nodes to a callback. Small helpers turn both results into plain values, so a
 * table row can state its full expectation. The last test covers the step before scanning, where a
 * page's bytes become UTF-8.
 */
#include "engine/html_parser.h"
#include "engine/link_walk.h"

#include "engine/charset.h"

#include <chrono>

#include <gtest/gtest.h>

using namespace ypk;

namespace {

// One line per element: "T NAME|raw1|raw2" for a tag, "X text" for a text.
std::string describe(const HtmlParser& parser) {
    // Flattens the element list into one string, so a single comparison covers number, order and
    // content, and a failure prints the whole sequence. A document without elements gives "".
    std::string out;
    for (int i = 0; i < parser.count(); ++i) {
        const HtmlElement& e = parser.element(i);
        if (e.isTag) {
            out += "T " + e.tagName;
            // The raw form keeps the quotes, so `href="x"` and `href=x` stay distinguishable here.
            // An attribute with an empty raw still adds its "|": the comment `<!-->` comes out as
            // "T !--|".
            for (int k = 0; k < e.attributeCount(); ++k)
                out += "|" + e.attribute(k).raw;
        } else {
            out += "X " + e.text;
        }
        out += "\n";
    }
    return out;
}

// Takes a view and copies it with its length, so a NUL inside the page reaches the parser instead
// of cutting the page short.
std::string parseAndDescribe(std::string_view html) {
    HtmlParser parser;
    parser.setHtml(std::string(html));
    parser.parse();
    return describe(parser);
}

// A plain copy of what the tests look at in a UrlNode. It holds its own strings, so it stays valid
// after the node is gone.
struct Link {
    std::string address;
    std::string label;
    UrlStatus status;
    // Member-by-member equality lets whole vectors be compared: a wrong label, status, order or
    // count fails the row.
    bool operator==(const Link&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the same
// namespace as Link. Without it a failed comparison would show the raw bytes of the struct.
void PrintTo(const Link& link, std::ostream* os) {
    *os << "{" << link.address << ", \"" << link.label << "\", " << statusName(link.status) << "}";
}

std::vector<Link> walkPage(std::string_view html, const char* page = "http://h/dir/index.html") {
    HtmlParser parser;
    parser.setHtml(std::string(html));
    parser.parse();
    const UrlParts node(page);
    std::vector<Link> links;
    LinkWalkOptions options;
    // The walk pauses before elements, so even 1 ms would add minutes to the page of 100000 links
    // below.
    options.pause = std::chrono::milliseconds(0);
    // The callback owns the candidate, which is destroyed once the callback is done. That is why
    // address and label are copied into strings here.
    walkLinks(parser, node, options, [&links](std::unique_ptr<UrlNode> candidate) {
        links.push_back({std::string(candidate->urlText()), std::string(candidate->label()),
                         candidate->status.load()});
        // True asks for the next link; false would end the walk.
        return true;
    });
    return links;
}

// html is a std::string because one row holds a NUL, which a const char* would take for the end.
// want can stay a const char*, since the scanner turns that NUL into the three bytes of U+FFFD.
struct ScanCase {
    const char* name;
    std::string html;
    const char* want;
};

// Pins down how the scanner cuts a page, including text that merely looks like markup. In `if (a<b
// && c>d)` the "<" opens a tag B that runs to the ">", so "&&" and "c" become its attributes and
// "d)" is the next text. In `<a/href=x/>` the first slash separates name and attribute, while the
// last one belongs to the unquoted value "x/".
TEST(HtmlParser, ScansTagsAndTexts) {
    // Two rows are easy to misread. "! hi" loses its "!" but keeps the blank, so "X  hi" has one
    // blank from describe and one from the text. In `<!--  note --->` the body before "-->" is "
    // note -", and the extra dash is trimmed along with the blanks.
    const ScanCase cases[] = {
        {"empty", "", ""},
        {"blank lines", "  \r\n\t \n", ""},
        {"anchor", "<a href=\"x.html\" target=_blank>Go</a>",
         "T A|href=\"x.html\"|target=_blank\nX Go\nT /A\n"},
        {"doctype", "<!DOCTYPE html>", "T !DOCTYPE|html\n"},
        {"self closing", "<br/><a/href=x/>", "T BR\nT A|href=x/\n"},
        {"line break between attributes", "<a\nhref=x.html\r\n\ttitle=t>",
         "T A|href=x.html|title=t\n"},
        {"tab inside tag", "<a\thref=x.html>", "T A|href=x.html\n"},
        {"line break inside a quoted value dropped", "<a href=\"x\n.html\" t='a\nb'>",
         "T A|href=\"x.html\"|t='ab'\n"},
        {"lines joined without space", "ab\r\ncd", "X abcd\n"},
        {"bang and space not stored first", "! hi", "X  hi\n"},
        {"a comment ends at -->, as in a browser", "<!-- a > <a href=x> -->y<!-->z",
         "T !--|a > <a href=x>\nX y\nT !--|\nX z\n"},
        {"a comment that never closes runs to the end", "<!-- a <a href=x>", "T !--|a <a href=x\n"},
        {"comment body trimmed", "<!--  note --->", "T !--|note\n"},
        {"script comparison", "if (a<b && c>d)", "X if (a\nT B|&&|c\nX d)\n"},
        {"stray > ends text", "one>two", "X one\nX two\n"},
        {"nested < ignored", "<<<a>", "T A\n"},
        {"unterminated tag", "text<a href=\"x", "X text\nT A|href=\"x\n"},
        {"quoted value with spaces", "<img alt=\"a b\" src=p.gif>",
         "T IMG|alt=\"a b\"|src=p.gif\n"},
        {"spaces around equals", "<a href = \"x\" b =c>", "T A|href=\"x\"|b=c\n"},
        {"empty quoted value", "<a href=\"\" b=c>", "T A|href=\"\"|b=c\n"},
        {"a nul is a character", std::string("<a>x\0<b>", 8), "T A\nX x\xEF\xBF\xBD\nT B\n"},
        {"utf-8 passes through", "<p>caf\xC3\xA9</p>", "T P\nX caf\xC3\xA9\nT /P\n"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT lets the remaining rows run after a failure, and the trace above names the row
        // that failed.
        EXPECT_EQ(parseAndDescribe(c.html), c.want);
    }
}

TEST(HtmlParser, ParametersSplitIntoNameAndValue) {
    HtmlParser parser;
    // A doubled quote is not an escape. `title="a ""b"` closes after "a ", and the next quote
    // starts a new attribute although no blank stands between them. With HREF, flag and alt that
    // makes five.
    parser.setHtml("<A HREF='x y.html' title=\"a \"\"b\" flag alt=\"it's\">");
    parser.parse();
    ASSERT_EQ(parser.count(), 1);
    const HtmlElement& tag = parser.element(0);
    ASSERT_EQ(tag.attributeCount(), 5);
    EXPECT_EQ(tag.attribute(0).name, "HREF");
    // Single quotes enclose a value as double quotes do; inside double
    // quotes an apostrophe stays.
    EXPECT_EQ(tag.attribute(0).value, "x y.html");
    EXPECT_EQ(tag.attribute(4).value, "it's");
    EXPECT_EQ(tag.attribute(1).raw, "title=\"a \"");
    EXPECT_EQ(tag.attribute(1).value, "a ");
    EXPECT_EQ(tag.attribute(2).raw, "\"b\"");
    // A token without "=" is all name, quotes included. Its lower-case "b" also shows that
    // attribute names keep their case, whereas tag names are turned to upper case.
    EXPECT_EQ(tag.attribute(2).name, "\"b\"");
    EXPECT_EQ(tag.attribute(3).raw, "flag");
    // Index 5 is one past the last attribute and gives an empty one, so a caller may ask for an
    // attribute that is not there.
    EXPECT_EQ(tag.attribute(5).raw, "");
}

// The quick look at a tag's name agrees with the full analysis.
TEST(HtmlParser, TagNameAtAgreesWithTheElement) {
    HtmlParser parser;
    // Collects the shapes in which a name is hard to find: "=" straight after it, blanks, a tab or
    // a line break around it, no name at all, a comment, a "<" inside a tag, and a stray ">" at
    // the end.
    parser.setHtml("<a=b><  A href=x>< \tIMG\nsrc=y><  ><!-- c --><A<B>text<x=\"1 2\">>");
    parser.parse();
    // Keeps the loop from passing on an empty or nearly empty list. The exact count is left to the
    // scanning test.
    ASSERT_GT(parser.count(), 6);
    for (int i = 0; i < parser.count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parser.tagNameAt(i), parser.element(i).tagName);
        EXPECT_EQ(parser.isTagAt(i), parser.element(i).isTag);
    }
}

TEST(HtmlParser, SecondParseAppendsACopy) {
    HtmlParser parser;
    parser.setHtml("<a>b");
    parser.parse();
    // parse adds to the list instead of replacing it: the two elements of "<a>b" become four. A
    // caller that wants the page once must parse it once.
    parser.parse();
    EXPECT_EQ(parser.count(), 4);
}

// References decode as a browser shows them; in a label a control or a
// no-break space is a blank.
TEST(decodeEntities, AsABrowserShowsThem) {
    // Rows without a third value take the Text default; the last two set Attribute. Some results
    // need a trace. "&#x41laI" stops at the first character that is no hex digit, giving "A" and
    // then "laI". "&notit;" falls back to the known name "not" and leaves "it;". "&amp;lt;" gives
    // "&lt;", because decoded output is not decoded again. "&#150;" and "&#128;" are read as
    // windows-1252 bytes, a dash and the euro sign. Surrogates and numbers beyond U+10FFFF, even
    // ones too big for an int, become U+FFFD.
    const struct {
        const char* text;
        const char* want;
        ReferenceContext context = ReferenceContext::Text;
    } cases[] = {
        {"&amp;", "&"},
        {"a&nbsp;b", "a b"},
        {"a&#160;b", "a b"},
        {"&#65;", "A"},
        {"&#x41;", "A"},
        {"&#X41;", "A"},
        {"&#65 b", "A b"},
        {"&#x41laI", "AlaI"},
        {"&amp b", "& b"},
        {"&AMP;", "&"},
        {"&#8217;", "\xE2\x80\x99"},
        {"&rsquo;&rarr;&hellip;", "\xE2\x80\x99\xE2\x86\x92\xE2\x80\xA6"},
        {"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&amp;lt;", "&lt;"},
        {"x & y", "x & y"},
        {"&#10;", " "},
        {"&#0;", "\xEF\xBF\xBD"},
        {"&#xD800;&#x110000;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"&eacute;&#233;", "\xC3\xA9\xC3\xA9"},
        {"&#150;&#128;", "\xE2\x80\x93\xE2\x82\xAC"},
        {"&#999;", "\xCF\xA7"},
        {"&#-1;&#x;&#;", "&#-1;&#x;&#;"},
        {"&&amp;", "&&"},
        {"&quot;&lt;&gt;", "\"<>"},
        {"unterminated &amp", "unterminated &"},
        {"&unknown;", "&unknown;"},
        {"&notit;", "\xC2\xACit;"},
        {"&#38;lt;", "&lt;"},
        // In an address, a name without ";" before "=" or a letter stays.
        {"?a=1&notit=2&copy=3&amp=4&lt;", "?a=1&notit=2&copy=3&amp=4<",
         ReferenceContext::Attribute},
        {"a&#160;z&#10;", "a\xC2\xA0z\n", ReferenceContext::Attribute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeEntities(c.text, c.context), c.want);
    }
    // The HTML standard's table has this many names, with the forms with and without a closing ";"
    // counted separately. A lost or doubled entry would change the number.
    EXPECT_EQ(namedReferenceCount(), 2231u);
    EXPECT_EQ(namedReference("amp"), "&");
    // The lookup takes whole names, so "ampx" finds nothing although it begins with "amp". Cutting
    // "notit" down to "not" is therefore not something this function does for its caller.
    EXPECT_EQ(namedReference("ampx"), std::nullopt);
}

TEST(walkLinks, YieldsAnchorsAndImagesInDocumentOrder) {
    // Skipped links keep the address as written: "page.html?from=mailto" is not resolved, since
    // "mailto" anywhere in it is enough to skip it. A fragment stays on the page's own host
    // ("#top" on h) and is dropped on another ("#f" on o:81). In `<a x"y>z href=/t7>` the quote
    // follows no "=", so it opens no value; the tag ends at the first ">" and has no href.
    const struct {
        const char* name;
        const char* html;
        // An empty list means the walk must offer nothing. Repeated links are expected once per
        // occurrence, as the walk does not merge duplicates.
        std::vector<Link> want;
    } cases[] = {
        {"anchor with label",
         "<a href=\"x.html\"> Home   page </a>",
         {{"http://h/dir/x.html", "Home page", UrlStatus::NotChecked}}},
        {"label stops at first tag",
         "<a href=\"x.html\">Hello <b>World</b></a>",
         {{"http://h/dir/x.html", "Hello", UrlStatus::NotChecked}}},
        {"empty label before tag",
         "<a href=\"x.html\"><b>Home</b></a>",
         {{"http://h/dir/x.html", "", UrlStatus::NotChecked}}},
        {"entity in label",
         "<a href=\"x.html\">Terms &amp; Conditions</a>",
         {{"http://h/dir/x.html", "Terms & Conditions", UrlStatus::NotChecked}}},
        {"image inside anchor",
         "<a href=a.html><img src=i.gif></a>",
         {{"http://h/dir/a.html", "", UrlStatus::NotChecked},
          {"http://h/dir/i.gif", "", UrlStatus::NotChecked}}},
        {"single quotes enclose the value",
         "<A HREF='x.html'>x</A>",
         {{"http://h/dir/x.html", "x", UrlStatus::NotChecked}}},
        {"href anywhere among the attributes",
         "<a class=\"reference internal\" href=\"x.html\">x</a><img alt=i src=i.gif>",
         {{"http://h/dir/x.html", "x", UrlStatus::NotChecked},
          {"http://h/dir/i.gif", "", UrlStatus::NotChecked}}},
        {"no attributes", "<a>x</a><a >y</a><a name=top>z</a>", {}},
        {"spaced equals, as browsers read it",
         "<a href = \"x.html\">x</a>",
         {{"http://h/dir/x.html", "x", UrlStatus::NotChecked}}},
        {"line break in tag",
         "<a\nhref=x.html>x</a>",
         {{"http://h/dir/x.html", "x", UrlStatus::NotChecked}}},
        {"area of an image map, labelled by its alt text",
         "<map><area shape=rect alt=\"Map &amp; more\" href=m.html></map>",
         {{"http://h/dir/m.html", "Map & more", UrlStatus::NotChecked}}},
        {"base address of the page",
         "<head><base href=\"/docs/v2/\"></head><body><a href=x.html>x</a>"
         "<img src=\"../i.gif\"><a href=\"#top\">t</a></body>",
         {{"http://h/docs/v2/x.html", "x", UrlStatus::NotChecked},
          {"http://h/docs/i.gif", "", UrlStatus::NotChecked},
          {"http://h/docs/v2/#top", "t", UrlStatus::NotChecked}}},
        {"only the first base counts, and only in the head",
         "<base href=\"http://o/a/\"><base href=\"/b/\"><a href=x>x</a>",
         {{"http://o/a/x", "x", UrlStatus::NotChecked}}},
        {"a base in the body counts, as in browsers",
         "<body><a href=y>y</a><base href=\"/b/\"><a href=x>x</a>",
         {{"http://h/b/y", "y", UrlStatus::NotChecked},
          {"http://h/b/x", "x", UrlStatus::NotChecked}}},
        {"only the first base counts",
         "<base href=\"/b/\"><base href=\"/c/\"><a href=x>x</a>",
         {{"http://h/b/x", "x", UrlStatus::NotChecked}}},
        {"mailto",
         "<a href=\"mailto:someone\">Mail</a>",
         {{"mailto:someone", "Mail", UrlStatus::Skipped}}},
        {"javascript",
         "<a href=\"JavaScript:go()\">Go</a>",
         {{"JavaScript:go()", "Go", UrlStatus::Skipped}}},
        {"mailto anywhere",
         "<a href=\"page.html?from=mailto\">p</a>",
         {{"page.html?from=mailto", "p", UrlStatus::Skipped}}},
        {"image resolved against its page",
         "<img src=\"pic.gif\"><img src=\"img/pic.gif\">",
         {{"http://h/dir/pic.gif", "", UrlStatus::NotChecked},
          {"http://h/dir/img/pic.gif", "", UrlStatus::NotChecked}}},
        {"image on the host and elsewhere",
         "<img src=\"/pic.gif\"><img src=\"HTTP://x/p.gif\">",
         {{"http://h/pic.gif", "", UrlStatus::NotChecked},
          {"HTTP://x/p.gif", "", UrlStatus::NotChecked}}},
        {"the first of two sources counts, as in browsers",
         "<img src=a src=b><a href=x href=y>x</a>",
         {{"http://h/dir/a", "", UrlStatus::NotChecked},
          {"http://h/dir/x", "x", UrlStatus::NotChecked}}},
        {"other schemes are listed, never fetched",
         "<a href=\"tel:+1555\">t</a><a href=\"ftp://f/x\">f</a><a href=\"sms:1\">s</a>"
         "<img src=\"data:image/gif;base64,R0lG\"><img src=\"JAVASCRIPT:alert(1)//http\">",
         {{"tel:+1555", "t", UrlStatus::Skipped},
          {"ftp://f/x", "f", UrlStatus::Skipped},
          {"sms:1", "s", UrlStatus::Skipped},
          {"data:image/gif;base64,R0lG", "", UrlStatus::Skipped},
          {"JAVASCRIPT:alert(1)//http", "", UrlStatus::Skipped}}},
        {"blank image", "<img src=\" \">", {}},
        {"other tags ignored",
         "<link href=a.css><script src=s.js></script><iframe src=f.html>",
         {}},
        {"same link twice",
         "<a href=x>1</a><a href=x>2</a>",
         {{"http://h/dir/x", "1", UrlStatus::NotChecked},
          {"http://h/dir/x", "2", UrlStatus::NotChecked}}},
        {"label runs to the end",
         "<a href=x>tail",
         {{"http://h/dir/x", "tail", UrlStatus::NotChecked}}},
        {"a link without a scheme is relative, \"://\" or not, as in a browser",
         "<a href=\"://other/y\">y</a>",
         {{"http://h/dir/://other/y", "y", UrlStatus::NotChecked}}},
        {"character references in addresses",
         "<a href=\"p.php?a=1&amp;b=2\">q</a><a href=\"&#47;s.html\">s</a>",
         {{"http://h/dir/p.php?a=1&b=2", "q", UrlStatus::NotChecked},
          {"http://h/s.html", "s", UrlStatus::NotChecked}}},
        {"non-ascii label",
         "<a href=x>caf&eacute; caf\xC3\xA9</a>",
         {{"http://h/dir/x", "caf\xC3\xA9 caf\xC3\xA9", UrlStatus::NotChecked}}},
        // A quoted value runs to its closing quote, ">" or not.
        {"> in a quoted attribute before the address",
         "<a title=\"a > b\" href=\"/t1\">one</a><a onclick=\"if(a>b){}\" href=/t6>six</a>"
         "<a title='it>s' href=/t3>three</a>",
         {{"http://h/t1", "one", UrlStatus::NotChecked},
          {"http://h/t6", "six", UrlStatus::NotChecked},
          {"http://h/t3", "three", UrlStatus::NotChecked}}},
        {"> in the quoted address",
         "<a href=\"/t2?q=a>b\">two</a>",
         {{"http://h/t2?q=a%3Eb", "two", UrlStatus::NotChecked}}},
        {"a quote that is not a value's", "<a x\"y>z href=/t7>seven</a>", {}},
        {"an authority ends at ? or #, as browsers read it",
         "<a href=\"http://o?x/\">q</a><a href=\"http://o:81#f\">f</a>",
         {{"http://o/?x/", "q", UrlStatus::NotChecked},
          {"http://o:81/", "f", UrlStatus::NotChecked}}},
        {"an outside link's fragment holds no query",
         "<a href=\"http://o/x#f<a href=\">o</a>",
         {{"http://o/x", "o", UrlStatus::NotChecked}}},
        {"what a script, a style or a title holds is text",
         "<script>if (a<b) '<a href=s1>'</script><title><a href=s2></title><a href=s3>s</a>",
         {{"http://h/dir/s3", "s", UrlStatus::NotChecked}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walkPage(c.html), c.want);
    }
    // A NUL is a character, not the page's end.
    using namespace std::string_literals;
    // The "s" suffix makes a std::string of the literal's full length; as a const char* it would
    // end at the first NUL. The NUL between the anchors must not stop the walk, and the one in the
    // address becomes U+FFFD, percent-encoded as "%EF%BF%BD".
    const std::string nul = "<a href=/n1>a</a>\0<a href=\"/n\0\">b</a>"s;
    EXPECT_EQ(walkPage(nul),
              (std::vector<Link>{{"http://h/n1", "a", UrlStatus::NotChecked},
                                 {"http://h/n%EF%BF%BD", "b", UrlStatus::NotChecked}}));
}

TEST(walkLinks, SkippedLinkKeepsItsAddressUntrimmedWithProtocolHttp) {
    HtmlParser parser;
    parser.setHtml("<a href=\" mailto:a@b \">m</a>");
    parser.parse();
    const UrlParts page("http://h/");
    // Takes the node over from the callback, so it can be examined after the walk has returned.
    std::unique_ptr<UrlNode> got;
    LinkWalkOptions options;
    options.pause = std::chrono::milliseconds(0);
    walkLinks(parser, page, options, [&got](std::unique_ptr<UrlNode> c) {
        got = std::move(c);
        return true;
    });
    ASSERT_TRUE(got);
    // The scheme is recognised behind the leading blank, yet both blanks stay in the address that
    // is shown.
    EXPECT_EQ(got->urlText(), " mailto:a@b ");
    EXPECT_EQ(got->status.load(), UrlStatus::Skipped);
}

TEST(walkLinks, StopsWhenAskedAndWhenTheReceiverDeclines) {
    HtmlParser parser;
    parser.setHtml("<a href=1>1</a><a href=2>2</a><a href=3>3</a>");
    parser.parse();
    const UrlParts page("http://h/");

    int taken = 0;
    LinkWalkOptions options;
    options.pause = std::chrono::milliseconds(0);
    // The callback accepts the first link (1 < 2) and declines the second (2 < 2 is false). The
    // walk ends there, and the declined link still counts in the returned 2.
    EXPECT_EQ(walkLinks(parser, page, options,
                        [&taken](std::unique_ptr<UrlNode>) { return ++taken < 2; }),
              2);

    int checks = 0;
    // Answers false three times and true from the fourth call on. The callback below accepts
    // whatever it gets, so this alone ends the walk before the third link.
    options.shouldStop = [&checks] { return ++checks > 3; };
    taken = 0;
    // Elements 0 (a), 2 (/a skipped to) and 3 (a) are looked at before the stop.
    EXPECT_EQ(walkLinks(parser, page, options,
                        [&taken](std::unique_ptr<UrlNode>) { return ++taken, true; }),
              2);
}

TEST(walkLinks, PausesBeforeEachElement) {
    HtmlParser parser;
    parser.setHtml("<p>a</p><p>b</p>"); // 6 elements
    parser.parse();
    // The 60 ms expected below rest on this count: 6 elements of 10 ms each. With no anchors on
    // the page, no text is taken up as a label, so the walk stops at all six.
    ASSERT_EQ(parser.count(), 6);
    const UrlParts page("http://h/");
    LinkWalkOptions options;
    options.pause = std::chrono::milliseconds(10);
    const auto start = std::chrono::steady_clock::now();
    walkLinks(parser, page, options, [](std::unique_ptr<UrlNode>) { return true; });
    // Just a lower bound, since a sleep may last longer than asked but not shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

// Hostile pages end in a defined result in reasonable time.
TEST(HtmlParser, BadInputEndsInADefinedResult) {
    {
        // The end of the input has to close the tag, and the value must arrive in full, 5,242,880
        // bytes. The size also guards the speed: work that grows with the square of the length
        // would take more than 10^13 steps.
        SCOPED_TRACE("5 MB without >");
        std::string page = "<a href=";
        page.append(5 << 20, 'x');
        HtmlParser parser;
        parser.setHtml(std::move(page));
        parser.parse();
        ASSERT_EQ(parser.count(), 1);
        EXPECT_EQ(parser.element(0).tagName, "A");
        EXPECT_EQ(parser.element(0).attribute(0).value.size(), 5u << 20);
    }
    {
        SCOPED_TRACE("5 MB tag of tokens");
        std::string page = "<a";
        // Two units together read ` b="c b="c`. The first value runs to the quote of the second
        // unit, giving `b="c b="`, and the "c" left over is an attribute of its own. Two
        // attributes per pair of units make 1 << 20 in total, the same as the number of units.
        for (int i = 0; i < (1 << 20); ++i)
            page += " b=\"c";
        HtmlParser parser;
        parser.setHtml(std::move(page));
        parser.parse();
        ASSERT_EQ(parser.count(), 1);
        // Each quoted value runs to the next quote, so the units pair up.
        EXPECT_EQ(parser.element(0).attributeCount(), 1 << 20);
    }
    {
        SCOPED_TRACE("100000 nested <");
        // A run of "<" yields no elements of its own, as "<<<a>" above yields one tag. The depth
        // must not cost stack or time, and the link after the run is still found.
        const std::string page = std::string(100000, '<') + "a href=x>y";
        EXPECT_EQ(walkPage(page),
                  (std::vector<Link>{{"http://h/dir/x", "y", UrlStatus::NotChecked}}));
    }
    {
        SCOPED_TRACE("64 KB attribute");
        const std::string page = "<a href=\"" + std::string(64 << 10, 'a') + "\">z</a>";
        // Too long for an address: broken at once, shown as written.
        const std::vector<Link> links = walkPage(page);
        // Must be an ASSERT, because links[0] is read next.
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0].address, std::string(64 << 10, 'a'));
        EXPECT_EQ(links[0].label, "z");
        // Lost, not Skipped: the link counts as broken, and the walk itself decides that, before
        // anything is fetched.
        EXPECT_EQ(links[0].status, UrlStatus::Lost);
    }
    {
        SCOPED_TRACE("5 MB of references");
        // A text's references are already decoded in the element, so 5 MB of "&amp;" come back as
        // 1 MB of "&". Decoding has to go through the text in one pass; closing the gap after each
        // of the million references would move the rest of the text every time.
        std::string page;
        for (int i = 0; i < (1 << 20); ++i)
            page += "&amp;";
        HtmlParser parser;
        parser.setHtml(std::move(page));
        parser.parse();
        ASSERT_EQ(parser.count(), 1);
        EXPECT_EQ(parser.element(0).text, std::string(1 << 20, '&'));
    }
    {
        SCOPED_TRACE("only a NUL");
        // A lone NUL is neither an empty page nor blank text: it gives one text element holding
        // U+FFFD.
        EXPECT_EQ(parseAndDescribe(std::string(1, '\0')), "X \xEF\xBF\xBD\n");
    }
    {
        SCOPED_TRACE("100000 links");
        std::string page;
        for (int i = 0; i < 100000; ++i)
            page += "<a href=p" + std::to_string(i) + ".html>p</a>";
        const std::vector<Link> links = walkPage(page);
        ASSERT_EQ(links.size(), 100000u);
        // Together with the count, the last address shows that the links up to the end of the page
        // were given out in order.
        EXPECT_EQ(links.back().address, "http://h/dir/p99999.html");
    }
}

} // namespace

// Labels leave the reader as UTF-8 whatever the page was written in.
TEST(pageAsUtf8, DecodesWhatThePageDeclaresOrSniffs) {
    // The rows show which source wins. A byte order mark beats the header and is removed; an
    // unknown charset name is ignored and the bytes are sniffed. The byte E9 is read as "é" when
    // nothing is declared, but becomes U+FFFD when the header says UTF-8. A meta declaration stays
    // in the text unchanged, so the converted page still names its old charset. body is a
    // std::string because the UTF-16 row contains NULs, hence its explicit length of 6.
    const struct {
        const char* name;
        std::string body;
        const char* contentType;
        std::string want;
    } cases[] = {
        {"utf-8 kept", "caf\xC3\xA9", "text/html", "caf\xC3\xA9"},
        {"undeclared latin-1", "caf\xE9", "text/html", "caf\xC3\xA9"},
        {"header's charset", "caf\xE9", "text/html; charset=ISO-8859-1", "caf\xC3\xA9"},
        {"meta charset", "<meta charset=\"iso-8859-1\">caf\xE9", "text/html",
         "<meta charset=\"iso-8859-1\">caf\xC3\xA9"},
        {"meta http-equiv",
         "<meta http-equiv=Content-Type content=\"text/html; charset=windows-1252\">\x93q\x94",
         "text/html",
         "<meta http-equiv=Content-Type content=\"text/html; charset=windows-1252\">"
         "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"declared utf-8 with a stray byte", "a\xE9z", "text/html; charset=utf-8",
         "a\xEF\xBF\xBDz"},
        {"other charsets through their decoder", "\xE0\xE1", "text/html; charset=koi8-r",
         "\xD0\xAE\xD0\x90"},
        {"unknown charset, sniffed", "caf\xE9", "text/html; charset=x-nonsense", "caf\xC3\xA9"},
        {"byte order mark", "\xEF\xBB\xBFok", "text/html; charset=iso-8859-1", "ok"},
        {"utf-16 with its mark", std::string("\xFF\xFEo\0k\0", 6), "text/html", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pageAsUtf8(c.body, c.contentType), c.want);
        // Holds for each row whatever the input was, as later steps work on UTF-8.
        EXPECT_TRUE(isUtf8(pageAsUtf8(c.body, c.contentType)));
    }
    // C0 AF would be "/" spread over two bytes, and ED A0 80 is U+D800. Both have a proper lead
    // byte and continuation bytes, so a check of the bit patterns alone would let them through.
    EXPECT_FALSE(isUtf8("\xC0\xAF"));     // overlong
    EXPECT_FALSE(isUtf8("\xED\xA0\x80")); // a surrogate
    // An invalid byte is replaced, not dropped, and the text around it stays.
    EXPECT_EQ(validUtf8("ok\xFF"), "ok\xEF\xBF\xBD");
}
