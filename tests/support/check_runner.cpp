#include "tests/support/check_runner.h"

#include <QEventLoop>
#include <QTimer>

namespace ypk::test {

std::vector<int> RecordingObserver::StatusesOf(const std::string& url) const {
    std::vector<int> out;
    for (const Notification& n : seen) {
        if (n.url == url)
            out.push_back(n.status);
    }
    return out;
}

void UseTestTimings(TLxWebSite& site, std::chrono::milliseconds giveUp) {
    site.TickInterval = std::chrono::milliseconds(50);
    site.GiveUpAfter = giveUp;
    site.WalkPause = std::chrono::milliseconds(0);
}

void RunEventsFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

bool RunCheck(TLxWebSite& site, const std::string& url, std::chrono::milliseconds limit) {
    bool completed = false;
    QEventLoop loop;
    site.OnComplete = [&completed, &loop](TLxWebSite*) {
        completed = true;
        loop.quit();
    };
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    site.Start(url);
    loop.exec();
    site.OnComplete = nullptr;
    site.WaitForReaders();
    return completed;
}

std::vector<TLxUrl*> AllNodes(TLxUrl* root) {
    std::vector<TLxUrl*> out;
    if (!root)
        return out;
    out.push_back(root);
    for (int i = 0; i < root->ChildCount(); ++i) {
        const std::vector<TLxUrl*> below = AllNodes(root->ChildAt(i));
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

TLxUrl* FindNode(TLxUrl* root, const std::string& url) {
    for (TLxUrl* node : AllNodes(root)) {
        if (node->UrlText() == url)
            return node;
    }
    return nullptr;
}

} // namespace ypk::test
