#pragma once

// The counts of a check: its links by status and its distinct addresses.
// The check, its report and every summary read the same record.

#include <cstdint>

namespace ypk {

// How the nodes of a tree stand.
struct TreeCounts {
    std::int32_t total = 0;
    std::int32_t good = 0;    // "OK"
    std::int32_t broken = 0;  // "LOST"
    std::int32_t skipped = 0; // "SKIP"
    // No answer in time, and answers that would not tell: neither is fine,
    // and neither is a broken link.
    std::int32_t timedOut = 0;   // "Timesout"
    std::int32_t unverified = 0; // "Unverified"
    // Distinct addresses (without fragment) among all nodes and the broken ones.
    std::int32_t urls = 0;
    std::int32_t brokenUrls = 0;
    // Distinct addresses with a result (not waiting or being read).
    std::int32_t checkedUrls = 0;
};

} // namespace ypk
