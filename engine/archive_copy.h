#pragma once

// An archive's copy of a page that is gone: what an availability service
// (the interface of the Wayback Machine's: GET BASE?url=ADDRESS answering
// {"archived_snapshots": {"closest": {"available": true, "url": ...}}})
// says of an address. No network here: the check asks through its readers.

#include <string>
#include <string_view>

namespace ypk {

// The key under which the check's history keeps the archive's copy of
// address among the outside answers it remembers, so that a later check
// within their age asks the archive no more.
std::string archivedKey(std::string_view address);

// The address that asks base of address.
std::string archiveQuery(std::string_view base, std::string_view address);

// The closest copy the service's answer names; empty when it names none
// (or the answer is no such JSON).
std::string archivedSnapshot(std::string_view answer);

} // namespace ypk
