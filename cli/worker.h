#pragma once

// The sites that workers share on a PostgreSQL database: --add-site,
// --remove-site and --sites, and the worker (--worker) that checks them.

#include "cli/check_command.h"

namespace ypk {

// Runs the site commands of options on --db, then the worker when asked;
// returns the exit status.
int runSites(const CommandLineOptions& options);

} // namespace ypk
