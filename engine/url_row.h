#pragma once

// The record of a node that the tree, the tables of the command line and
// the report show.

#include <cstdint>
#include <string>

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

// What a row's result says beyond its status: the code, the reason where
// no server answered, or both ("200 no anchor 'x'").
std::string resultDetail(const UrlRow& row);

} // namespace ypk
