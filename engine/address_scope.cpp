/*
 * Compiles the pattern texts once, at construction, then tests each address against the includes
 * before the excludes. Patterns that do not compile are dropped silently here, so only
 * checkPatterns, run on the same texts, can tell the user about them.
 */
#include "engine/address_scope.h"

#include <algorithm>

namespace ypk {

namespace {

std::vector<QRegularExpression> compiled(const std::vector<std::string>& patterns) {
    std::vector<QRegularExpression> out;
    for (const std::string& pattern : patterns) {
        QRegularExpression expression(QString::fromStdString(pattern));
        if (!expression.isValid())
            continue;
        // Compiled now: readers on many threads then only read it.
        expression.optimize();
        out.push_back(std::move(expression));
    }
    return out;
}

bool anyMatches(const std::vector<QRegularExpression>& patterns, const QString& address) {
    return std::any_of(patterns.begin(), patterns.end(), [&address](const QRegularExpression& p) {
        return p.match(address).hasMatch();
    });
}

} // namespace

AddressScope::AddressScope(const std::vector<std::string>& include,
                           const std::vector<std::string>& exclude)
    : m_include(compiled(include)), m_exclude(compiled(exclude)) {
    // An include that cannot be read still means "only what is included".
    if (m_include.empty() && !include.empty()) {
        // An empty negative lookahead fails at every position, so this matches no address but
        // keeps the list non-empty. With include {"("} and no excludes, skipReason would otherwise
        // return early and let every address through.
        m_include.emplace_back("(?!)");
        m_include.back().optimize();
    }
}

std::string_view AddressScope::skipReason(std::string_view address) const {
    if (m_include.empty() && m_exclude.empty())
        return {};
    // Converted once, for both lists.
    const QString text = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()));
    if (anyMatches(m_include, text))
        return {};
    if (anyMatches(m_exclude, text))
        return "excluded";
    // Nothing matched: with excludes alone the address is asked for. The views point at literals,
    // so they outlive the call.
    return m_include.empty() ? std::string_view() : std::string_view("not included");
}

Result<> checkPatterns(const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
        const QRegularExpression expression(QString::fromStdString(pattern));
        if (!expression.isValid()) {
            // The offset counts UTF-16 units of the QString, not bytes of pattern.
            return failure("'" + pattern +
                           "' is no regular expression: " + expression.errorString().toStdString() +
                           " at offset " + std::to_string(expression.patternErrorOffset()));
        }
    }
    return done();
}

} // namespace ypk
