/*
 * Runs a SiteCheck to its end from a test and looks up what it left behind. runCheck starts the
 * check with options such as testOptions makes, then spins a local Qt event loop until completion
 * or the time limit ends it. Afterwards allNodes flattens the node tree, findNode searches that
 * list, and statusesOf filters what the observer recorded.
 */
#include "tests/support/check_runner.h"

#include <QEventLoop>
#include <QTimer>

namespace ypk::test {

std::vector<UrlStatus> RecordingObserver::statusesOf(const std::string& url) const {
    std::vector<UrlStatus> out;
    for (const Notification& n : seen) {
        if (n.url == url)
            out.push_back(n.status);
    }
    return out;
}

CheckOptions testOptions(std::chrono::milliseconds giveUp) {
    CheckOptions options;
    options.proxyAccess = ProxyAccess::Direct;
    options.tickInterval = std::chrono::milliseconds(50);
    options.giveUpAfter = giveUp;
    options.walkPause = std::chrono::milliseconds(0);
    // The second look at failures is a test of its own.
    options.confirmDelay = std::chrono::milliseconds(0);
    // robots.txt and the made-up address of the soft-404 look are requests
    // of their own, asked for in their own tests.
    options.obeyRobots = false;
    options.lookForSoftNotFound = false;
    return options;
}

void runEventsFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runCheck(SiteCheck& site, const std::string& url, const CheckOptions& options,
              std::chrono::milliseconds limit) {
    bool completed = false;
    QEventLoop loop;
    site.onComplete = [&completed, &loop](SiteCheck*) {
        completed = true;
        loop.quit();
    };
    // With the loop as its context, a timer still pending after an early completion is dropped
    // when the loop is destroyed.
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    site.start(url, options);
    loop.exec();
    // The handler holds references to locals of this call, while site outlives it, so it comes off
    // before they go.
    site.onComplete = nullptr;
    site.waitForReaders();
    return completed;
}

std::vector<UrlNode*> allNodes(UrlNode* root) {
    std::vector<UrlNode*> out;
    if (!root)
        return out;
    out.push_back(root);
    for (int i = 0; i < root->childCount(); ++i) {
        // A root with children A and B, where A has a child A1, gives root, A, A1, B.
        const std::vector<UrlNode*> below = allNodes(root->childAt(i));
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

UrlNode* findNode(UrlNode* root, const std::string& url) {
    for (UrlNode* node : allNodes(root)) {
        if (node->urlText() == url)
            return node;
    }
    return nullptr;
}

} // namespace ypk::test
