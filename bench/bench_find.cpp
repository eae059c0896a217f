// The window's Find and Show on a large tree: checks the site at URL in the
// window (offscreen), then types into Find letter by letter, clears it, and
// chooses every entry of Show, timing each step with the events it causes.
// Prints the rows, and the longest step with what it was.
//
//     bench_find URL [TEXT [PICTURE]]
//
// With PICTURE, the window with TEXT found is saved there (PNG).

#include <chrono>
#include <cstdio>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "ui/main_window.h"
#include "ui/url_tree_model.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_find URL [TEXT [PICTURE]]\n");
        return 2;
    }
    const QString text = argc > 2 ? argv[2] : "p19";
    QTemporaryDir dir;
    {
        QFile ini(dir.filePath("config.ini"));
        (void)ini.open(QIODevice::WriteOnly);
        ini.write("[Proxy]\nautoCheck=false\nuseproxy=false\n[check]\nconfirmDelay=0\n");
    }
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    ypk::MainWindow window(ypk::RunMode::Normal, nullptr, dir.filePath("config.ini").toStdString());
    window.resize(1000, 700);
    window.show();
    window.monitor()->historyPath = dir.filePath("history.sqlite").toStdString();
    window.findChild<QComboBox*>("URLs")->setEditText(argv[1]);
    window.checkAction->trigger();
    QElapsedTimer clock;
    clock.start();
    while (window.isChecking())
        QTest::qWait(20);
    QTest::qWait(300);
    const int rows = window.siteCheck()->counts().total;
    std::printf("checked %d rows in %.1f s\n", rows, clock.elapsed() / 1000.0);

    qint64 longest = 0;
    std::string longestStep;
    auto step = [&](const std::string& what, const auto& action) {
        QElapsedTimer timer;
        timer.start();
        action();
        QCoreApplication::processEvents();
        const qint64 ms = timer.elapsed();
        std::printf("%-28s %6lld ms\n", what.c_str(), static_cast<long long>(ms));
        std::fflush(stdout);
        if (ms > longest) {
            longest = ms;
            longestStep = what;
        }
    };
    auto* search = window.findChild<QLineEdit*>("searchBox");
    auto* show = window.findChild<QComboBox*>("statusFilter");
    search->setFocus();
    for (const QChar letter : text)
        step("type '" + QString(letter).toStdString() + "'",
             [&] { QTest::keyClick(search, letter.toLatin1()); });
    if (argc > 3) {
        QTest::qWait(100);
        window.grab().save(argv[3]);
    }
    for (int i = 0; i < text.size(); ++i)
        step("backspace", [&] { QTest::keyClick(search, Qt::Key_Backspace); });
    for (int i = 1; i < show->count(); ++i)
        step("show " + show->itemText(i).toStdString(), [&] { show->setCurrentIndex(i); });
    // The last entry lists the broken links by address.
    step("by address: type 'p1'", [&] { QTest::keyClicks(search, "p1"); });
    step("by address: sort by pages", [&] {
        window.brokenView()->sortByColumn(ypk::BrokenAddressModel::PagesColumn,
                                          Qt::DescendingOrder);
    });
    step("by address: clear", [&] { search->clear(); });
    step("show All", [&] { show->setCurrentIndex(0); });
    step("sort by status", [&] {
        window.treeView()->sortByColumn(ypk::UrlTreeModel::StatusColumn, Qt::AscendingOrder);
    });
    step("sort by code", [&] {
        window.treeView()->sortByColumn(ypk::UrlTreeModel::CodeColumn, Qt::DescendingOrder);
    });
    step("type 'p' sorted", [&] { QTest::keyClick(search, 'p'); });
    step("type '1' sorted", [&] { QTest::keyClick(search, '1'); });
    step("sort matches by name", [&] {
        window.treeView()->sortByColumn(ypk::UrlTreeModel::NameColumn, Qt::AscendingOrder);
    });
    step("clear sorted", [&] { search->clear(); });
    step("order found", [&] {
        window.treeView()->sortByColumn(ypk::UrlTreeModel::UrlColumn, Qt::AscendingOrder);
    });
    std::printf("rows %d, longest step %lld ms (%s)\n", rows, static_cast<long long>(longest),
                longestStep.c_str());
    return 0;
}
