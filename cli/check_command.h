#pragma once

// The command line of ypk-check: its options and the tables it prints.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace ypk {

class TLxWebSite;

enum class TOutputFormat { Tsv, Json };

// Exit statuses of ypk-check.
enum TExitStatus : int {
    ExitClean = 0,       // no broken URL
    ExitBroken = 1,      // broken URLs found
    ExitUsage = 2,       // bad usage
    ExitInterrupted = 3, // stopped by Ctrl-C or SIGTERM
};

struct TCheckOptions {
    std::string Url;
    std::string ConfigFile;                  // settings file given by --config
    std::string ReportFile;                  // HTML report to save, given by --report
    TConfig Config;                          // settings for the check
    std::chrono::milliseconds GiveUp{60000}; // a reader still "Checking" is given up
    std::chrono::milliseconds WalkDelay{20}; // link walk pause per element
    TOutputFormat Format = TOutputFormat::Tsv;
    bool Quiet = false;
    bool Help = false;
};

// Reads the arguments (without the program name) over the defaults in base.
// Fails with a message naming the problem.
std::optional<TCheckOptions> ParseCheckArgs(const std::vector<std::string>& args,
                                            const TConfig& base, std::string& error);

// Reads the command line: the settings file of --config (read only, never
// changed) under the defaults, then the options over it.
std::optional<TCheckOptions> ParseCheckCommandLine(const std::vector<std::string>& args,
                                                   std::string& error);

// The usage text.
std::string CheckUsage();

// Escapes a TSV field: tab, line feed, carriage return and backslash.
std::string EscapeTsv(const std::string& text);

// Writes the whole tree in pre-order, one row per node, with a header line.
void WriteTsv(const TLxWebSite& site, std::ostream& out);

// Writes {"summary": {...}, "urls": [...]}.
void WriteJson(const TLxWebSite& site, std::ostream& out);

// "Total %d URLs Checked in %s,%d failed."
std::string SummaryLine(std::int32_t total, const std::string& elapsed, std::int32_t broken);

} // namespace ypk
