#include "engine/url_row.h"

#include "engine/url_node.h"

namespace ypk {

UrlRow urlRow(const UrlNode& node) {
    UrlRow row;
    row.urlText = node.urlText();
    row.linkLabel = node.label();
    row.statusName = statusName(node.status.load());
    row.level = node.level;
    row.id = node.id;
    const FetchResult shown = node.result();
    row.httpCode = shown.httpCode;
    row.size = shown.size;
    row.contentType = shown.contentType;
    row.error = shown.error;
    return row;
}

std::string resultDetail(const UrlRow& row) {
    if (row.httpCode.empty() || row.error.empty())
        return row.httpCode + row.error;
    return row.httpCode + " " + row.error;
}

} // namespace ypk
