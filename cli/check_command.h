#pragma once

// The command line of ypk-check: its options and the tables it prints.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/url_table.h"
#include "report/check_report.h"
#include "settings/settings.h"

namespace ypk {

class SiteCheck;
class FixSuggestions;

enum class OutputFormat { Tsv, Json, JUnit, Sarif, Markdown };

// Exit statuses of ypk-check.
enum ExitStatus : int {
    ExitClean = 0,       // no broken URL
    ExitBroken = 1,      // broken URLs found
    ExitUsage = 2,       // bad usage
    ExitInterrupted = 3, // stopped by Ctrl-C or SIGTERM
};

struct CommandLineOptions {
    std::string url;
    std::string configFile;                 // settings file given by --config
    std::string reportFile;                 // HTML report to save, given by --report
    std::optional<std::string> historyFile; // history to record in, given by --history
    Settings settings;                      // settings for the check
    OutputFormat format = OutputFormat::Tsv;
    bool quiet = false;
    bool help = false;
    bool version = false;          // --version
    bool verbose = false;          // --verbose: the libraries' warnings too
    bool failOnUnverified = false; // "Unverified" URLs fail the run too
    // What --config's numbers that could not be used came to.
    std::vector<std::string> configNotes;

    // The sites on a shared PostgreSQL database (--db), and the worker
    // that checks them.
    std::string database;
    std::string addSite;    // --add-site URL, its interval --every
    std::string removeSite; // --remove-site URL
    int everyMinutes = 60;
    bool listSites = false; // --sites
    bool worker = false;    // --worker
    bool once = false;      // --once: the worker ends when no site is due
    int leaseSeconds = 300; // --lease
    bool usesSites() const {
        return !addSite.empty() || !removeSite.empty() || listSites || worker;
    }
};

// Reads the arguments (without the program name) over the defaults in base.
// Fails with a message naming the problem.
Result<CommandLineOptions> parseCheckArgs(const std::vector<std::string>& args,
                                          const Settings& base);

// Reads the command line: the settings file of --config (read only, never
// changed) under the defaults, then the options over it.
Result<CommandLineOptions> parseCommandLine(const std::vector<std::string>& args);

// The usage text.
std::string usageText();

// "ypk-check 1.2": what --version prints.
std::string versionText();

// What the option table and the command line's own options make, so that
// no option is written twice: the manual page (roff) and the completions of
// bash, zsh and fish; every option --help lists is in each.
std::string manPage();
std::string completionScript(std::string_view shell); // "bash", "zsh" or "fish"
// The long names of every option --help lists ("threads", "no-robots").
std::vector<std::string> optionNames();

// Writes the whole tree in pre-order, one row per node, with a header line.
void writeTsv(const SiteCheck& site, std::ostream& out, const FixSuggestions* fixes = nullptr);

// Writes {"summary": {...}, "urls": [...]}, and when the history was asked
// for "changes" (null when the check was not recorded) and "history":
// {"recorded": true} or {"recorded": false, "reason": "..."}.
// history is null when the history was not asked for. With fixes,
// "suggestions": [{"url", "address", "why", "confidence"}] for the broken
// links that have one.
void writeJson(const SiteCheck& site, std::ostream& out,
               const Result<CheckChanges>* history = nullptr,
               const FixSuggestions* fixes = nullptr);

// Writes the broken and timed-out URLs as JUnit test cases, one suite per
// referring page, for CI systems to show; unverified ones as skipped cases.
void writeJUnit(const SiteCheck& site, std::ostream& out);
// SARIF 2.1.0: one result per broken or timed-out link, located at its
// page's address, line and column, with the code or reason as its message;
// CI systems show them as annotations.
// A broken link with a suggested fix carries it as SARIF fixes: the
// address as the page writes it replaced by the suggested one.
void writeSarif(const SiteCheck& site, std::ostream& out, const FixSuggestions* fixes = nullptr);
// The broken and timed-out links as a Markdown table, for a pull request's
// comment, page by page, with what to try instead where a fix is known; a
// line that says so when there are none.
void writeMarkdown(const SiteCheck& site, std::ostream& out, const FixSuggestions* fixes = nullptr);

// "Changes since 2026-12-15 08:30:00: 2 new broken, 5 still broken, 1 fixed."
std::string changesLine(const CheckChanges& changes);

// The closing line of a run: "535 URLs (52,185 links) checked in 3 seconds: 1
// broken URL (602 links)."; ", 2 timed out" and ", 1 unverified" (links)
// before the stop when there are any.
std::string summaryLine(const TreeCounts& counts, const std::string& elapsed);

} // namespace ypk
