#pragma once

// A "soft 404": a page a site does not have, answered 200 with its
// not-found template. The check asks the site's server once for an address
// that cannot exist; when that answers 200, a page of the site whose body
// is the same template (same title, near-same length and words) is one, as
// is a page that redirects to where that answer ended. A user's own marker
// (a regular expression, letter case ignored) names one too. Any thread
// once made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QRegularExpression>

namespace ypk {

// How a row of a soft 404 begins its reason.
inline constexpr std::string_view SoftNotFoundNote = "soft 404";

class NotFoundPage {
public:
    // The answer of a server ("scheme://host:port") to a made-up address:
    // its body and, when it was redirected, the address it ended at.
    NotFoundPage(std::string server, std::string_view body, std::string finalAddress);

    const std::string& server() const { return m_server; }
    // The answer is the site's home page: the site answers any address
    // with it (an app's shell), so a page that is it is no soft 404, but
    // nothing to walk either.
    bool isHomePage() const { return m_homePage; }
    void setHomePage() { m_homePage = true; }

    // Why a page that answered 200 with body, ending at finalAddress
    // (empty: not redirected), is the not-found page; empty when it is not.
    std::string reasonFor(std::string_view body, std::string_view finalAddress) const;

private:
    std::string m_server;
    std::string m_title;
    std::size_t m_length = 0;
    std::vector<std::uint64_t> m_shingles; // sorted, distinct
    std::string m_finalAddress;
    bool m_homePage = false;
};

// The note of a page that is the home page a site answers any address
// with: fine, but its links are the home page's, seen from elsewhere.
inline constexpr std::string_view ShellNote = "the site's answer to any address; not walked";

// A made-up address on the server of address ("scheme://host:port/...")
// that no site has.
std::string madeUpAddress(std::string_view address);

// The reason a page's body gives by the user's marker; empty when it does
// not match or no marker is set.
std::string markerReason(const QRegularExpression& marker, std::string_view body);

} // namespace ypk
