/*
 * Checks the address and tree layer in rising order: splitting, joining and resolving addresses,
 * then single nodes, whole trees, and the address index and text table. Most address tests run a
 * table of named cases through one function, so a new rule is usually one new row. The tree tests
 * build nodes by hand, set their statuses directly and use no network. Where a faster walk is
 * tested, a slow and obvious walk in this document gives the expected answer. The id tests share
 * one counter with the rest of the process, so they reset it before they count.
 */
#include "engine/url_node.h"
#include "engine/url_row.h"
#include "engine/url_reader.h"
#include "engine/url_tree.h"

#include <algorithm>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "engine/http_client.h"

using namespace ypk;

namespace {

// One address and the nine fields it must split into. The rows are filled by position, so the
// order of the members here must match the order in every row; an empty text means the field must
// come out empty.
struct SplitCase {
    const char* name;
    const char* text;
    const char* protocol;
    const char* host;
    const char* port;
    const char* path;
    const char* document;
    // Keeps the character that started the query: "?x=1" for "p.html?x=1", and "=b/c" for "a=b/c".
    const char* params;
    // Holds the text after "#" without the "#", unlike the query, which keeps its first character.
    // A fragment alone ("#top") is not put here but stays in the document.
    const char* bookmark;
    const char* user;
    const char* password;
};

TEST(UrlPartsSplit, FieldsFollowTheSplittingRules) {
    const SplitCase cases[] = {
        {"full address", "http://h:81/d/p.html?x=1#t", "http", "h", "81", "/d/", "p.html", "?x=1",
         "t", "", ""},
        {"host only", "http://h", "http", "h", "", "/", "", "", "", "", ""},
        {"relative path", "sub/p.html", "", "", "", "sub/", "p.html", "", "", "", ""},
        {"fragment alone stays in document", "#top", "", "", "", "", "#top", "", "", "", ""},
        {"climbing", "../x.html", "", "", "", "../", "x.html", "", "", "", ""},
        {"equals starts the query", "a=b/c", "", "", "", "", "a", "=b/c", "", "", ""},
        {"relative query fragment", "p.html?a=1#f", "", "", "", "", "p.html", "?a=1", "f", "", ""},
        {"fragment in document", "http://h/a/p.html#sec", "http", "h", "", "/a/", "p.html", "",
         "sec", "", ""},
        {"backslashes", "http://h\\a\\b.html", "http", "h", "", "/a/", "b.html", "", "", "", ""},
        {"user and password", "http://u:pw@h:8/x", "http", "h", "8", "/", "x", "", "", "u", "pw"},
        {"user without password", "http://u@h/x", "http", "h", "", "/", "x", "", "", "u", ""},
        {"empty user drops password", "http://:pw@h/x", "http", "h", "", "/", "x", "", "", "", ""},
        {"slash after query start", "http://h/a?b=c/d", "http", "h", "", "/", "a", "?b=c/d", "", "",
         ""},
        {"empty scheme", "://x/y", "", "x", "", "/", "y", "", "", "", ""},
        {"mail link", "mailto:someone@h", "", "", "", "", "mailto:someone@h", "", "", "", ""},
        {"empty", "", "", "", "", "", "", "", "", "", ""},
    };
    for (const SplitCase& c : cases) {
        // Without the name in the trace, a failure of one of the nine checks below would not say
        // which row it came from.
        SCOPED_TRACE(c.name);
        const UrlParts uri(c.text);
        EXPECT_EQ(uri.protocol, c.protocol);
        EXPECT_EQ(uri.host, c.host);
        EXPECT_EQ(uri.port, c.port);
        EXPECT_EQ(uri.path, c.path);
        EXPECT_EQ(uri.document, c.document);
        EXPECT_EQ(uri.params, c.params);
        EXPECT_EQ(uri.bookmark, c.bookmark);
        EXPECT_EQ(uri.userName, c.user);
        EXPECT_EQ(uri.password, c.password);
    }
}

// The joined text is an address to ask a server for, so the user, the password and the fragment
// are left out, while a port is kept even when it is the usual 80.
TEST(UrlPartsJoin, JoinsWithoutUserAndBookmarkAndKeepsPort) {
    // A bare host has the path "/" after splitting, which is where the slash at the end comes
    // from.
    EXPECT_EQ(UrlParts("http://h").join(), "http://h/");
    EXPECT_EQ(UrlParts("http://u:p@h:80/d/p.html?x=1#t").join(), "http://h:80/d/p.html?x=1");

    std::string why;
    EXPECT_FALSE(UrlParts("://x/y").join(&why));
    EXPECT_EQ(why, "Protocol field is empty");
    EXPECT_FALSE(UrlParts("http:///y").join(&why));
    EXPECT_EQ(why, "Host field is empty");
}

// Splitting again on the same object must not leave a host or a user of the earlier address
// behind, or a relative link would seem to point at that old site.
TEST(UrlPartsSplit, SettingAgainClearsOldFields) {
    UrlParts uri("http://u:p@h:81/d/p.html?x=1#t");
    uri.split("p.html");
    EXPECT_EQ(uri.protocol, "");
    EXPECT_EQ(uri.host, "");
    EXPECT_EQ(uri.port, "");
    EXPECT_EQ(uri.userName, "");
    EXPECT_EQ(uri.bookmark, "");
    EXPECT_EQ(uri.document, "p.html");
}

// A link, the page it stands on and the expected result. Three tests share it with different
// meanings: want is a whole address for resolveLink and canonicalizeUrl but only a path for
// resolveParentPath, and canonicalizeUrl uses no base at all.
struct ResolveCase {
    const char* name;
    const char* base;
    const char* link;
    const char* want;
};

TEST(resolveLink, ResolvesLinksOnTheBasePage) {
    const ResolveCase cases[] = {
        {"document", "http://h/dir/index.html", "page2.html", "http://h/dir/page2.html"},
        {"absolute path", "http://h/dir/index.html", "/abs.html", "http://h/abs.html"},
        {"dot slash", "http://h/dir/index.html", "./", "http://h/dir/"},
        {"dot slash sub", "http://h/dir/index.html", "./sub/p.html", "http://h/dir/sub/p.html"},
        {"sub", "http://h/dir/index.html", "sub/p.html", "http://h/dir/sub/p.html"},
        {"own fragment", "http://h/dir/index.html", "#top", "http://h/dir/index.html#top"},
        {"fragment kept", "http://h/dir/index.html", "page.html#s", "http://h/dir/page.html#s"},
        {"query keeps the document", "http://h/dir/index.html", "?page=2",
         "http://h/dir/index.html?page=2"},
        {"folder with fragment", "http://h/dir/index.html", "sub/#top", "http://h/dir/sub/#top"},
        {"parent folder with fragment", "http://h/dir/index.html", "../#x", "http://h/#x"},
        {"deep folder with fragment", "http://h/a/b/c/index.html",
         "../../sec-1/topic-9/art-44/#sec-2", "http://h/a/sec-1/topic-9/art-44/#sec-2"},
        {"dot segments inside", "http://h/dir/index.html", "s/../x.html", "http://h/dir/x.html"},
        {"two dot segments inside", "http://h/dir/index.html", "a/b/../../x.html",
         "http://h/dir/x.html"},
        {"protocol-relative", "http://h/dir/index.html", "//cdn.example/a.png",
         "http://cdn.example/a.png"},
        {"protocol-relative same host", "https://h/dir/index.html", "//h/a b.png",
         "https://h/a%20b.png"},
        {"backslash", "http://h/dir/index.html", "dir2\\p.html", "http://h/dir/dir2/p.html"},
        {"space escaped", "http://h/dir/index.html", "a b.html", "http://h/dir/a%20b.html"},
        {"other host as written", "http://h/dir/index.html", "http://other/a b.html",
         "http://other/a b.html"},
        {"host case counts", "http://h/dir/index.html", "http://H/x.html", "http://H/x.html"},
        {"user info dropped", "http://h/dir/index.html", "http://user:pw@h/x.html",
         "http://h/x.html"},
        {"base port taken", "http://h:8080/d/", "/x", "http://h:8080/x"},
        {"no scheme, a relative path as in browsers", "http://h/dir/index.html", "://x/y",
         "http://h/dir/://x/y"},
        {"climb one", "http://h/a/b/c.html", "../up.html", "http://h/a/up.html"},
        {"climb above root", "http://h/a/c.html", "../../up.html", "http://h/up.html"},
        {"dot segments of same host", "http://h/a/", "http://h/x/../y/./z.html",
         "http://h/y/z.html"},
        {"other scheme passes", "http://h/a/", "ftp://h/f.txt", "ftp://h/f.txt"},
        {"blank link", "http://h/a/", " \t", ""},
        {"non-ascii escaped", "http://h/", "caf\xC3\xA9.html", "http://h/caf%C3%A9.html"},
        // As browsers resolve them against the page's own address.
        {"fragment keeps the query", "http://h/view.html?id=3", "#comments",
         "http://h/view.html?id=3#comments"},
        {"query alone replaces the query", "http://h/view.html?id=3", "?id=4",
         "http://h/view.html?id=4"},
        {"equals sign in the document", "http://h/a=b.html", "#top", "http://h/a=b.html#top"},
        {"equals sign in a folder", "http://h/eq=1/p.html", "x.html", "http://h/eq=1/x.html"},
        {"empty query on the page", "http://h/eq=1/p.html?", "x.html", "http://h/eq=1/x.html"},
        {"fragment after a query", "http://h/d/", "b.html?v=1#missing",
         "http://h/d/b.html?v=1#missing"},
        {"question mark after the fragment", "http://h/d/", "b.html#x?y", "http://h/d/b.html#x?y"},
        {"home without a path", "http://h", "x.html", "http://h/x.html"},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const UrlParts base(c.base);
        EXPECT_EQ(resolveLink(base, c.link), c.want);
    }
}

// The limit applies to the result, not to the link as written. A space becomes the three
// characters "%20", so the 1400 spaces between "x" and "y" in the last check alone grow to 4200.
TEST(resolveLink, FailsWithAnEmptyAddressWhenTheCanonicalFormIsTooLong) {
    const UrlParts base("http://h/dir/index.html");
    const std::string fits =
        "/" + std::string(MaxCanonicalUrl - std::string("http://h/").size(), 'a');
    EXPECT_EQ(resolveLink(base, fits).size(), MaxCanonicalUrl);
    EXPECT_EQ(resolveLink(base, fits + "a"), "");
    EXPECT_EQ(resolveLink(base, std::string(10000, 'x')), "");
    // Escaping can push a short link over the limit.
    EXPECT_EQ(resolveLink(base, std::string(1400, ' ') + "x" + std::string(1400, ' ') + "y"), "");
}

// Whatever stands before the first "../" is dropped, and the climb still starts from the base:
// "s/../x/" on "/a/b/" gives "/a/x/". resolveLink differs, as "s/../x.html" on "/dir/" stays in
// "/dir/", so one cannot stand in for the other.
TEST(resolveParentPath, ClimbsFromTheBasePath) {
    const ResolveCase cases[] = {
        {"one level", "http://h/a/b/", "../x/", "/a/x/"},
        {"two levels", "http://h/a/", "../../x/", "/x/"},
        {"prefix dropped", "http://h/a/b/", "s/../x/", "/a/x/"},
        {"nothing left", "http://h/a/b/", "../", "/a/"},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveParentPath(UrlParts(c.base), c.link), c.want);
    }

    // A thousand climbs from a path three folders deep: the climb must stop at the root, and not
    // run past the start of the path, both here and through resolveLink.
    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "../";
    EXPECT_EQ(resolveParentPath(UrlParts("http://h/a/b/c/"), deep + "x.html"), "/x.html");
    const UrlParts base("http://h/a/b/c.html");
    EXPECT_EQ(resolveLink(base, deep + "x.html"), "http://h/x.html");
}

// Dot segments are removed in the path only, so "?p=../x" is left alone. A "%" is not escaped
// again, or "a%20b" would turn into "a%2520b" and name another page.
TEST(canonicalizeUrl, DropsDotSegmentsAndEscapesUnsafeCharacters) {
    const ResolveCase cases[] = {
        {"dot", "", "http://h/a/./b", "http://h/a/b"},
        {"dot dot", "", "http://h/a/b/../c", "http://h/a/c"},
        {"trailing dot dot", "", "http://h/a/b/..", "http://h/a/"},
        {"above root", "", "http://h/../../x", "http://h/x"},
        {"query untouched", "", "http://h/a/?p=../x", "http://h/a/?p=../x"},
        {"fragment kept", "", "http://h/a#b c", "http://h/a#b%20c"},
        {"percent kept", "", "http://h/a%20b", "http://h/a%20b"},
        {"unsafe set", "", "http://h/<\"{|}^`>", "http://h/%3C%22%7B%7C%7D%5E%60%3E"},
        {"control", "", "http://h/a\x01", "http://h/a%01"},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonicalizeUrl(c.link), c.want);
    }
    // Text without a scheme gives no result at all, which a caller can tell apart from an address.
    EXPECT_FALSE(canonicalizeUrl("no scheme"));
}

TEST(UrlNode, StartsUnplaced) {
    const UrlNode node("http://h/d/p.html");
    EXPECT_EQ(node.urlText(), "http://h/d/p.html");
    EXPECT_EQ(node.status.load(), UrlStatus::NotChecked);
    EXPECT_EQ(node.parent, nullptr);
    EXPECT_EQ(node.childCount(), 0);
    EXPECT_EQ(node.httpCode(), "");

    const UrlNode empty("");
    EXPECT_EQ(empty.urlText(), "");
}

// Null children are ignored rather than stored, and an index outside the list, -1 or 3 for three
// children, gives null instead of reading past the end.
TEST(UrlNode, ChildrenListAndTakingUncheckedChildren) {
    UrlNode page("http://h/");
    page.addChild(nullptr);
    EXPECT_EQ(page.childCount(), 0);
    for (const char* address : {"http://h/a", "http://h/b", "http://h/c"})
        page.addChild(std::make_unique<UrlNode>(address));
    // Marks "a" as done, so that the first child to be taken below must be "b" and not simply the
    // first in the list.
    page.childAt(0)->status.store(UrlStatus::Ok);
    EXPECT_EQ(page.childAt(-1), nullptr);
    EXPECT_EQ(page.childAt(3), nullptr);

    // Taking a child also sets it to Checking. That change is what makes the next call go on to
    // "c" and the one after it find nothing.
    UrlNode* taken = page.takeUncheckedChild();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->urlText(), "http://h/b");
    EXPECT_EQ(taken->status.load(), UrlStatus::Checking);
    EXPECT_EQ(page.takeUncheckedChild()->urlText(), "http://h/c");
    EXPECT_EQ(page.takeUncheckedChild(), nullptr);
}

// Gives each field a value of its own, so a row that mixed up two of them, such as the level 2 and
// the id 12, would fail.
TEST(UrlNode, ItsRowHoldsWhatTheTreeShows) {
    UrlNode node("http://host/a.html");
    node.id = 12;
    node.setLabel("A");
    node.status.store(UrlStatus::TimedOut);
    // The fetch result is changed through a function handed to the node, while the id, level and
    // status are set on the node directly.
    node.updateResult([](FetchResult& result) {
        result.httpCode = "200";
        result.size = 99;
        result.contentType = "text/html";
    });
    node.level = 2;
    const UrlRow data = urlRow(node);
    EXPECT_EQ(data.urlText, "http://host/a.html");
    EXPECT_EQ(data.statusName, "Timesout");
    EXPECT_EQ(data.linkLabel, "A");
    EXPECT_EQ(data.httpCode, "200");
    EXPECT_EQ(data.level, 2);
    EXPECT_EQ(data.size, 99);
    EXPECT_EQ(data.id, 12);
    EXPECT_EQ(data.contentType, "text/html");
}

TEST(StatusNames, TextsOfTheStatusTable) {
    const char* const want[] = {"Not Check", "Checking", "OK",        "LOST",
                                "SKIP",      "Timesout", "Unverified"};
    // The names are looked up by number, so the order of the table is part of what is checked: 5
    // must give "Timesout". Numbers just outside it, 7 and -1, give an empty name.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(statusName(i), want[i]);
    EXPECT_EQ(statusName(7), "");
    EXPECT_EQ(statusName(-1), "");
}

// Every node holds a share of one token in its result: the shares left
// after the root is freed tell how many nodes live on.
TEST(UrlNode, FreeingTheRootFreesEveryNodeOnceAndLeavesWaiters) {
    // The set itself stays empty and is not looked at; only its share count matters. This variable
    // holds one share, which is the "1 +" in both counts below.
    const auto token = std::make_shared<const std::unordered_set<std::string>>();
    auto holding = [&token](std::unique_ptr<UrlNode> node) {
        node->updateResult([&token](FetchResult& result) { result.anchors = token; });
        return node;
    };
    // A waiter from another tree, which the freed one must leave alone.
    auto elsewhere = holding(std::make_unique<UrlNode>("http://h/other"));
    {
        // The inner block ends the life of the root, so the count after it shows what was freed
        // with the tree.
        auto root = holding(std::make_unique<UrlNode>("http://h/"));
        std::vector<UrlNode*> level1;
        for (int i = 0; i < 3; ++i) {
            auto child = holding(std::make_unique<UrlNode>("http://h/a"));
            level1.push_back(child.get());
            root->addChild(std::move(child));
        }
        for (UrlNode* page : level1) {
            for (int i = 0; i < 3; ++i)
                page->addChild(holding(std::make_unique<UrlNode>("http://h/b")));
        }
        // Waiters point across the tree; they must not be freed twice.
        level1[0]->addWaiter(level1[1]->childAt(0));
        level1[0]->addWaiter(level1[2]);
        // Together with the line above this makes two nodes wait for each other. Freeing that
        // followed waiters as it follows children would go round this circle or free a node twice.
        level1[2]->addWaiter(level1[0]);
        level1[1]->addWaiter(elsewhere.get());
        EXPECT_EQ(level1[0]->waiters().size(), 2u);
        // The root, its 3 children and their 9 children are 13 nodes; the waiter from the other
        // tree is the fourteenth.
        EXPECT_EQ(token.use_count(), 1 + 14);
    }
    EXPECT_EQ(token.use_count(), 1 + 1) << "the 13 nodes of the tree are freed, the waiter is not";
    EXPECT_EQ(elsewhere->urlText(), "http://h/other");
}

// The counter is shared by the process, so without the first reset the numbers would depend on
// which tests ran before.
TEST(nextUrlId, NumbersFromOneAfterAReset) {
    resetUrlIds();
    EXPECT_EQ(nextUrlId(), 1);
    EXPECT_EQ(nextUrlId(), 2);
    EXPECT_EQ(nextUrlId(), 3);
    resetUrlIds();
    EXPECT_EQ(nextUrlId(), 1);
}

TEST(nextUrlId, ManyThreadsGetDistinctNumbersWithoutGaps) {
    resetUrlIds();
    constexpr int threads = 8;
    constexpr int perThread = 5000;
    // Made at its full size before a thread starts, so each worker appends to its own list and
    // none needs a lock.
    std::vector<std::vector<std::int32_t>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&got, t] {
            for (int i = 0; i < perThread; ++i)
                got[t].push_back(nextUrlId());
        });
    }
    for (auto& w : workers)
        w.join();
    std::vector<std::int32_t> all;
    for (const auto& g : got)
        all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
    // In sorted order, a number given out twice or left out would shift the rest, so comparing
    // each place i with i + 1 finds both.
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], static_cast<std::int32_t>(i + 1));
}

} // namespace

namespace {

// A child of parent with the next id, as a page's reader adds it.
ypk::UrlNode* addChildTo(ypk::UrlNode& parent, int id) {
    auto child = std::make_unique<ypk::UrlNode>("http://h/" + std::to_string(id));
    child->id = id;
    // Set by hand, because walks that climb, such as the order test below, need the way back to
    // the root.
    child->parent = &parent;
    // Taken before the move, since child is empty afterwards. The parent owns the node, so the
    // returned pointer is good only as long as the tree lives.
    ypk::UrlNode* raw = child.get();
    parent.addChild(std::move(child));
    return raw;
}

} // namespace

// The first match of duplicates is the first in pre-order, whenever it was
// taken up: a skipped anchor deep in an early branch comes before an image
// fetched earlier in a later branch.
TEST(PrecedesInTree, PreOrderByPathFromTheRoot) {
    // The tree is home(1) with a(2) and c(3), image(4) under c, and anchor(9) under sub(5) under
    // a. Ids decide only between siblings: anchor comes before image although 9 is greater than 4,
    // because their branches part at a and c, and 2 comes before 3.
    ypk::UrlNode home("http://h/");
    home.id = 1;
    ypk::UrlNode* a = addChildTo(home, 2);
    ypk::UrlNode* c = addChildTo(home, 3);
    ypk::UrlNode* image = addChildTo(*c, 4); // fetched early
    ypk::UrlNode* sub = addChildTo(*a, 5);
    ypk::UrlNode* anchor = addChildTo(*sub, 9); // found late, earlier in the tree
    // Shares no root with the others, so it has no place in their order and the answer must be
    // false.
    ypk::UrlNode other("http://o/");
    const struct {
        const char* name;
        const ypk::UrlNode* a;
        const ypk::UrlNode* b;
        bool want;
    } cases[] = {
        {"ancestor first", &home, anchor, true}, {"descendant after", anchor, a, false},
        {"earlier branch", anchor, image, true}, {"later branch", image, anchor, false},
        {"siblings by id", a, c, true},          {"same node", c, c, false},
        {"other tree", anchor, &other, false},   {"null", nullptr, a, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(ypk::precedesInTree(k.a, k.b), k.want);
    }
}

// A chain of pages 100,000 levels deep: freeing, counting, looking for the
// next node and listing broken ones all work without deep recursion.
TEST(UrlTree, WalksOfAHundredThousandLevels) {
    constexpr int depth = 100000;
    auto home = std::make_unique<ypk::UrlNode>("http://h/");
    home->id = 1;
    home->status.store(ypk::UrlStatus::Ok);
    ypk::UrlNode* last = home.get();
    for (int level = 2; level <= depth; ++level) {
        ypk::UrlNode* child = addChildTo(*last, level);
        // Only the deepest page is left unchecked, so the search for the next node has to go down
        // the whole chain to find it.
        child->status.store(level == depth ? ypk::UrlStatus::NotChecked : ypk::UrlStatus::Ok);
        last = child;
    }
    // A sibling of the deepest page. It brings the total to 100,001; of these 99,999 are good, one
    // is broken and one is not yet checked.
    ypk::UrlNode* broken = addChildTo(*last->parent, depth + 1);
    broken->status.store(ypk::UrlStatus::Lost);

    const ypk::TreeCounts counts = ypk::countTree(home.get());
    EXPECT_EQ(counts.total, depth + 1);
    EXPECT_EQ(counts.good, depth - 1);
    EXPECT_EQ(counts.broken, 1);
    std::vector<ypk::UrlNode*> list;
    ypk::collectBrokenNodes(home.get(), list);
    EXPECT_EQ(list, std::vector<ypk::UrlNode*>{broken});
    EXPECT_EQ(ypk::takeNextUnchecked(home.get()), last);
    EXPECT_EQ(last->status.load(), ypk::UrlStatus::Checking);
    EXPECT_EQ(ypk::takeNextUnchecked(home.get()), nullptr);
    // Freeing one level inside the other would use a stack frame or more for each of the 100,000
    // levels. The plain pointers last and broken are dead after this.
    home.reset(); // frees every level
}

namespace {

// The walk without any of its shortcuts: a node's own first "Not Check"
// child, else the same asked of its children in order.
ypk::UrlNode* plainWalk(ypk::UrlNode* node) {
    // A page that has not been taken up yet offers nothing below it, so the walk does not go into
    // it.
    if (node->status.load() == ypk::UrlStatus::NotChecked)
        return nullptr;
    // Looks at all direct children before going down into the first of them, which is why this
    // takes two loops. One loop would take a grandchild ahead of a later child and change the
    // order.
    for (int i = 0; i < node->childCount(); ++i) {
        if (node->childAt(i)->status.load() == ypk::UrlStatus::NotChecked)
            return node->childAt(i);
    }
    for (int i = 0; i < node->childCount(); ++i) {
        if (ypk::UrlNode* found = plainWalk(node->childAt(i)))
            return found;
    }
    return nullptr;
}

} // namespace

// The dispatch walk with its cursor, its clean subtrees and exhausted ones
// takes the same nodes in the same order as the plain walk, while pages
// gain children anywhere in the tree, end their fetch, and a taken node is
// set back now and then.
TEST(UrlTree, ShortcutsTakeWhatThePlainWalkTakes) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        // The seed fixes the whole run of random choices, so a failure named by its seed and step
        // can be repeated.
        std::srand(seed);
        auto home = std::make_unique<ypk::UrlNode>("http://h/");
        home->id = 1;
        home->status.store(ypk::UrlStatus::Ok);
        // Marks the page as one that may still gain links. The walk under test must not write off
        // a subtree with such a page in it, even when nothing there can be taken at the moment.
        home->fetching.store(true);
        std::vector<ypk::UrlNode*> fetching{home.get()};
        int nextId = 2;
        // Kept through all the steps of one seed, so that a position remembered before the tree
        // changed is put to the test after it.
        ypk::WalkCursor cursor;
        for (int step = 0; step < 400; ++step) {
            // Some fetching pages add links; some end their fetch. Every
            // other seed grows mostly chains: the newest page links on.
            const bool chains = seed % 2 == 0;
            for (int k = std::rand() % 4; k > 0 && !fetching.empty(); --k) {
                // In the seeds with chains, three times out of four the newest fetching page gets
                // the link, which makes deep trees; otherwise links are spread at random and the
                // tree grows wide.
                ypk::UrlNode* page = chains && std::rand() % 4 != 0
                                         ? fetching.back()
                                         : fetching[std::rand() % fetching.size()];
                addChildTo(*page, nextId++);
            }
            if (!fetching.empty() && std::rand() % 3 == 0) {
                const std::size_t i = std::rand() % fetching.size();
                fetching[i]->fetching.store(false);
                fetching.erase(fetching.begin() + static_cast<std::ptrdiff_t>(i));
            }
            // Must run before the call below: this walk only looks, while takeNextUnchecked marks
            // the node it takes, and a plain walk after it would find the next one.
            ypk::UrlNode* want = plainWalk(home.get());
            ypk::UrlNode* got = ypk::takeNextUnchecked(home.get(), &cursor);
            ASSERT_EQ(got, want) << "step " << step;
            if (!got)
                continue;
            if (std::rand() % 10 == 0) {
                // No slot for it: taken up again later.
                got->status.store(ypk::UrlStatus::NotChecked);
                // The walk may have noted that nothing is left below this parent. Setting the
                // status back does not undo such a note, so the parent has to be marked for the
                // node to be found again.
                got->parent->markWalkDirty();
                continue;
            }
            // A page of the site is fetched and gains links; others end.
            const bool page = std::rand() % (seed % 2 == 0 ? 2 : 3) == 0;
            got->status.store(page ? ypk::UrlStatus::Checking : ypk::UrlStatus::Ok);
            if (page) {
                // Together with the list entry below this lets the page gain children in later
                // steps; both are undone together when its fetch ends.
                got->fetching.store(true);
                fetching.push_back(got);
            }
        }
        cursor.clear();
    }
}

namespace {

std::vector<ypk::UrlNode*> nodesOf(const ypk::AddressIndex& index, std::string_view address) {
    std::vector<ypk::UrlNode*> found;
    index.forEachOf(address, [&found](ypk::UrlNode* node) { found.push_back(node); });
    // Sorted by pointer, so that the tests compare which nodes were found and do not depend on the
    // order in which the index visits them.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

// The index finds every node added under its exact address, through growth
// and clearing; a node added twice is listed once.
TEST(AddressIndex, FindsEveryNodeOfAnAddressExactly) {
    std::vector<std::unique_ptr<ypk::UrlNode>> nodes;
    ypk::AddressIndex index;
    EXPECT_FALSE(index.contains("http://h/"));
    // Three nodes of each of 2,000 addresses (far past the first table).
    for (int copy = 0; copy < 3; ++copy) {
        for (int i = 0; i < 2000; ++i) {
            nodes.push_back(std::make_unique<ypk::UrlNode>("http://h/p" + std::to_string(i)));
            index.add(nodes.back().get());
        }
    }
    index.add(nodes[5].get()); // again
    for (int i = 0; i < 2000; i += 7) {
        // The nodes were made in three rounds of 2000, so the copies of address i stand at i, 2000
        // + i and 4000 + i: for i = 7 at 7, 2007 and 4007.
        std::vector<ypk::UrlNode*> want{nodes[i].get(), nodes[2000 + i].get(),
                                        nodes[4000 + i].get()};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(nodesOf(index, "http://h/p" + std::to_string(i)), want) << i;
    }
    // Exact text: no letter case folding, no prefix matches.
    EXPECT_FALSE(index.contains("http://h/P1"));
    EXPECT_FALSE(index.contains("http://h/p"));
    EXPECT_FALSE(index.contains("http://h/p10000"));
    index.clear();
    EXPECT_FALSE(index.contains("http://h/p1"));
    // Clearing the index leaves the nodes alive. Only this one is put back, so its two copies at
    // 2001 and 4001 must not turn up again.
    index.add(nodes[1].get());
    EXPECT_EQ(nodesOf(index, "http://h/p1"), std::vector<ypk::UrlNode*>{nodes[1].get()});
}

// The text table hands out one packed text for each distinct text, intact
// through its growth and for a text longer than its blocks, to threads
// interning the same texts at once.
TEST(TextTable, KeepsEachTextOnceAndWhole) {
    TextTable table;
    // Six special texts come first: the empty one, two that differ only in letter case, two
    // addresses of which one begins the other, and one of 100,000 characters. The numbered
    // addresses therefore start at place 6.
    std::vector<std::string> texts{"",          "a",           "A",
                                   "http://h/", "http://h/#x", std::string(100000, 'x')};
    for (int i = 0; i < 5000; ++i)
        texts.push_back("http://h/p" + std::to_string(i) + ".html");
    std::vector<std::vector<const char*>> got(4, std::vector<const char*>(texts.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts 997 texts further on than the one before it, so different threads
            // are the first to add different texts while the table is growing.
            for (std::size_t i = 0; i < texts.size(); ++i)
                got[t][i] = table.intern(texts[(i + t * 997) % texts.size()]);
            // Turns each list back so that place i belongs to text i again. Thread 1 put text 997
            // in its place 0; turning the list right by 997 moves it to place 997.
            std::rotate(got[t].rbegin(),
                        got[t].rbegin() + static_cast<std::ptrdiff_t>((t * 997) % texts.size()),
                        got[t].rend());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<const char*> distinct;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(packedText(got[0][i]), texts[i]) << i;
        for (std::size_t t = 1; t < got.size(); ++t)
            EXPECT_EQ(got[t][i], got[0][i]) << t << " " << i;
        distinct.insert(got[0][i]);
    }
    // As many pointers as texts: no two texts were given the same storage, not even "a" and "A".
    EXPECT_EQ(distinct.size(), texts.size());
    // Asking again once the threads are done still gives the first pointer; page 42 stands after
    // the six special texts.
    EXPECT_EQ(table.intern("http://h/p42.html"), got[0][6 + 42]);
}

namespace {

// The home page as typed: a scheme where none is named, "/" after a bare
// host; refused, with a reason, where it cannot be a web address.
TEST(HomePageAddress, TypedTexts) {
    // Only the scheme and host are put in lower case, since the path may depend on letter case:
    // "/Path" stays. Ports must be numbers in range, so 0, 99999 and "8o" are refused. "bücher" in
    // UTF-8 passes, but the lone byte E9 after "caf" is not valid UTF-8 and is refused.
    const struct {
        const char* typed;
        const char* want; // empty: refused
    } cases[] = {
        {"example.com", "http://example.com/"},
        {"  example.com/a b ", "http://example.com/a b"},
        {"127.0.0.1:8701", "http://127.0.0.1:8701/"},
        // One site, one address: the scheme and host in lower case.
        {"HTTPS://Example.com", "https://example.com/"},
        {"HTTP://WWW.Example.COM/Path", "http://www.example.com/Path"},
        {"http://user@HOST:80/x", "http://user@host:80/x"},
        {"http://user@host:80/x?y#z", "http://user@host:80/x?y#z"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"bücher.example", "http://bücher.example/"},
        {"not a url", ""},
        {"ftp://example.com/", ""},
        {"mailto:x@y", ""},
        {"http://", ""},
        {"http://:80/", ""},
        {"http://host:0/", ""},
        {"http://host:99999/", ""},
        {"http://host:8o/", ""},
        {"http://[::1/", ""},
        {"http://a<b>/", ""},
        {"http://h/a\r\nb", ""},
        {"http://h/a\tb", ""},
        {"http://h/caf\xE9", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const Result<std::string> address = homePageAddress(c.typed);
        if (*c.want) {
            // On an unexpected refusal the reason takes the place of the address, so the failure
            // message shows why it was refused.
            EXPECT_EQ(address ? *address : "(refused: " + address.error() + ")", c.want);
        } else {
            // The address in the message is read only if the check fails, that is, when there is
            // one to read.
            EXPECT_FALSE(address) << *address;
            EXPECT_FALSE(address.error().empty());
        }
    }
}

} // namespace

namespace {

// Every outcome of a fetch and the status it gives its node.
TEST(StatusFor, EachOutcome) {
    using Kind = FetchOutcome::Kind;
    // The code counts only for an answer that came in whole: 200 is Ok when answered, but TimedOut
    // or Lost with the other kinds. Among answers 302 passes while 301 is Lost, and so is 204. A
    // stopped fetch gives no status at all, whatever its code.
    const struct {
        Kind kind;
        long code;
        std::optional<UrlStatus> want;
    } cases[] = {
        {Kind::Answered, 200, UrlStatus::Ok},       {Kind::Answered, 302, UrlStatus::Ok},
        {Kind::Answered, 301, UrlStatus::Lost},     {Kind::Answered, 404, UrlStatus::Lost},
        {Kind::Answered, 500, UrlStatus::Lost},     {Kind::Answered, 204, UrlStatus::Lost},
        {Kind::NoAnswer, 0, UrlStatus::Lost},       {Kind::TimedOut, 0, UrlStatus::TimedOut},
        {Kind::TimedOut, 200, UrlStatus::TimedOut}, {Kind::BadLength, 200, UrlStatus::Lost},
        {Kind::Unreadable, 200, UrlStatus::Lost},   {Kind::Stopped, 0, std::nullopt},
        {Kind::Stopped, 200, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.code);
        EXPECT_EQ(statusFor({c.kind, c.code, {}}), c.want);
    }
}

} // namespace

// A redirect chain as a result keeps it, hop by hop; going from https to
// http anywhere on the way is told.
TEST(redirectHops, ReadTheChainAndSeeHttpsLeft) {
    EXPECT_TRUE(redirectHops("").empty());
    // One hop on each line, the code, a space and the address it leads to; an empty chain has no
    // hops.
    const std::vector<RedirectHop> hops =
        redirectHops("301 https://h/a/\n302 http://h/b\n307 https://h/c");
    ASSERT_EQ(hops.size(), 3u);
    EXPECT_EQ(hops[0].code, 301);
    EXPECT_EQ(hops[1].to, "http://h/b");
    EXPECT_EQ(hops[2].code, 307);
    const struct {
        const char* from;
        const char* chain;
        bool leaves;
    } cases[] = {
        {"https://h/", "301 https://h/a/\n302 http://h/b\n307 https://h/c", true},
        {"http://h/", "301 https://h/", false},
        {"HTTPS://h/", "301 HTTP://h/", true},
        {"https://h/", "301 https://h/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leavesHttps(c.from, redirectHops(c.chain)), c.leaves) << c.from << " " << c.chain;
}
