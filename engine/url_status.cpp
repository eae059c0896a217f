/*
 * Turns a status, typed or stored as a number, into its display text by indexing one table.
 */
#include "engine/url_status.h"

namespace ypk {

// In the order of UrlStatus's values.
const char* const statusNames[StatusCount] = {"Not Check", "Checking", "OK",        "LOST",
                                              "SKIP",      "Timesout", "Unverified"};

std::string statusName(UrlStatus status) {
    return statusNames[static_cast<int>(status)];
}

std::string statusName(int status) {
    if (status < 0 || status >= StatusCount)
        return {};
    return statusNames[status];
}

} // namespace ypk
