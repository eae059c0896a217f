#pragma once

// What to put in place of a broken link, from what the check already knows:
// a page of the site that answered whose address is the dead one written
// another way (letter case, a trailing slash, ".html", "index.html"), or
// whose name is the dead one's in another folder, or close to it. Nothing
// rather than a guess: only suggestions at or above the confidence asked
// for are given. No request is made for them.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/text.h"

namespace ypk {

class SiteCheck;

struct Suggestion {
    std::string address; // what to link instead
    std::string why;
    int confidence = 0; // 0 to 100
};

// The suggestions of a check, by the broken link's address.
class FixSuggestions {
public:
    FixSuggestions() = default;
    // Reads a finished check; minConfidence: 0 to 100.
    FixSuggestions(const SiteCheck& site, int minConfidence);

    // The suggestion for a broken address; null when there is none.
    const Suggestion* forAddress(std::string_view address) const;
    std::size_t size() const { return m_byAddress.size(); }
    // Addresses that start with from start with to instead, keys and
    // suggestions alike (a folder's files once its server is gone).
    void rebase(const std::string& from, const std::string& to);

private:
    std::unordered_map<std::string, Suggestion, TextHash, std::equal_to<>> m_byAddress;
};

// The pages of a site that answered, looked up by what a dead address may
// have meant.
class PageIndex {
public:
    explicit PageIndex(const std::vector<std::string>& alivePages);
    // The best suggestion for dead; none below minConfidence.
    std::optional<Suggestion> suggestFor(std::string_view dead, int minConfidence) const;

private:
    struct Page {
        std::string address;
        std::string server;                     // host and port, lower case
        std::string path;                       // written another way's common form, lower case
        std::string folder;                     // path up to its last "/"
        std::string name;                       // the rest
        std::array<std::uint8_t, 32> letters{}; // of the name, for a quick bound
    };
    static Page pageOf(std::string_view address);

    std::vector<Page> m_pages;
    std::unordered_multimap<std::string, std::size_t> m_byPath; // server + path
    std::unordered_multimap<std::string, std::size_t> m_byName; // server + name
    std::map<std::size_t, std::vector<std::size_t>> m_byLength; // by the name's length
};

} // namespace ypk
