#pragma once

// Runs website checks in tests and records what the observer and the log saw.

#include <chrono>
#include <string>
#include <vector>

#include "engine/site_check.h"

namespace ypk::test {

struct Notification {
    std::string url;
    UrlStatus status;
};

// Records every notification in order.
class RecordingObserver : public CheckObserver {
public:
    void notify(UrlNode* node) override {
        seen.push_back({std::string(node->urlText()), node->status.load()});
    }
    // Statuses reported for an address, in order.
    std::vector<UrlStatus> statusesOf(const std::string& url) const;
    std::vector<Notification> seen;
};

// Options for tests: no proxy, 50 ms tick, give-up after giveUp, no walk
// pause, no second look.
CheckOptions testOptions(std::chrono::milliseconds giveUp = std::chrono::seconds(10));

// Starts a check and lets events run until it completes by itself or the
// limit passes; true when it completed. Waits for every reader to end too.
bool runCheck(SiteCheck& site, const std::string& url, const CheckOptions& options,
              std::chrono::milliseconds limit = std::chrono::seconds(60));

// Lets events run for a while.
void runEventsFor(std::chrono::milliseconds time);

// Every node below and including root, in pre-order.
std::vector<UrlNode*> allNodes(UrlNode* root);

// The first node in pre-order with this address; null when none.
UrlNode* findNode(UrlNode* root, const std::string& url);

} // namespace ypk::test
