#pragma once

// A whole file as bytes; empty when it cannot be read.

#include <fstream>
#include <iterator>
#include <string>

namespace ypk::test {

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace ypk::test
