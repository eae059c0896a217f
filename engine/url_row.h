#pragma once

// The record of a node that the tree, the tables of the command line and
// the report show.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ypk {

class UrlNode;

// The record a tree row keeps for a node.
struct UrlRow {
    std::string urlText;
    std::string linkLabel;
    std::string statusName;
    std::string httpCode;
    std::int32_t level = 0;
    std::int64_t size = 0;
    std::int32_t id = 0;
    std::string contentType;
    std::string error; // why no server answered; empty when one did
};

// The record of node as it stands; any thread.
UrlRow urlRow(const UrlNode& node);

// One redirect a link went through: its code and where it led.
struct RedirectHop {
    int code = 0;
    std::string to;
};

// The hops of a result's redirect chain ("301 https://h/a/" a line).
std::vector<RedirectHop> redirectHops(std::string_view chain);

// Whether a chain from address goes from https to http on the way.
bool leavesHttps(std::string_view address, const std::vector<RedirectHop>& hops);

// What a row's result says beyond its status: the code, the reason where
// no server answered, or both ("200 no anchor 'x'").
std::string resultDetail(const UrlRow& row);

} // namespace ypk
