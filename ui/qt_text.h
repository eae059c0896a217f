#pragma once

// The engine's UTF-8 texts as Qt strings.

#include <string_view>

#include <QString>

namespace ypk {

inline QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace ypk
