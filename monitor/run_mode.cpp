/*
 * Maps the first command-line word to a run mode; an empty list or an unknown word gives Normal.
 */
#include "monitor/run_mode.h"

namespace ypk {

RunMode runModeFromArguments(const QStringList& arguments) {
    if (arguments.isEmpty())
        return RunMode::Normal;
    const QString first = arguments.front().trimmed().toLower();
    if (first == "debug")
        return RunMode::Debug;
    if (first == "showid")
        return RunMode::ShowId;
    return RunMode::Normal;
}

} // namespace ypk
