#pragma once

// Which addresses a check asks for, by the user's include and exclude
// patterns: regular expressions in Perl's form, found anywhere in the
// address. One that matches an include is asked for; else one that matches
// an exclude is skipped ("excluded"); and once includes are given, one that
// matches none is skipped too ("not included"). Any thread once made.

#include <string>
#include <string_view>
#include <vector>

#include <QRegularExpression>

#include "engine/result.h"

namespace ypk {

class AddressScope {
public:
    // Patterns that do not compile match nothing; checkPatterns tells them.
    AddressScope(const std::vector<std::string>& include, const std::vector<std::string>& exclude);

    // Why address is left out ("excluded", "not included"); empty when it
    // is asked for.
    std::string_view skipReason(std::string_view address) const;
    // No patterns: every address is asked for.
    bool empty() const { return m_include.empty() && m_exclude.empty(); }

private:
    std::vector<QRegularExpression> m_include;
    std::vector<QRegularExpression> m_exclude;
};

// Fails with the first pattern that does not compile, its error and where.
Result<> checkPatterns(const std::vector<std::string>& patterns);

} // namespace ypk
