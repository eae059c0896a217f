#pragma once

// The run mode chosen on the command line of ypk.

#include <QStringList>

#include "engine/url_node.h"

namespace ypk {

// "debug" or "showid" as the first argument (trimmed, letter case ignored)
// selects the debug or show-id mode; anything else, or nothing, the normal
// one. Only the first argument is looked at. arguments leaves out the
// program's own name.
RunMode runModeFromArguments(const QStringList& arguments);

} // namespace ypk
