#pragma once

// The run mode chosen on the command line of ypk.

#include <QStringList>

namespace ypk {

// How the window shows its rows: debug and show-id put the node's id in
// front of its address; debug also logs.
enum class RunMode { Normal, Debug, ShowId };

// "debug" or "showid" as the first argument (trimmed, letter case ignored)
// selects the debug or show-id mode; anything else, or nothing, the normal
// one. Only the first argument is looked at. arguments leaves out the
// program's own name.
RunMode runModeFromArguments(const QStringList& arguments);

} // namespace ypk
