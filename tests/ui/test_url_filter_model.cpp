#include "ui/url_match_model.h"
#include "ui/broken_address_model.h"

#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include "ui/url_tree_model.h"

using namespace ypk;

namespace {

// A finished check's rows, made without a server:
//   home (OK)
//     a.html "Alpha" (OK, 2000 bytes, 200)
//       b.html "Beta" (LOST, 404)
//     gone.html "Gone" (LOST, 404)
//     mailto:x@y "Mail" (SKIP)
//     slow.html "Slow" (Timesout)
//     wait.html "Wait" (Not Check)
//     busy.html "Busy" (Checking)
class FilterModelTest : public testing::Test {
protected:
    void SetUp() override {
        auto made = node("http://s/", "Home Page", UrlStatus::Ok, "200", 500, 1);
        home = made.get();
        tree = std::move(made);
        rows.tree.queueAdd(nullptr, home);
        a = add(home, node("http://s/a.html", "Alpha", UrlStatus::Ok, "200", 2000, 2));
        for (auto& [address, label, status, code] :
             std::vector<std::tuple<const char*, const char*, UrlStatus, const char*>>{
                 {"http://s/gone.html", "Gone", UrlStatus::Lost, "404"},
                 {"mailto:x@y", "Mail", UrlStatus::Skipped, ""},
                 {"http://s/slow.html", "Slow", UrlStatus::TimedOut, ""},
                 {"http://s/wait.html", "Wait", UrlStatus::NotChecked, ""},
                 {"http://s/busy.html", "Busy", UrlStatus::Checking, ""},
                 {"http://s/wall.html", "Wall", UrlStatus::Unverified, "403"}})
            add(home, node(address, label, status, code, 0, 2));
        b = add(a, node("http://s/b.html", "Beta", UrlStatus::Lost, "404", 0, 3));
        (void)rows.tree.flush();
    }
    std::unique_ptr<UrlNode> node(const char* address, const char* label, UrlStatus status,
                                  const char* code, std::int64_t size, int level) {
        auto made = std::make_unique<UrlNode>(address);
        made->setLabel(label);
        made->status.store(status);
        made->updateResult([&](FetchResult& result) {
            result.httpCode = code;
            result.size = size;
        });
        made->level = level;
        made->id = ++ids;
        return made;
    }
    // Adds child below page, as a check does, and queues its row.
    UrlNode* add(UrlNode* page, std::unique_ptr<UrlNode> child) {
        UrlNode* added = child.get();
        added->parent = page;
        rows.tree.queueAdd(page, added);
        page->addChild(std::move(child));
        return added;
    }
    int ids = 0;
    std::unique_ptr<UrlNode> tree; // outlives the models, which read it
    struct Models {
        UrlTreeModel tree{RunMode::Normal};
        UrlMatchModel matches{&tree};
    } rows;
    // The labels of the listed matches, in their order.
    std::vector<std::string> matched() const {
        std::vector<std::string> labels;
        for (int r = 0; r < rows.matches.rowCount(); ++r)
            labels.push_back(rows.matches.index(r, 1).data().toString().toStdString());
        return labels;
    }
    UrlNode* home = nullptr;
    UrlNode* a = nullptr;
    UrlNode* b = nullptr;
};

// The filter bar's matches: one flat list in the order found, whatever the
// depth of a row; each row says its page.
TEST_F(FilterModelTest, MatchesAreOneListInTheOrderFound) {
    add(a, node("http://s/%C3%BCber.html", "Über uns", UrlStatus::Ok, "200", 0, 3));
    a->updateResult([](FetchResult& result) { result.redirects = "301 http://s/a/"; });
    UrlNode* slow = home->childAt(3);
    ASSERT_EQ(slow->label(), "Slow");
    slow->mixedContent = true;
    UrlNode* gone = home->childAt(1);
    ASSERT_EQ(gone->label(), "Gone");
    gone->updateResult([](FetchResult& result) { result.error = "soft 404: the page says \"x\""; });
    b->fromSitemap = true;
    (void)rows.tree.flush();
    QAbstractItemModelTester tester(&rows.matches,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    const struct {
        StatusFilter status;
        const char* text;
        std::vector<std::string> labels;
    } cases[] = {
        {StatusFilter::Broken, "", {"Gone", "Beta"}},
        {StatusFilter::TimedOut, "", {"Slow"}},
        {StatusFilter::Skipped, "", {"Mail"}},
        {StatusFilter::Pending, "", {"Wait", "Busy"}},
        {StatusFilter::Unverified, "", {"Wall"}},
        {StatusFilter::SoftNotFound, "", {"Gone"}},
        {StatusFilter::Sitemap, "", {"Beta"}},
        // Text in the label or the address, without letter case.
        {StatusFilter::All, "beta", {"Beta"}},
        {StatusFilter::All, "GONE.HTML", {"Gone"}},
        {StatusFilter::All, "über", {"Über uns"}},
        {StatusFilter::All,
         ".HTML",
         {"Alpha", "Gone", "Slow", "Wait", "Busy", "Wall", "Beta", "Über uns"}},
        {StatusFilter::Broken, "gone", {"Gone"}},
        {StatusFilter::Skipped, "beta", {}},
        {StatusFilter::All, "nowhere", {}},
        // Nothing filtered: the view shows the tree itself, the list is empty.
        {StatusFilter::All, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(static_cast<int>(c.status)));
        rows.matches.setFilter(c.status, c.text);
        EXPECT_EQ(matched(), c.labels);
        EXPECT_EQ(rows.matches.showsEverything(),
                  c.status == StatusFilter::All && std::string(c.text).empty());
    }
    rows.matches.setFilter(StatusFilter::Broken, "");
    const QModelIndex beta = rows.matches.index(1, 0);
    EXPECT_EQ(beta.data().toString(), "http://s/b.html");
    EXPECT_EQ(beta.data(Qt::ToolTipRole).toString(),
              "Listed by the site's sitemap\nOn page: http://s/a.html");
    EXPECT_EQ(rows.matches.data(beta, UrlTreeModel::StatusRole).toInt(),
              static_cast<int>(UrlStatus::Lost));
}

// During a check the list follows: a row that turns broken joins it in its
// place, one mended leaves it, a new broken row is added.
TEST_F(FilterModelTest, MatchesFollowTheCheck) {
    QAbstractItemModelTester tester(&rows.matches,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    rows.matches.setFilter(StatusFilter::Broken, "");
    ASSERT_EQ(matched(), (std::vector<std::string>{"Gone", "Beta"}));
    a->status.store(UrlStatus::Lost);
    b->status.store(UrlStatus::Ok);
    UrlNode* late = add(b, node("http://s/late.html", "Late", UrlStatus::Lost, "404", 0, 4));
    (void)rows.tree.flush();
    rows.matches.follow({a, b, late, a});
    EXPECT_EQ(matched(), (std::vector<std::string>{"Alpha", "Gone", "Late"}));
}

// The broken links by address: one row per address that ended broken,
// timed out or unverified, however many pages link it and by whichever
// #fragment, in the order first met; rows that break later join the list,
// one mended makes it anew.
TEST_F(FilterModelTest, BrokenAddressesAreOneRowEach) {
    BrokenAddressModel broken(&rows.tree);
    QAbstractItemModelTester tester(&broken,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    UrlNode* again =
        add(a, node("http://s/gone.html#part", "Gone again", UrlStatus::Lost, "404", 0, 3));
    (void)rows.tree.flush();
    broken.rebuild();
    const auto listed = [&broken] {
        std::vector<std::string> lines;
        for (int r = 0; r < broken.rowCount(); ++r) {
            std::string line;
            for (int c = 0; c < BrokenAddressModel::ColumnCount; ++c)
                line += (c ? "|" : "") + broken.index(r, c).data().toString().toStdString();
            lines.push_back(line);
        }
        return lines;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{
                            "http://s/gone.html|LOST|404||2|http://s/||",
                            "http://s/slow.html|Timesout|||1|http://s/||",
                            "http://s/wall.html|Unverified|403||1|http://s/||",
                            "http://s/b.html|LOST|404||1|http://s/a.html||",
                        }));
    EXPECT_EQ(broken.firstNodeAt(0)->label(), "Gone");
    EXPECT_NE(broken.index(0, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(), 0);

    // Links found broken later: a known address counts one more page, a new
    // one is a new row at the end.
    UrlNode* third = add(b, node("http://s/gone.html", "Gone 3", UrlStatus::Lost, "404", 0, 4));
    UrlNode* wait = home->childAt(4);
    ASSERT_EQ(wait->label(), "Wait");
    wait->status.store(UrlStatus::Lost);
    wait->updateResult([](FetchResult& result) { result.error = "Connection refused"; });
    (void)rows.tree.flush();
    broken.follow({third, wait, again});
    ASSERT_EQ(broken.rowCount(), 5);
    EXPECT_EQ(broken.index(0, BrokenAddressModel::PagesColumn).data().toInt(), 3);
    EXPECT_EQ(listed().back(), "http://s/wait.html|LOST||Connection refused|1|http://s/||");
    // A link mended (a check run again over the same rows) leaves the list.
    b->status.store(UrlStatus::Ok);
    broken.follow({b});
    // Made anew, the rows go by the order the links were found.
    EXPECT_EQ(broken.rowCount(), 4);
    EXPECT_EQ(broken.addressAt(2), "http://s/wait.html");
    EXPECT_EQ(broken.addressAt(3), "http://s/wall.html");
}

TEST_F(FilterModelTest, ColumnsSortByTheirValues) {
    QAbstractItemModelTester tester(&rows.tree,
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto childLabels = [this] {
        std::vector<std::string> labels;
        const QModelIndex top = rows.tree.index(0, 0);
        for (int r = 0; r < rows.tree.rowCount(top); ++r)
            labels.push_back(rows.tree.index(r, 1, top).data().toString().toStdString());
        return labels;
    };
    const QPersistentModelIndex gone = rows.tree.indexOf(home->childAt(1));
    const QPersistentModelIndex beta = rows.tree.indexOf(b);
    rows.tree.sort(UrlTreeModel::StatusColumn, Qt::AscendingOrder);
    // What needs a look first: broken, timed out, unverified, being read,
    // waiting, skipped, good.
    EXPECT_EQ(childLabels(),
              (std::vector<std::string>{"Gone", "Slow", "Wall", "Busy", "Wait", "Mail", "Alpha"}));
    EXPECT_EQ(gone.row(), 0) << "a row kept by the view follows the sort";
    EXPECT_EQ(beta.parent().siblingAtColumn(1).data(), "Alpha");

    // Sorted, rows that come or change go to their place.
    UrlNode* wait = home->childAt(4);
    ASSERT_EQ(wait->label(), "Wait");
    add(home, node("http://s/new.html", "New", UrlStatus::Lost, "404", 0, 2));
    wait->status.store(UrlStatus::Lost);
    rows.tree.queueUpdate(wait);
    (void)rows.tree.flush();
    EXPECT_EQ(childLabels(), (std::vector<std::string>{"Gone", "Wait", "New", "Slow", "Wall",
                                                       "Busy", "Mail", "Alpha"}));
    wait->status.store(UrlStatus::Ok);
    rows.tree.updateNode(wait);
    EXPECT_EQ(childLabels().back(), "Wait") << "good rows last, in the order found";

    rows.tree.sort(UrlTreeModel::SizeColumn, Qt::DescendingOrder);
    EXPECT_EQ(childLabels().front(), "Alpha");
    rows.tree.sort(UrlTreeModel::CodeColumn, Qt::AscendingOrder);
    EXPECT_EQ(childLabels()[0], "Alpha"); // 200, then 403, 404, then rows without a code
    EXPECT_EQ(childLabels()[1], "Wall");
    EXPECT_EQ(childLabels()[2], "Gone");
    rows.tree.sort(UrlTreeModel::NameColumn, Qt::DescendingOrder);
    EXPECT_EQ(childLabels(), (std::vector<std::string>{"Wall", "Wait", "Slow", "New", "Mail",
                                                       "Gone", "Busy", "Alpha"}));
    // The address column sorts by the order the links were found.
    rows.tree.sort(UrlTreeModel::UrlColumn, Qt::AscendingOrder);
    EXPECT_EQ(childLabels(), (std::vector<std::string>{"Alpha", "Gone", "Mail", "Slow", "Wait",
                                                       "Busy", "Wall", "New"}));
    EXPECT_EQ(gone.row(), 1);

    // The list of matches sorts the same way, and keeps so.
    QAbstractItemModelTester listTester(&rows.matches,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
    rows.matches.setFilter(StatusFilter::All, ".html");
    rows.matches.sort(UrlTreeModel::StatusColumn, Qt::AscendingOrder);
    EXPECT_EQ(matched(), (std::vector<std::string>{"Gone", "Beta", "New", "Slow", "Wall", "Busy",
                                                   "Alpha", "Wait"}));
    UrlNode* busy = home->childAt(5);
    busy->status.store(UrlStatus::TimedOut);
    rows.matches.follow({busy});
    EXPECT_EQ(matched()[3], "Slow");
    EXPECT_EQ(matched()[4], "Busy");
    EXPECT_EQ(rows.matches.rowOf(busy), 4);
    rows.matches.sort(UrlTreeModel::UrlColumn, Qt::DescendingOrder);
    EXPECT_EQ(matched().front(), "New");
    EXPECT_EQ(rows.matches.rowOf(busy), 3);
}

TEST_F(FilterModelTest, EveryStatusHasAnIconOfItsOwn) {
    std::vector<QImage> pictures;
    const QModelIndex top = rows.tree.index(0, 0);
    for (int r = 0; r < rows.tree.rowCount(top); ++r) {
        const QIcon icon =
            rows.tree.data(rows.tree.index(r, 0, top), Qt::DecorationRole).value<QIcon>();
        ASSERT_FALSE(icon.isNull());
        const QImage picture = icon.pixmap(16, 16).toImage();
        // Alpha, Gone, Mail, Slow, Wait, Busy, Wall: seven statuses, seven
        // pictures.
        for (const QImage& earlier : pictures)
            EXPECT_NE(picture, earlier) << "row " << r;
        pictures.push_back(picture);
    }
    EXPECT_EQ(pictures.size(), static_cast<std::size_t>(StatusCount));
    // A page read only up to a limit is fine, and marked so.
    a->page();
    a->updateResult([](FetchResult& result) { result.error = "page cut after 2 links"; });
    const QImage cut = rows.tree.data(rows.tree.indexOf(a), Qt::DecorationRole)
                           .value<QIcon>()
                           .pixmap(16, 16)
                           .toImage();
    for (const QImage& status : pictures)
        EXPECT_NE(cut, status);
    pictures.push_back(cut);
    // Fine rows worth a look: reached through redirects, loaded over http
    // by an https page; a broken row keeps its broken mark.
    const auto iconOf = [this](const UrlNode* node) {
        return rows.tree.data(rows.tree.indexOf(node), Qt::DecorationRole)
            .value<QIcon>()
            .pixmap(16, 16)
            .toImage();
    };
    UrlNode* redirected = add(home, node("http://s/old.html", "Old", UrlStatus::Ok, "200", 0, 2));
    redirected->updateResult([](FetchResult& result) { result.redirects = "301 http://s/new/"; });
    UrlNode* mixed = add(home, node("http://s/m.js", "Mixed", UrlStatus::Ok, "200", 0, 2));
    mixed->mixedContent = true;
    UrlNode* gone = home->childAt(1);
    gone->updateResult([](FetchResult& result) { result.redirects = "302 http://s/x/"; });
    // A broken row of its own kind: the site's not-found page, answered 200.
    UrlNode* soft = add(home, node("http://s/gone.html", "Soft", UrlStatus::Lost, "200", 0, 2));
    soft->updateResult([](FetchResult& result) { result.error = "soft 404: the page says \"x\""; });
    (void)rows.tree.flush();
    for (const UrlNode* marked : {redirected, mixed, soft}) {
        for (const QImage& other : pictures)
            EXPECT_NE(iconOf(marked), other) << marked->label();
        pictures.push_back(iconOf(marked));
    }
    EXPECT_EQ(iconOf(gone), pictures[1]) << "broken stays broken";
}

} // namespace
