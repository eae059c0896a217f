#include "cli/check_command.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <QString>

#include "engine/site_check.h"
#include "engine/text.h"
#include "engine/url_tree.h"
#include "cli/url_table.h"
#include "history/check_history.h"
#include "settings/settings_store.h"

namespace ypk {

namespace {

// A decimal integer within [low, high]; fails on anything else.
bool readNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty() || text.size() > 9)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

std::string jsonTime(const QDateTime& time) {
    return time.isValid() ? jsonString(time.toString(Qt::ISODateWithMs).toStdString()) : "null";
}

std::string jsonLinks(const std::vector<LinkChange>& links) {
    std::string out = "[";
    for (const LinkChange& link : links) {
        out += std::string(out.size() > 1 ? ", " : "") + "{\"url\": " + jsonString(link.url) +
               ", \"parent\": " + jsonString(link.parent) +
               ", \"linkLabel\": " + jsonString(link.linkLabel) +
               ", \"httpCode\": " + jsonString(link.httpCode) +
               ", \"firstSeen\": " + jsonTime(link.firstSeen) +
               ", \"failedChecks\": " + std::to_string(link.failedChecks) + "}";
    }
    return out + "]";
}

// Text as XML attribute contents; bytes that are not UTF-8 become U+FFFD and
// the control characters XML cannot hold are dropped.
std::string xmlText(const std::string& text) {
    const QByteArray utf8 =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    std::string kept;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            kept += ch;
    }
    // Line ends and tabs as references, or an attribute would lose them.
    std::string out;
    for (const char ch : htmlEscape(kept)) {
        if (ch == '\t' || ch == '\n' || ch == '\r')
            out += "&#" + std::to_string(static_cast<int>(ch)) + ";";
        else
            out += ch;
    }
    return out;
}

} // namespace

std::string usageText() {
    return "Usage: ypk-check [--config FILE] [--threads N] [--level N]\n"
           "                 [--proxy HOST:PORT | --direct]\n"
           "                 [--give-up SECONDS] [--walk-delay MS] [--host-connections N]\n"
           "                 [--host-interval MS] [--no-resources] [--fragments]\n"
           "                 [--format tsv|json|junit]\n"
           "                 [--quiet] [--report FILE] [--history [FILE]] URL\n"
           "\n"
           "Checks the site at URL (exactly as typed) and prints every URL found.\n"
           "  --config FILE      read the settings from this config.ini (it is not changed);\n"
           "                     the options below override them\n"
           "  --threads N        reader threads, 1 to 100 (default 10)\n"
           "  --level N          examine pages down to depth N, 1 to 32767 (default: all)\n"
           "  --proxy HOST:PORT  use this HTTP proxy for http addresses\n"
           "  --direct           use no proxy (default: the system's proxy settings)\n"
           "  --give-up SECONDS  give up a URL without an answer after this, 1 to 86400 (60)\n"
           "  --walk-delay MS    pause per page element while collecting links, 0 to 10000 (0)\n"
           "  --host-connections N\n"
           "                     requests in flight to one server at most, 1 to 100 (10)\n"
           "  --host-interval MS least gap between two requests to one server, 0 to 60000 (0)\n"
           "  --resources, --no-resources\n"
           "                     check what pages load: stylesheets, scripts, frames, media,\n"
           "                     srcset and CSS url()s (on)\n"
           "  --fragments, --no-fragments\n"
           "                     a link's #name must name an id or <a name> of its page (off)\n"
           "  --format tsv|json|junit\n"
           "                     output format (tsv); junit lists the broken URLs only\n"
           "  --quiet            no progress line\n"
           "  --report FILE      save the HTML report there, its chart beside it (NAME.jpg)\n"
           "  --history [FILE]   record the check in this history (default\n"
           "                     ~/.local/share/ypk/history.sqlite) and tell what changed\n"
           "                     since its last check of URL; a FILE must come before\n"
           "                     URL and must not look like an address (\"://\")\n"
           "Exit status: 0 no broken URL, 1 broken or timed-out URLs found, 2 bad usage,\n"
           "3 interrupted.\n";
}

Result<CommandLineOptions> parseCommandLine(const std::vector<std::string>& args) {
    Result<CommandLineOptions> options = parseCheckArgs(args, defaultSettings());
    if (!options || options->configFile.empty())
        return options;
    std::error_code missing;
    if (!std::filesystem::exists(options->configFile, missing))
        return failure("cannot read the settings file '" + options->configFile + "'");
    IniFile file(options->configFile, true);
    if (!file.loadError().empty())
        return failure(file.loadError());
    // The options override the file's settings, so they are read again over them.
    return parseCheckArgs(args, readSettings(file));
}

namespace {

std::optional<CommandLineOptions> parseArgs(const std::vector<std::string>& args,
                                            const Settings& base, std::string& error) {
    CommandLineOptions options;
    options.settings = base;
    bool proxySet = false;
    bool directSet = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                inlineValue = arg.substr(equals + 1);
                arg.erase(equals);
            }
        }
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "option " + arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto number = [&](long low, long high, long& out) {
            std::string text;
            if (!value(text))
                return false;
            if (!readNumber(text, low, high, out)) {
                error = "option " + arg + " takes a whole number from " + std::to_string(low) +
                        " to " + std::to_string(high) + ", not '" + text + "'";
                return false;
            }
            return true;
        };
        auto noValue = [&] {
            if (inlineValue) {
                error = "option " + arg + " takes no value";
                return false;
            }
            return true;
        };

        long n = 0;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--threads") {
            if (!number(MinThreads, MaxThreads, n))
                return std::nullopt;
            options.settings.maxThread = static_cast<std::int32_t>(n);
        } else if (arg == "--level") {
            if (!number(1, 32767, n))
                return std::nullopt;
            options.settings.checkAll = false;
            options.settings.checkLevel = static_cast<std::int32_t>(n);
        } else if (arg == "--proxy") {
            std::string text;
            if (!value(text))
                return std::nullopt;
            const std::size_t colon = text.rfind(':');
            long port = 0;
            if (colon == std::string::npos || colon == 0 ||
                !readNumber(text.substr(colon + 1), 1, 65535, port)) {
                error = "option --proxy takes HOST:PORT with a port from 1 to 65535, not '" + text +
                        "'";
                return std::nullopt;
            }
            options.settings.autoCheckProxy = false;
            options.settings.useProxy = true;
            options.settings.proxyAddress = text.substr(0, colon);
            options.settings.proxyPort = static_cast<std::int32_t>(port);
            proxySet = true;
        } else if (arg == "--report") {
            if (!value(options.reportFile))
                return std::nullopt;
            if (options.reportFile.empty()) {
                error = "option --report needs a file name";
                return std::nullopt;
            }
        } else if (arg == "--config") {
            if (!value(options.configFile))
                return std::nullopt;
        } else if (arg == "--direct") {
            if (!noValue())
                return std::nullopt;
            options.settings.autoCheckProxy = false;
            options.settings.useProxy = false;
            directSet = true;
        } else if (arg == "--resources" || arg == "--no-resources") {
            if (!noValue())
                return std::nullopt;
            options.settings.resources = arg == "--resources";
        } else if (arg == "--fragments" || arg == "--no-fragments") {
            if (!noValue())
                return std::nullopt;
            options.settings.fragments = arg == "--fragments";
        } else if (arg == "--give-up") {
            if (!number(1, 86400, n))
                return std::nullopt;
            options.giveUp = std::chrono::seconds(n);
        } else if (arg == "--walk-delay") {
            if (!number(0, MaxWalkDelay, n))
                return std::nullopt;
            options.settings.walkDelay = static_cast<std::int32_t>(n);
        } else if (arg == "--host-connections") {
            if (!number(MinThreads, MaxThreads, n))
                return std::nullopt;
            options.settings.hostConnections = static_cast<std::int32_t>(n);
        } else if (arg == "--host-interval") {
            if (!number(0, MaxHostInterval, n))
                return std::nullopt;
            options.settings.hostInterval = static_cast<std::int32_t>(n);
        } else if (arg == "--format") {
            std::string text;
            if (!value(text))
                return std::nullopt;
            if (text == "tsv") {
                options.format = OutputFormat::Tsv;
            } else if (text == "json") {
                options.format = OutputFormat::Json;
            } else if (text == "junit") {
                options.format = OutputFormat::JUnit;
            } else {
                error = "option --format takes tsv, json or junit, not '" + text + "'";
                return std::nullopt;
            }
        } else if (arg == "--history") {
            // The file is optional: the next argument is taken as one only
            // when it cannot be the address still to come.
            std::string file;
            if (inlineValue) {
                file = *inlineValue;
            } else if (i + 1 < args.size() && args[i + 1].rfind('-', 0) != 0 &&
                       args[i + 1].find("://") == std::string::npos &&
                       (!options.url.empty() ||
                        std::any_of(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end(),
                                    [](const std::string& a) { return a.rfind('-', 0) != 0; }))) {
                file = args[++i];
            } else {
                file = defaultHistoryPath();
            }
            if (file.empty()) {
                error = "option --history needs a file name";
                return std::nullopt;
            }
            options.historyFile = file;
        } else if (arg == "--quiet" || arg == "-q") {
            if (!noValue())
                return std::nullopt;
            options.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return std::nullopt;
        } else if (!options.url.empty()) {
            error = "only one URL can be checked, got '" + options.url + "' and '" + arg + "'";
            return std::nullopt;
        } else {
            options.url = arg;
        }
    }
    if (proxySet && directSet) {
        error = "--proxy and --direct cannot be used together";
        return std::nullopt;
    }
    if (options.url.empty() && !options.help) {
        error = "missing URL";
        return std::nullopt;
    }
    if (!options.url.empty()) {
        const Result<std::string> address = homePageAddress(options.url);
        if (!address) {
            error = address.error();
            return std::nullopt;
        }
        options.url = *address;
    }
    return options;
}

} // namespace

Result<CommandLineOptions> parseCheckArgs(const std::vector<std::string>& args,
                                          const Settings& base) {
    std::string error;
    std::optional<CommandLineOptions> options = parseArgs(args, base, error);
    if (!options)
        return failure(error);
    return std::move(*options);
}

void writeTsv(const SiteCheck& site, std::ostream& out) {
    writeTsvRows(site.homePage(), out);
}

void writeJson(const SiteCheck& site, std::ostream& out, const Result<CheckChanges>* history) {
    const UrlNode* home = site.homePage();
    out << "{\"summary\": {"
        << "\"homePage\": " << (home ? jsonString(home->urlText()) : "null")
        << ", \"total\": " << site.totalCount() << ", \"good\": " << site.goodCount()
        << ", \"broken\": " << site.brokenCount() << ", \"skipped\": " << site.skippedCount()
        << ", \"urls\": " << site.urlCount() << ", \"brokenUrls\": " << site.brokenUrlCount()
        << ", \"startTime\": " << jsonTime(site.startTime())
        << ", \"endTime\": " << (site.cancelled() ? "null" : jsonTime(site.endTime()))
        << ", \"elapsedText\": " << jsonString(site.elapsedText())
        << ", \"cancelled\": " << (site.cancelled() ? "true" : "false") << "},\n\"urls\": ";
    writeJsonUrls(site.homePage(), out);
    if (history) {
        out << ",\n\"changes\": ";
        if (*history) {
            const CheckChanges* found = &history->value();
            out << "{\"since\": " << jsonTime(found->since)
                << ", \"newBroken\": " << jsonLinks(found->newBroken)
                << ", \"stillBroken\": " << jsonLinks(found->stillBroken)
                << ", \"fixed\": " << jsonLinks(found->fixed) << "}";
        } else {
            out << "null";
        }
        out << ",\n\"history\": {\"recorded\": " << (history->ok() ? "true" : "false");
        if (!history->ok())
            out << ", \"reason\": " << jsonString(history->error());
        out << "}";
    }
    out << "}\n";
}

void writeJUnit(const SiteCheck& site, std::ostream& out) {
    // Suites in the order their first broken link appears in the tree.
    std::vector<std::pair<const UrlNode*, std::vector<const UrlNode*>>> suites;
    int failures = 0;
    forEachInPreOrder(site.homePage(), [&](UrlNode* node) {
        const UrlStatus status = node->status.load();
        if (status != UrlStatus::Lost && status != UrlStatus::TimedOut)
            return;
        auto suite = std::find_if(suites.begin(), suites.end(),
                                  [node](const auto& s) { return s.first == node->parent; });
        if (suite == suites.end()) {
            suites.emplace_back(node->parent, std::vector<const UrlNode*>());
            suite = std::prev(suites.end());
        }
        suite->second.push_back(node);
        ++failures;
    });
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"ypk-check\" tests=\"" << failures << "\" failures=\"" << failures
        << "\">\n";
    for (const auto& [page, nodes] : suites) {
        const std::string pageName = xmlText(page ? page->urlText() : std::string());
        out << "  <testsuite name=\"" << pageName << "\" tests=\"" << nodes.size()
            << "\" failures=\"" << nodes.size() << "\">\n";
        for (const UrlNode* node : nodes) {
            UrlRow row;
            node->fillRow(&row);
            const std::string detail = resultDetail(row);
            out << "    <testcase classname=\"" << pageName << "\" name=\""
                << xmlText(node->urlText()) << "\">\n"
                << "      <failure type=\"" << xmlText(row.statusName) << "\" message=\""
                << xmlText(row.statusName + (detail.empty() ? "" : " " + detail)) << "\">"
                << xmlText("Link label: " + node->linkLabel) << "</failure>\n"
                << "    </testcase>\n";
        }
        out << "  </testsuite>\n";
    }
    out << "</testsuites>\n";
}

std::string changesLine(const CheckChanges& changes) {
    const std::string counts = std::to_string(changes.newBroken.size()) + " new broken, " +
                               std::to_string(changes.stillBroken.size()) + " still broken, " +
                               std::to_string(changes.fixed.size()) + " fixed.";
    if (!changes.since.isValid())
        return "No earlier check of this address: " + counts;
    return "Changes since " + changes.since.toString("yyyy-MM-dd HH:mm:ss").toStdString() + ": " +
           counts;
}

namespace {

// 52185 -> "52,185"
std::string grouped(std::int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return value < 0 ? "-" + digits : digits;
}

std::string counted(std::int64_t value, const std::string& one, const std::string& many) {
    return grouped(value) + " " + (value == 1 ? one : many);
}

} // namespace

std::string summaryLine(const SummaryCounts& counts, const std::string& elapsed) {
    return counted(counts.urls, "URL", "URLs") + " (" + counted(counts.links, "link", "links") +
           ") checked in " + elapsed + ": " +
           counted(counts.brokenUrls, "broken URL", "broken URLs") + " (" +
           counted(counts.brokenLinks, "link", "links") + ").";
}

} // namespace ypk
