/*
 * Turns the arguments of ypk-check into CommandLineOptions, and a SiteCheck into TSV, JSON, JUnit,
 * SARIF, Markdown or a summary sentence. Parsing goes from parseCommandLine through parseCheckArgs
 * to parseArgs, where takeOption applies each option in the order given and checkTogether then
 * judges the combination. checkOptions is the one list behind the parser, the help, the man page
 * and the shell completions, while ownOptions holds the handlers of the options that have no row
 * in the option table. The writers walk the tree of links in pre-order, and those that report
 * failures, JUnit apart, share failedLinks, so they agree on what counts as failed.
 */
#include "cli/check_command.h"

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <QCommandLineParser>
#include <QUrl>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QString>

#include "engine/address.h"
#include "engine/url_row.h"
#include "engine/site_check.h"
#include "engine/url_reader.h"
#include "engine/text.h"
#include "engine/url_tree.h"
#include "cli/url_table.h"
#include "history/check_history.h"
#include "history/history_store.h"
#include "report/suggestions.h"
#include "report/webhook.h"
#include "settings/option_table.h"
#include "settings/settings_store.h"

namespace ypk {

namespace {

// A decimal integer within [low, high]; fails on anything else.
bool readNumber(const std::string& text, long low, long high, long& value) {
    // At most nine digits keep the value below 1,000,000,000, so a 32-bit long cannot overflow in
    // the loop. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9)
        return false;
    // The value is written even when the range test at the end fails, so a caller must look at the
    // result before using it.
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // For "8080" the value grows 8, 80, 808, 8080 and is then held against both bounds, which are
    // themselves allowed.
    return value >= low && value <= high;
}

// A time that is not set becomes a bare null, not a quoted string, so a JSON reader can tell it
// from text.
std::string jsonTime(const QDateTime& time) {
    return time.isValid() ? jsonString(time.toString(Qt::ISODateWithMs).toStdString()) : "null";
}

// The links of a change list; brokenForDays counts from now (the check's
// start) back to when each one's run of failures began.
std::string jsonLinks(const std::vector<LinkChange>& links, const QDateTime& now) {
    std::string out = "[";
    for (const LinkChange& link : links) {
        // The text starts as "[", so a size above 1 means that a link is already there and a comma
        // is due.
        out += std::string(out.size() > 1 ? ", " : "") + "{\"url\": " + jsonString(link.url) +
               ", \"parent\": " + jsonString(link.parent) +
               ", \"linkLabel\": " + jsonString(link.linkLabel) +
               ", \"httpCode\": " + jsonString(link.httpCode) +
               ", \"firstSeen\": " + jsonTime(link.firstSeen) +
               ", \"brokenForDays\": " + std::to_string(brokenForDays(link.firstSeen, now)) +
               ", \"failedChecks\": " + std::to_string(link.failedChecks) + "}";
    }
    return out + "]";
}

// Text as XML attribute contents; bytes that are not UTF-8 become U+FFFD and
// the control characters XML cannot hold are dropped.
std::string xmlText(std::string_view text) {
    const QByteArray utf8 =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    std::string kept;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // The test needs the unsigned value: a byte of a longer UTF-8 character, such as 0xC3, is
        // negative where char is signed and would be dropped as a control character.
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            kept += ch;
    }
    // Line ends and tabs as references, or an attribute would lose them.
    std::string out;
    // The markup is escaped before the references are put in; the other way round, the "&" of
    // "&#9;" would itself be escaped. A tab between a and b thus comes out as "a&#9;b".
    for (const char ch : htmlEscape(kept)) {
        if (ch == '\t' || ch == '\n' || ch == '\r')
            out += "&#" + std::to_string(static_cast<int>(ch)) + ";";
        else
            out += ch;
    }
    return out;
}

} // namespace

namespace {
// Declared ahead because usageText needs the list before its definition further down.
QList<QCommandLineOption> checkOptions();
} // namespace

std::string usageText() {
    QCommandLineParser parser;
    parser.setApplicationDescription("Checks the site at URL and prints every URL found.");
    parser.addOptions(checkOptions());
    parser.addPositionalArgument("URL", "The home page; http:// is put before it when it names "
                                        "no scheme.");
    // The help names the program as its first argument does.
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char name[] = "ypk-check";
    char* argv[] = {name, nullptr};
    // Qt allows only one application object at a time, so one is made just when the caller has
    // none, and it goes away again when this function returns.
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);
    return parser.helpText().toStdString() +
           "\nExit status: 0 no broken URL, 1 broken or timed-out URLs found, 2 bad usage,\n"
           "3 interrupted.\n";
}

// The arguments are read twice when --config is given. The first pass, over the default settings,
// finds the file's name and stops at any usage error; the second starts from the file's settings,
// so that whatever stands on the command line wins over them. Without --config the first pass is
// already the answer.
Result<CommandLineOptions> parseCommandLine(const std::vector<std::string>& args) {
    Result<CommandLineOptions> options = parseCheckArgs(args, defaultSettings());
    if (!options || options->configFile.empty())
        return options;
    std::error_code missing;
    // The overload with an error code does not throw. It also gives false when the path cannot be
    // examined, so that case ends in the same message as a file that is not there.
    if (!std::filesystem::exists(options->configFile, missing))
        return failure("cannot read the settings file '" + options->configFile + "'");
    IniFile file(options->configFile, true);
    if (!file.loadError().empty())
        return failure(file.loadError());
    // The options override the file's settings, so they are read again over them.
    std::vector<std::string> notes;
    // readSettings is given the notes while the call's arguments are evaluated, so they are
    // complete by the time parseCheckArgs runs, and are handed on only when the parse succeeds.
    const Result<CommandLineOptions> read = parseCheckArgs(args, readSettings(file, &notes));
    if (!read)
        return read;
    CommandLineOptions told = *read;
    told.configNotes = std::move(notes);
    return told;
}

namespace {

// The options, as QCommandLineParser reads them and --help lists them: the
// option table's, with the proxy's after the depth, among those of the
// command line's own.
QList<QCommandLineOption> checkOptions() {
    // A null valueName makes a switch, any other an option with a value. takesValue, manPage and
    // completionScript tell the two apart by whether the value's name is empty.
    auto option = [](const QStringList& names, const std::string& description,
                     const char* valueName = nullptr) {
        const QString text = QString::fromStdString(description);
        return valueName ? QCommandLineOption(names, text, valueName)
                         : QCommandLineOption(names, text);
    };
    QList<QCommandLineOption> options = {
        option({"h", "help"}, "Show this help."),
        option({"version"}, "Show the program's version."),
        option({"verbose"}, "Show the warnings of the libraries it uses too (Qt's)."),
        option({"config"},
               "Read the settings from this config.ini (it is not changed); the options below "
               "override them.",
               "FILE"),
    };
    // The rows keep the table's order, which is thus the order of the help and the man page. A row
    // without a flag has no command-line form and is passed over.
    for (const Option& row : optionTable()) {
        if (!row.flag)
            continue;
        options << option({row.flag}, optionHelp(row), row.valueName);
        if (row.offHelp)
            options << option({QString("no-") + row.flag}, row.offHelp);
        // This off form has its own entry in ownOptions, which empties the archive setting; the
        // general "no-" path in takeOption can only store false in a bool.
        if (std::string_view(row.flag) == "archive")
            options << option({"no-archive"}, "Ask no archive (over --config's).");
        if (std::string_view(row.flag) == "level") {
            options << option({"proxy"}, "Use this HTTP proxy for http addresses.", "HOST:PORT")
                    << option({"direct"}, "Use no proxy (default: the system's proxy settings).");
        }
    }
    // Each of these options needs an entry in ownOptions under every name it has, short names
    // included. The parser would accept one without an entry, and takeOption would then pass over
    // it without a word.
    options << option({"fail-on-unverified"}, "Exit 1 also when a server would not tell (still "
                                              "busy, a bot wall): \"Unverified\".")
            << option({"format"},
                      "Output format: tsv (default), json, or the broken URLs only as junit, sarif "
                      "(SARIF 2.1.0, located on their pages) or markdown (a table).",
                      "FORMAT")
            << option({"q", "quiet"}, "No progress line.")
            << option({"webhook"},
                      "After a completed check, POST the result there when broken URLs were "
                      "found (with onlyOnChange in --config: when links broke or were mended, "
                      "which needs --history).",
                      "URL")
            << option({"webhook-format"}, "The webhook's body: json (default), slack or teams.",
                      "FORMAT")
            << option({"report"}, "Save the HTML report there, its chart beside it (NAME.jpg).",
                      "FILE")
            << option({"db"},
                      "The PostgreSQL database (postgresql://USER@HOST/NAME) whose sites the "
                      "options below manage and check; it keeps their history too.",
                      "ADDRESS")
            << option({"add-site"}, "Add the site to --db's list (or set its interval), due now.",
                      "URL")
            << option({"every"}, "The interval of --add-site, in minutes (default 60).", "MINUTES")
            << option({"remove-site"}, "Remove the site from --db's list.", "URL")
            << option({"sites"}, "List --db's sites: last check, counts, when due.")
            << option({"worker"},
                      "Check --db's due sites, one at a time, each leased while it runs; several "
                      "workers on several machines share them.")
            << option({"once"}, "With --worker: end when no site is due.")
            << option({"lease"},
                      "With --worker: how long a claimed site stays this worker's without a "
                      "sign of life, in seconds, 10 to 86400 (default 300; renewed while it "
                      "runs).",
                      "SECONDS")
            << option({"history"},
                      "Record the check in this history (default "
                      "~/.local/share/ypk/history.sqlite) and tell what changed since its last "
                      "check of URL. FILE is optional; it must come before URL and must not look "
                      "like an address (\"://\"), but for a PostgreSQL database "
                      "(postgresql://USER@HOST/NAME) that several machines share.",
                      "FILE");
    return options;
}

// A text as roff shows it: backslashes doubled, a line's leading dot or
// quote kept as text.
std::string roff(std::string_view text) {
    // In roff "\e" prints a backslash and "\-" a plain minus sign, where a bare "-" may be set as
    // a hyphen that cannot be pasted into a shell. "add-site" becomes "add\-site".
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // "\&" has no width: with it in front, a first dot or quote is no longer at the start of the
    // line, where roff would read a request.
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

// The options that take a value in the next argument.
bool takesValue(const std::string& arg) {
    // Only the long form with its value in the next argument counts. "--proxy" matches, while
    // "--proxy=host:80" does not, since its value is already inside the same argument and the next
    // one must not be swallowed.
    if (arg.rfind("--", 0) != 0)
        return false;
    // Built on the first call and kept, because withHistoryFile asks for nearly every argument and
    // the list does not change while the program runs.
    static const QList<QCommandLineOption> options = checkOptions();
    const QString name = QString::fromStdString(arg.substr(2));
    return std::any_of(options.begin(), options.end(), [&name](const QCommandLineOption& option) {
        return !option.valueName().isEmpty() && option.names().contains(name);
    });
}

// The arguments with --history's optional file made explicit: the next
// argument is taken as the file only when it cannot be the address still to
// come; else the default history.
QStringList withHistoryFile(const std::vector<std::string>& args) {
    // The parser skips the first entry as the program's name, so one has to stand there or the
    // first real argument would be lost.
    QStringList out{"ypk-check"};
    bool sawUrl = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--history") {
            std::string file = defaultHistoryPath();
            // A database address is taken at once, although it contains "://", because it cannot
            // be the site to check. Any other candidate must not start with "-" or contain "://",
            // and a URL must have been seen already or another plain argument must follow. So in
            // "--history old.sqlite example.com" the file is old.sqlite, while in "--history
            // example.com" the address stays the URL and the default history is used.
            if (i + 1 < args.size() && isDatabaseAddress(args[i + 1])) {
                file = args[++i];
            } else if (i + 1 < args.size() && args[i + 1].rfind('-', 0) != 0 &&
                       args[i + 1].find("://") == std::string::npos &&
                       (sawUrl ||
                        std::any_of(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end(),
                                    [](const std::string& a) { return a.rfind('-', 0) != 0; })))
                file = args[++i];
            // Joined with "=", the file is tied to its option, and the parser cannot take the
            // argument after it as the value. A "--history=FILE" typed that way already passes
            // through the lines below unchanged.
            out << QString::fromStdString("--history=" + file);
            continue;
        }
        out << QString::fromStdString(arg);
        // The value is copied together with its option so that it is not mistaken for the URL: in
        // "--format json" the word json must not set sawUrl.
        if (takesValue(arg) && i + 1 < args.size())
            out << QString::fromStdString(args[++i]);
        else if (arg.rfind('-', 0) != 0)
            sawUrl = true;
    }
    return out;
}

// The parser's failure in the words scripts know.
std::string usageError(const QCommandLineParser& parser) {
    // The dashes are put back by the length of the name, since Qt reports it without them: one
    // letter gets "-", a longer name "--".
    if (!parser.unknownOptionNames().isEmpty()) {
        const std::string name = parser.unknownOptionNames().first().toStdString();
        return "unknown option " + std::string(name.size() == 1 ? "-" : "--") + name;
    }
    const QString text = parser.errorText();
    // Qt's message holds the option in single quotes, and the expression lifts it out. The tests
    // below go by the start of Qt's English wording; a message that starts otherwise is passed on
    // as it is.
    const QRegularExpression quoted("'([^']*)'");
    const QString name = quoted.match(text).captured(1);
    if (text.startsWith("Missing value"))
        return "option " + name.toStdString() + " needs a value";
    if (text.startsWith("Unexpected value"))
        return "option " + name.toStdString() + " takes no value";
    return text.toStdString();
}

// The option table's row of a --flag, and of a --no-flag.
const Option* flagRow(const std::string& name) {
    // Gives null when no row has the flag. Callers use that to tell a setting's option from one of
    // the command line's own, and rows without a flag are stepped over before the comparison.
    for (const Option& row : optionTable()) {
        if (row.flag && name == row.flag)
            return &row;
    }
    return nullptr;
}

const Option* offFlagRow(const std::string& name) {
    if (name.rfind("no-", 0) != 0)
        return nullptr;
    // With "no-" cut off, the rest must name a row that has an off form, marked by its offHelp; a
    // flag without one gives null, as an unknown name does.
    const Option* row = flagRow(name.substr(3));
    return row && row->offHelp ? row : nullptr;
}

// What the options of ypk-check's own (not the settings') have set so far.
struct ParseState {
    CommandLineOptions options;
    // These two are remembered because --proxy and --direct write the same settings. Without them
    // the later one would win unnoticed, and checkTogether could not refuse the pair.
    bool proxySet = false;
    bool directSet = false;
};

Result<> takeProxy(const std::string&, const std::string& text, ParseState& state) {
    // The last colon splits the text, so a host that has colons itself stays whole: "[::1]:8080"
    // gives "[::1]" and 8080. A colon in first place means that the host is empty, and a missing
    // port fails in readNumber.
    const std::size_t colon = text.rfind(':');
    long port = 0;
    if (colon == std::string::npos || colon == 0 ||
        !readNumber(text.substr(colon + 1), 1, 65535, port))
        return failure("option --proxy takes HOST:PORT with a port from 1 to 65535, not '" + text +
                       "'");
    Settings& settings = state.options.settings;
    // Both switches are set along with the address, so that a proxy named here replaces whatever
    // proxy choice the config file brought in.
    settings.autoCheckProxy = false;
    settings.useProxy = true;
    settings.proxyAddress = text.substr(0, colon);
    settings.proxyPort = static_cast<std::int32_t>(port);
    state.proxySet = true;
    return done();
}

Result<> takeFormat(const std::string&, const std::string& text, ParseState& state) {
    static const std::map<std::string, OutputFormat> formats = {
        {"tsv", OutputFormat::Tsv},
        {"json", OutputFormat::Json},
        {"junit", OutputFormat::JUnit},
        {"sarif", OutputFormat::Sarif},
        {"markdown", OutputFormat::Markdown}};
    // The lookup is exact, letter case included, so "JSON" is refused with the list of names.
    const auto format = formats.find(text);
    if (format == formats.end())
        return failure("option --format takes tsv, json, junit, sarif or markdown, not '" + text +
                       "'");
    state.options.format = format->second;
    return done();
}

Result<> takeWebhook(const std::string&, const std::string& text, ParseState& state) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") ||
        url.host().isEmpty())
        return failure("option --webhook takes an http:// or https:// address");
    state.options.settings.webhookUrl = text;
    return done();
}

// --every's minutes or --lease's seconds.
Result<> takeCount(const std::string& arg, const std::string& text, ParseState& state) {
    // One handler serves both options, and the option's name picks the range, the words of the
    // message and the field. 525600 minutes are 365 days and 86400 seconds one day.
    long number = 0;
    const bool every = arg == "--every";
    if (!readNumber(text, every ? 1 : 10, every ? 525600 : 86400, number))
        return failure("option " + arg + " takes " +
                       (every ? "minutes from 1 to 525600" : "seconds from 10 to 86400") +
                       ", not '" + text + "'");
    (every ? state.options.everyMinutes : state.options.leaseSeconds) = static_cast<int>(number);
    return done();
}

Result<> takeSiteAddress(const std::string& arg, const std::string& text, ParseState& state) {
    // What is kept is the address that homePageAddress returns, not the text typed. checkTogether
    // passes the URL to check through the same function, so both follow one set of rules.
    const Result<std::string> address = homePageAddress(text);
    if (!address)
        return failure(address.error());
    (arg == "--add-site" ? state.options.addSite : state.options.removeSite) = *address;
    return done();
}

// Keeps the text of a text option of the command line's own; one that
// names a file must not be empty.
template <auto Field, bool NamesFile = false>
Result<> takeText(const std::string& arg, const std::string& text, ParseState& state) {
    // Only --report and --history ask for this test. An empty --config gets through, and
    // parseCommandLine then treats it as not given.
    if (NamesFile && text.empty())
        return failure("option " + arg + " needs a file name");
    state.options.*Field = text;
    return done();
}

// Sets a switch of the command line's own.
template <bool CommandLineOptions::*Field>
Result<> setSwitch(const std::string&, const std::string&, ParseState& state) {
    // A switch is only ever turned on, so giving it twice changes nothing.
    state.options.*Field = true;
    return done();
}

// The options of the command line's own (the settings' come from the option
// table), by name: each takes its value into the state, or says why not.
using OwnOption = Result<> (*)(const std::string& arg, const std::string& text, ParseState&);
// The keys carry their dashes, and an option with a short form has two entries, because takeOption
// looks up the name as it was typed. The handlers keep nothing between calls; all they change is
// the state passed in, so the one static table serves both passes of parseCommandLine.
const std::map<std::string, OwnOption>& ownOptions() {
    static const std::map<std::string, OwnOption> table = {
        {"--help", setSwitch<&CommandLineOptions::help>},
        {"-h", setSwitch<&CommandLineOptions::help>},
        {"--version", setSwitch<&CommandLineOptions::version>},
        {"--verbose", setSwitch<&CommandLineOptions::verbose>},
        {"--quiet", setSwitch<&CommandLineOptions::quiet>},
        {"-q", setSwitch<&CommandLineOptions::quiet>},
        {"--fail-on-unverified", setSwitch<&CommandLineOptions::failOnUnverified>},
        {"--sites", setSwitch<&CommandLineOptions::listSites>},
        {"--worker", setSwitch<&CommandLineOptions::worker>},
        {"--once", setSwitch<&CommandLineOptions::once>},
        {"--proxy", takeProxy},
        {"--direct",
         [](const std::string&, const std::string&, ParseState& s) -> Result<> {
             // The counterpart of takeProxy: automatic detection goes off as well, or the system's
             // proxy settings could still apply.
             s.options.settings.autoCheckProxy = false;
             s.options.settings.useProxy = false;
             s.directSet = true;
             return done();
         }},
        {"--report", takeText<&CommandLineOptions::reportFile, true>},
        {"--config", takeText<&CommandLineOptions::configFile>},
        {"--format", takeFormat},
        {"--webhook", takeWebhook},
        {"--webhook-format",
         [](const std::string&, const std::string& t, ParseState& s) -> Result<> {
             // The name is checked here but stored as text, the form in which the settings hold
             // it.
             if (!webhookFormatNamed(t))
                 return failure("option --webhook-format takes json, slack or teams, not '" + t +
                                "'");
             s.options.settings.webhookFormat = t;
             return done();
         }},
        {"--history", takeText<&CommandLineOptions::historyFile, true>},
        {"--no-archive",
         [](const std::string&, const std::string&, ParseState& s) -> Result<> {
             // This empties an archive that came from the config or from an earlier option.
             // Options are applied in order, so an --archive given after it sets one again.
             s.options.settings.archive.clear();
             return done();
         }},
        {"--db", takeText<&CommandLineOptions::database>},
        {"--add-site", takeSiteAddress},
        {"--remove-site", takeSiteAddress},
        {"--every", takeCount},
        {"--lease", takeCount},
    };
    return table;
}

// Takes one option as given: a setting of the option table (its "no-" form
// too) or one of the command line's own.
Result<> takeOption(const QString& name, int index, const std::string& text, ParseState& state) {
    // The dashes are put back because the messages and the keys of ownOptions use them, while
    // flagRow and offFlagRow want the bare name.
    const std::string arg = (name.size() == 1 ? "-" : "--") + name.toStdString();
    // The option table is asked first, then its "no-" forms, and only then the command line's own
    // options.
    if (const Option* row = flagRow(name.toStdString())) {
        // A list given on the command line replaces the config's.
        if (const auto* list = std::get_if<std::vector<std::string> Settings::*>(&row->field);
            list && index == 0)
            (state.options.settings.**list).clear();
        return takeFlagValue(*row, arg, text, state.options.settings);
    }
    if (const Option* off = offFlagRow(name.toStdString())) {
        // std::get throws if the row's field is of another type, so only a row with a bool setting
        // may have an offHelp.
        state.options.settings.*std::get<bool Settings::*>(off->field) = false;
        return done();
    }
    const auto own = ownOptions().find(arg);
    return own == ownOptions().end() ? done() : own->second(arg, text, state);
}

// The sites of --db go without a URL to check, and need something to do.
Result<> checkSitesUse(const CommandLineOptions& options) {
    // This is also reached with no --db at all, when a site option stands alone; the empty address
    // then gets the message that asks for a database.
    if (!isDatabaseAddress(options.database))
        return failure(options.database.empty()
                           ? "the sites are kept in a database: give --db postgresql://..."
                           : "option --db takes a PostgreSQL address (postgresql://...), not '" +
                                 shownDatabaseAddress(options.database) + "'");
    if (!options.url.empty())
        return failure("a URL to check and the sites of --db cannot be used together");
    if (!options.usesSites())
        return failure("--db needs --add-site, --remove-site, --sites or --worker");
    return done();
}

// What the options make together: one URL, no contradiction, settings in
// range. The URL comes back as the address that is checked.
Result<> checkTogether(ParseState& state, const QStringList& urls) {
    CommandLineOptions& options = state.options;
    // Runs once every option has been applied, so the outcome does not hang on the order in which
    // they were typed. The first contradiction found is the one reported.
    if (urls.size() > 1)
        return failure("only one URL can be checked, got '" + urls.at(0).toStdString() + "' and '" +
                       urls.at(1).toStdString() + "'");
    if (!urls.isEmpty())
        options.url = urls.first().toStdString();
    // This has to be asked of the two marks, since the settings show only what the later option
    // left behind.
    if (state.proxySet && state.directSet)
        return failure("--proxy and --direct cannot be used together");
    // A file of authorities that holds none would fail every https link.
    if (const std::string& caFile = options.settings.caFile; !caFile.empty()) {
        QFile file(QString::fromStdString(caFile));
        // At most 64 MiB are searched (64 << 20 is 67,108,864 bytes), so a huge file given by
        // mistake is not read whole. The test judges contents only; a file that cannot be opened
        // is not turned down here.
        if (file.open(QIODevice::ReadOnly) &&
            !file.read(64 << 20).contains("-----BEGIN CERTIFICATE-----"))
            return failure("option --ca-file takes a PEM file of certificates, not '" + caFile +
                           "'");
    }
    // What --config brought in, as its flags would be checked.
    if (Result<> valid = checkSettingValues(options.settings); !valid)
        return valid;
    // Work on the sites of --db ends here with its own rules, because the tests below demand a
    // URL, which that use must not have.
    if (options.usesSites() || !options.database.empty())
        return checkSitesUse(options);
    if (options.once && !options.worker)
        return failure("--once goes with --worker");
    // Help and version are the two uses that need no address.
    if (options.url.empty() && !options.help && !options.version)
        return failure("missing URL");
    if (!options.url.empty()) {
        const Result<std::string> address = homePageAddress(options.url);
        if (!address)
            return failure(address.error());
        // From here on the URL is the address homePageAddress made of it, so later code never sees
        // the typed form.
        options.url = *address;
    }
    return done();
}

// Fills the error only when it returns nothing. The base settings are put into the state before
// any option is applied, and so every option overrides them.
std::optional<CommandLineOptions> parseArgs(const std::vector<std::string>& args,
                                            const Settings& base, std::string& error) {
    ParseState state;
    state.options.settings = base;
    QCommandLineParser parser;
    // "-threads" is an unknown option, not the letters t, h, r...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(checkOptions());
    // The parser knows no options with an optional value, so withHistoryFile gives --history its
    // file before the parser sees the arguments.
    if (!parser.parse(withHistoryFile(args))) {
        error = usageError(parser);
        return std::nullopt;
    }
    // The options in the order given, each with its own value: a later one
    // overrides an earlier one, as before.
    std::map<QString, int> taken;
    // optionNames lists an option once for each time it was given, and values holds all its values
    // in order, so a counter for each name pairs them up. For "--format json --format tsv" the
    // first turn takes json and the second tsv, which stands. A switch has no values and gets an
    // empty text.
    for (const QString& name : parser.optionNames()) {
        const QStringList given = parser.values(name);
        const int index = taken[name]++;
        const std::string text =
            index < given.size() ? given.at(index).toStdString() : std::string();
        if (Result<> took = takeOption(name, index, text, state); !took) {
            error = took.error();
            return std::nullopt;
        }
    }
    // The combination is judged only now, because two options that exclude each other may come in
    // either order.
    if (Result<> together = checkTogether(state, parser.positionalArguments()); !together) {
        error = together.error();
        return std::nullopt;
    }
    return std::move(state.options);
}

} // namespace

std::string versionText() {
    // The pieces are joined by the compiler, so YPK_VERSION must be defined as a string literal
    // and not as a bare number.
    return "ypk-check " YPK_VERSION "\n";
}

std::vector<std::string> optionNames() {
    std::vector<std::string> names;
    for (const QCommandLineOption& option : checkOptions()) {
        for (const QString& name : option.names()) {
            // One-letter names are left out, and the others come without their dashes.
            if (name.size() > 1)
                names.push_back(name.toStdString());
        }
    }
    return names;
}

// The fixed parts are already written as roff, so only the texts taken from the options go through
// roff(); sending the whole page through it would turn the requests into plain text.
std::string manPage() {
    std::string page = ".TH YPK-CHECK 1 \"\" \"ypk-check " YPK_VERSION "\" \"User Commands\"\n"
                       ".SH NAME\nypk-check \\- check the links of a website\n"
                       ".SH SYNOPSIS\n.B ypk-check\n[\\fIOPTION\\fR]... \\fIURL\\fR\n.br\n"
                       ".B ypk-check\n\\-\\-db \\fIADDRESS\\fR \\-\\-worker|\\-\\-sites|"
                       "\\-\\-add\\-site \\fIURL\\fR\n"
                       ".SH DESCRIPTION\nChecks the site at \\fIURL\\fR: every page of its host "
                       "is read for its links, every link is asked for, and every URL found is "
                       "printed with its status (OK, LOST, SKIP, Timesout, Unverified), code and "
                       "size. http:// is put before an address that names no scheme.\n"
                       ".SH OPTIONS\n";
    for (const QCommandLineOption& option : checkOptions()) {
        std::string names;
        for (const QString& name : option.names()) {
            if (!names.empty())
                names += ", ";
            // All names of an option share one line: h and help become "\-h, \-\-help".
            names += (name.size() == 1 ? "\\-" : "\\-\\-") + roff(name.toStdString());
        }
        page += ".TP\n.B " + names;
        if (!option.valueName().isEmpty())
            page += " \\fI" + roff(option.valueName().toStdString()) + "\\fR";
        // The description starts a line of its own, which is where roff() has to shield a leading
        // dot or quote.
        page += "\n" + roff(option.description().toStdString()) + "\n";
    }
    page += ".SH EXIT STATUS\n0 no broken URL, 1 broken or timed-out URLs found, 2 bad usage, "
            "3 interrupted.\n"
            ".SH FILES\n~/.local/share/ypk/history.sqlite, the check history.\n"
            ".SH SEE ALSO\n.BR ypk (1)\n";
    return page;
}

// Knows bash and zsh by name; any other shell name gets the fish script. All three are made from
// checkOptions, so a new option shows up in them without a change here.
std::string completionScript(std::string_view shell) {
    std::vector<std::pair<std::string, bool>> flags; // --name, takes a value
    std::string words;
    for (const QCommandLineOption& option : checkOptions()) {
        for (const QString& name : option.names()) {
            const std::string flag = (name.size() == 1 ? "-" : "--") + name.toStdString();
            // Each name of an option becomes a flag of its own, so "-q" and "--quiet" are both
            // offered.
            flags.emplace_back(flag, !option.valueName().isEmpty());
            words += (words.empty() ? "" : " ") + flag;
        }
    }
    if (shell == "bash") {
        // Joined with "|", the flags that take a value form one pattern of the shell's case: after
        // any of them file names are offered, elsewhere the options. --config is among them, so
        // the pattern is not empty.
        std::string valued;
        for (const auto& [flag, value] : flags) {
            if (value)
                valued += (valued.empty() ? "" : "|") + flag;
        }
        return "# bash completion for ypk-check, made from its options\n"
               "_ypk_check() {\n"
               "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
               "    case $prev in\n"
               "    " +
               valued +
               ")\n"
               "        COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
               "    esac\n"
               "    COMPREPLY=($(compgen -W \"" +
               words +
               "\" -- \"$cur\"))\n"
               "}\n"
               "complete -F _ypk_check ypk-check\n";
    }
    if (shell == "zsh") {
        std::string out = "#compdef ypk-check\n# zsh completion for ypk-check, made from its "
                          "options\n_arguments \\\n";
        // Every line ends in a backslash that continues the _arguments command, so the URL line
        // after the loop, which has none, must stay last.
        for (const auto& [flag, value] : flags)
            out += "  '" + flag + (value ? "=[]:value:_files" : "[]") + "' \\\n";
        return out + "  '*:URL:_urls'\n";
    }
    std::string out = "# fish completion for ypk-check, made from its options\n";
    for (const auto& [flag, value] : flags) {
        // fish wants the names without dashes, long ones after -l and one-letter ones after -s; -r
        // says that a value must follow.
        out += "complete -c ypk-check " +
               (flag.rfind("--", 0) == 0 ? "-l " + flag.substr(2) : "-s " + flag.substr(1)) +
               (value ? " -r" : "") + "\n";
    }
    return out;
}

Result<CommandLineOptions> parseCheckArgs(const std::vector<std::string>& args,
                                          const Settings& base) {
    std::string error;
    std::optional<CommandLineOptions> options = parseArgs(args, base, error);
    if (!options)
        return failure(error);
    // The value is moved out explicitly, since returning what an optional holds would otherwise
    // copy it.
    return std::move(*options);
}

void writeTsv(const SiteCheck& site, std::ostream& out, const FixSuggestions* fixes) {
    writeTsvRows(site.homePage(), out, fixes);
}

namespace {

// ", \"sitemap\": ..." of the summary: null when no sitemap was read.
void writeJsonSitemap(const std::optional<SitemapFindings>& sitemap, std::ostream& out) {
    // Starts with a comma because it continues the summary object, so it cannot be the first
    // member written there.
    out << ", \"sitemap\": ";
    if (!sitemap) {
        out << "null";
        return;
    }
    out << "{\"files\": [";
    for (std::size_t i = 0; i < sitemap->read.files.size(); ++i) {
        const SitemapFile& file = sitemap->read.files[i];
        // A file that was read without trouble has a null error, so a reader need not compare with
        // an empty text.
        out << (i ? ", " : "") << "{\"url\": " << jsonString(file.address)
            << ", \"entries\": " << file.entries
            << ", \"error\": " << (file.error.empty() ? "null" : jsonString(file.error)) << "}";
    }
    out << "], \"pages\": " << sitemap->read.pages.size()
        << ", \"cut\": " << (sitemap->read.cut ? "true" : "false") << ", \"problems\": [";
    for (std::size_t i = 0; i < sitemap->problems.size(); ++i) {
        out << (i ? ", " : "") << "{\"url\": " << jsonString(sitemap->problems[i].url)
            << ", \"reason\": " << jsonString(sitemap->problems[i].what) << "}";
    }
    out << "], \"orphans\": [";
    for (std::size_t i = 0; i < sitemap->orphans.size(); ++i)
        out << (i ? ", " : "") << jsonString(sitemap->orphans[i]);
    out << "], \"orphansNote\": "
        << (sitemap->orphansNote.empty() ? "null" : jsonString(sitemap->orphansNote)) << "}";
}

} // namespace

namespace {
// Declared ahead for writeJson, which lists the suggestions by the same choice of links as the
// SARIF and Markdown reports.
std::vector<const UrlNode*> failedLinks(const SiteCheck& site);
} // namespace

// The history has three cases. A null pointer means that none was asked for, and both "changes"
// and "history" are left out; a failed result gives null changes and "recorded": false with the
// reason; a good one gives the lists. Without fixes the "suggestions" member is left out
// altogether, while an empty list means that none was found.
void writeJson(const SiteCheck& site, std::ostream& out, const Result<CheckChanges>* history,
               const FixSuggestions* fixes) {
    const UrlNode* home = site.homePage();
    // A site without a home page gives null for its address, and a cancelled check gives null for
    // its end.
    out << "{\"summary\": {"
        << "\"homePage\": " << (home ? jsonString(home->urlText()) : "null")
        << ", \"total\": " << site.counts().total << ", \"good\": " << site.counts().good
        << ", \"broken\": " << site.counts().broken << ", \"skipped\": " << site.counts().skipped
        << ", \"timedOut\": " << site.counts().timedOut
        << ", \"unverified\": " << site.counts().unverified << ", \"urls\": " << site.counts().urls
        << ", \"brokenUrls\": " << site.counts().brokenUrls
        << ", \"startTime\": " << jsonTime(site.startTime())
        << ", \"endTime\": " << (site.cancelled() ? "null" : jsonTime(site.endTime()))
        << ", \"elapsedText\": " << jsonString(site.elapsedText())
        << ", \"cancelled\": " << (site.cancelled() ? "true" : "false")
        << ", \"insecure\": " << (site.options().insecure ? "true" : "false")
        << ", \"certificates\": [";
    for (std::size_t i = 0; i < site.certificates().size(); ++i) {
        const ServerCertificate& certificate = site.certificates()[i];
        // The expiry is kept in seconds since 1970 and is written in UTC, so the report does not
        // depend on the time zone of the machine.
        out << (i ? ", " : "") << "{\"server\": " << jsonString(certificate.server)
            << ", \"expires\": "
            << jsonString(QDateTime::fromSecsSinceEpoch(certificate.expires, Qt::UTC)
                              .toString(Qt::ISODate)
                              .toStdString())
            << "}";
    }
    out << "]";
    writeJsonSitemap(site.sitemap(), out);
    out << ", \"truncated\": [";
    // Pages cut at a limit: what was left out of them was never checked.
    bool first = true;
    // The comma goes by a flag and not by a position, because most calls may write nothing: only
    // pages that were cut get an entry.
    forEachInPreOrder(site.homePage(), [&out, &first](UrlNode* node) {
        if (!pageWasCut(*node))
            return;
        out << (first ? "" : ", ") << "{\"url\": " << jsonString(node->urlText())
            << ", \"reason\": " << jsonString(node->error()) << "}";
        first = false;
    });
    out << "]},\n\"urls\": ";
    writeJsonUrls(site.homePage(), out);
    if (fixes) {
        out << ",\n\"suggestions\": [";
        bool firstFix = true;
        // An address that fails on several pages has a node for each of them, so the set keeps its
        // suggestion from being written more than once.
        std::unordered_set<std::string, TextHash, std::equal_to<>> told;
        for (const UrlNode* node : failedLinks(site)) {
            const Suggestion* fix = fixes->forAddress(node->urlText());
            // The order of the tests matters: an address enters the set only once it is known to
            // have a suggestion.
            if (!fix || !told.emplace(node->urlText()).second)
                continue;
            out << (firstFix ? "\n" : ",\n") << "{\"url\": " << jsonString(node->urlText())
                << ", \"address\": " << jsonString(fix->address)
                << ", \"why\": " << jsonString(fix->why) << ", \"confidence\": " << fix->confidence
                << "}";
            firstFix = false;
        }
        out << "]";
    }
    if (history) {
        out << ",\n\"changes\": ";
        if (*history) {
            const CheckChanges* found = &history->value();
            // The days are counted to the start of the check, not to the moment of writing, so the
            // same check gives the same numbers whenever it is printed.
            out << "{\"since\": " << jsonTime(found->since)
                << ", \"newBroken\": " << jsonLinks(found->newBroken, site.startTime())
                << ", \"stillBroken\": " << jsonLinks(found->stillBroken, site.startTime())
                << ", \"fixed\": " << jsonLinks(found->fixed, site.startTime()) << "}";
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

// Each page is a suite and each link on it that did not pass is a test case. Good links are not
// listed, so the number of tests is the failures plus the skipped, not the links checked.
// Everything is gathered before the first line is written, because the opening tags already carry
// the totals.
void writeJUnit(const SiteCheck& site, std::ostream& out) {
    // Suites in the order their first broken link appears in the tree.
    std::vector<std::pair<const UrlNode*, std::vector<const UrlNode*>>> suites;
    int tests = 0;
    int failures = 0;
    forEachInPreOrder(site.homePage(), [&](UrlNode* node) {
        const UrlStatus status = node->status.load();
        if (status != UrlStatus::Lost && status != UrlStatus::TimedOut &&
            status != UrlStatus::Unverified)
            return;
        // A search through a vector, and not a map, keeps the suites in the order in which they
        // were met.
        auto suite = std::find_if(suites.begin(), suites.end(),
                                  [node](const auto& s) { return s.first == node->parent; });
        if (suite == suites.end()) {
            suites.emplace_back(node->parent, std::vector<const UrlNode*>());
            suite = std::prev(suites.end());
        }
        suite->second.push_back(node);
        ++tests;
        // The comparison adds 1 or 0. With three lost links, one timed out and one unverified,
        // tests is 5 and failures 4, which leaves 1 skipped.
        failures += status != UrlStatus::Unverified;
    });
    // An unverified link is no failure: the server would not tell.
    auto skipped = [](const UrlNode* node) { return node->status.load() == UrlStatus::Unverified; };
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"ypk-check\" tests=\"" << tests << "\" failures=\"" << failures
        << "\" skipped=\"" << tests - failures << "\">\n";
    for (const auto& [page, nodes] : suites) {
        // The home page has no parent, so when it fails itself its suite has an empty name.
        const std::string pageName = xmlText(page ? page->urlText() : std::string_view());
        const auto skips = std::count_if(nodes.begin(), nodes.end(), skipped);
        out << "  <testsuite name=\"" << pageName << "\" tests=\"" << nodes.size()
            << "\" failures=\"" << nodes.size() - static_cast<std::size_t>(skips) << "\" skipped=\""
            << skips << "\">\n";
        for (const UrlNode* node : nodes) {
            const UrlRow row = urlRow(*node);
            const std::string detail = resultDetail(row);
            // The same name opens and closes the element below, so the two tags cannot differ.
            const char* element = skipped(node) ? "skipped" : "failure";
            out << "    <testcase classname=\"" << pageName << "\" name=\""
                << xmlText(node->urlText()) << "\">\n"
                << "      <" << element << " type=\"" << xmlText(row.statusName) << "\" message=\""
                << xmlText(row.statusName + (detail.empty() ? "" : " " + detail)) << "\">"
                << xmlText("Link label: " + std::string(node->label())) << "</" << element << ">\n"
                << "    </testcase>\n";
        }
        out << "  </testsuite>\n";
    }
    out << "</testsuites>\n";
}

namespace {

// The broken and timed-out links, in tree pre-order: what a CI job fails on.
std::vector<const UrlNode*> failedLinks(const SiteCheck& site) {
    // Unverified links are left out here, while writeJUnit makes its own choice and shows them as
    // skipped.
    std::vector<const UrlNode*> failed;
    forEachInPreOrder(site.homePage(), [&failed](UrlNode* node) {
        const UrlStatus status = node->status.load();
        if (status == UrlStatus::Lost || status == UrlStatus::TimedOut)
            failed.push_back(node);
    });
    return failed;
}

// "404", "200 soft 404: ...", "Timesout Timed out": the code or reason.
std::string failureText(const UrlNode& node) {
    const UrlRow row = urlRow(node);
    const std::string detail = resultDetail(row);
    // For a lost link the detail speaks for itself, and the status name steps in only when there
    // is none. Any other status is named first, since its detail alone would not say what
    // happened.
    return node.status.load() == UrlStatus::Lost
               ? (detail.empty() ? row.statusName : detail)
               : row.statusName + (detail.empty() ? "" : " " + detail);
}

} // namespace

namespace {

// The address as a link on page would name it: relative to the page's
// folder when both are on one server, else whole.
std::string linkFrom(std::string_view page, const std::string& address) {
    const UrlParts from(page);
    const UrlParts to(address);
    // Protocol and host are compared without regard to letter case, as both mean the same in
    // either; the port must be equal as well, or a relative link would lead to another server.
    if (lowerAscii(from.protocol) != lowerAscii(to.protocol) ||
        lowerAscii(from.host) != lowerAscii(to.host) || from.port != to.port)
        return address;
    // Folder by folder: the ones in common stay, the page's others are "..".
    std::size_t common = 0;
    // Only a slash moves the mark, so folders that merely begin alike are not taken as shared:
    // "/abc/" and "/abd/" have just the first "/" in common.
    for (std::size_t i = 0;
         i < std::min(from.path.size(), to.path.size()) && from.path[i] == to.path[i]; ++i) {
        if (from.path[i] == '/')
            common = i + 1;
    }
    std::string link;
    // Each slash left in the page's path is one folder to climb out of. From "/a/b/" to
    // "/a/c/q.html" the common part is "/a/", "b/" gives one "../", and the link becomes
    // "../c/q.html".
    for (std::size_t i = common; i < from.path.size(); ++i) {
        if (from.path[i] == '/')
            link += "../";
    }
    link += to.path.substr(common) + to.document + to.params;
    if (!to.bookmark.empty())
        link += "#" + to.bookmark;
    // An empty link would mean the page itself and not its folder, so the folder is named as "./".
    return link.empty() ? "./" : link;
}

} // namespace

void writeSarif(const SiteCheck& site, std::ostream& out, const FixSuggestions* fixes) {
    // The run declares that columns count Unicode code points, so the column, offset and length of
    // a node must be in that unit for the regions below to hit the right text.
    out << "{\"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\", \"version\": "
           "\"2.1.0\", \"runs\": [{\"tool\": {\"driver\": {\"name\": \"ypk-check\", "
           "\"version\": "
        << jsonString(YPK_VERSION)
        << ", \"rules\": [{\"id\": \"broken-link\", \"shortDescription\": {\"text\": \"A link "
           "that does not lead to a working page\"}}, {\"id\": \"timed-out-link\", "
           "\"shortDescription\": {\"text\": \"A link that did not answer in time\"}}]}}, "
           "\"columnKind\": \"unicodeCodePoints\", \"results\": [";
    bool first = true;
    for (const UrlNode* node : failedLinks(site)) {
        const bool lost = node->status.load() == UrlStatus::Lost;
        // A link is reported on the page that holds it. The home page has no such page and is
        // reported on itself.
        const std::string page(node->parent ? node->parent->urlText() : node->urlText());
        out << (first ? "\n" : ",\n") << "{\"ruleId\": \""
            << (lost ? "broken-link" : "timed-out-link") << "\", \"level\": \""
            << (lost ? "error" : "warning") << "\", \"message\": {\"text\": "
            << jsonString(
                   failureText(*node) + ": " + std::string(node->urlText()) +
                   (node->label().empty() ? "" : " (\"" + std::string(node->label()) + "\")"))
            << "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": "
            << jsonString(page) << "}";
        // A line of 0 means that the place is not known; the result then names the page alone,
        // without a region.
        if (node->line > 0)
            out << ", \"region\": {\"startLine\": " << node->line
                << ", \"startColumn\": " << node->column << "}";
        out << "}}]";
        // A suggested fix replaces the address as the page writes it, so
        // that a review tool can offer it.
        const Suggestion* fix = lost && fixes ? fixes->forAddress(node->urlText()) : nullptr;
        // The fix needs the exact place of the address, so it is left out when the line or the
        // length is not known. Only lost links get one, because a link that timed out may still be
        // right.
        if (fix && node->line > 0 && node->addressLength > 0) {
            // The offset leads from the link's column to its address. With column 5, offset 9 and
            // length 12 the region runs from 14 to 26, and as SARIF's end column is exclusive,
            // columns 14 to 25 are replaced.
            const int start = node->column + node->addressOffset;
            out << ", \"fixes\": [{\"description\": {\"text\": "
                << jsonString("Link to " + fix->address + ": " + fix->why + " (" +
                              std::to_string(fix->confidence) + "% sure)")
                << "}, \"artifactChanges\": [{\"artifactLocation\": {\"uri\": " << jsonString(page)
                << "}, \"replacements\": [{\"deletedRegion\": {\"startLine\": " << node->line
                << ", \"startColumn\": " << start
                << ", \"endColumn\": " << start + node->addressLength
                << "}, \"insertedContent\": {\"text\": " << jsonString(linkFrom(page, fix->address))
                << "}}]}]}]";
        }
        out << "}";
        first = false;
    }
    out << "\n]}]}\n";
}

void writeMarkdown(const SiteCheck& site, std::ostream& out, const FixSuggestions* fixes) {
    // A table cell: no line breaks, and "|" and HTML kept as text (a
    // comment that shows it would render a label's tags).
    const auto cell = [](std::string_view text) {
        std::string escaped;
        for (const char c : text) {
            // The "&" is escaped too, so that a label which holds the text "&lt;" is shown as
            // written and not as "<".
            if (c == '|')
                escaped += "\\|";
            else if (c == '\n' || c == '\r')
                escaped += ' ';
            else if (c == '<')
                escaped += "&lt;";
            else if (c == '>')
                escaped += "&gt;";
            else if (c == '&')
                escaped += "&amp;";
            else
                escaped += c;
        }
        return escaped;
    };
    const std::vector<const UrlNode*> failed = failedLinks(site);
    const UrlNode* home = site.homePage();
    out << "### Links checked from " << cell(home ? home->urlText() : std::string_view()) << "\n\n";
    // With nothing failed one sentence takes the place of the table, and the heading above it is
    // still written.
    if (failed.empty()) {
        out << "No broken links among " << site.counts().urls << " URLs.\n";
        return;
    }
    out << failed.size() << (failed.size() == 1 ? " link" : " links") << " to mend:\n\n"
        << "| Broken link | Code | Label | Page | Line | Try |\n|---|---|---|---|---|---|\n";
    // Each page's links together, in the order the pages were met, the home
    // page's first: a page is mended at one go.
    std::vector<const UrlNode*> byPage;
    byPage.reserve(failed.size());
    std::unordered_map<const UrlNode*, std::vector<const UrlNode*>> onPage;
    std::vector<const UrlNode*> pages;
    for (const UrlNode* node : failed) {
        // The lookup creates an empty list the first time a page is met, and that emptiness is the
        // sign to note the page, so each page is noted once. A failed home page goes under the
        // null parent.
        std::vector<const UrlNode*>& links = onPage[node->parent];
        if (links.empty())
            pages.push_back(node->parent);
        links.push_back(node);
    }
    // Pre-order can meet a deeper page before the home page's own later links, so home is moved to
    // the front afterwards. The stable form keeps the rest in order: A, home, B becomes home, A,
    // B.
    std::stable_partition(pages.begin(), pages.end(),
                          [home](const UrlNode* page) { return page == home; });
    for (const UrlNode* page : pages)
        byPage.insert(byPage.end(), onPage[page].begin(), onPage[page].end());
    for (const UrlNode* node : byPage) {
        // All six cells are written for every link, and a missing page, line or suggestion leaves
        // its cell empty, so each row fits the header.
        out << "| " << cell(node->urlText()) << " | " << cell(failureText(*node)) << " | "
            << cell(node->label()) << " | "
            << cell(node->parent ? node->parent->urlText() : std::string_view()) << " | "
            << (node->line > 0 ? std::to_string(node->line) + ":" + std::to_string(node->column)
                               : std::string())
            << " | ";
        if (const Suggestion* fix = fixes ? fixes->forAddress(node->urlText()) : nullptr)
            out << cell(fix->address);
        out << " |\n";
    }
}

std::string changesLine(const CheckChanges& changes) {
    const std::string counts = std::to_string(changes.newBroken.size()) + " new broken, " +
                               std::to_string(changes.stillBroken.size()) + " still broken, " +
                               std::to_string(changes.fixed.size()) + " fixed" +
                               notCheckedText(changes) + ".";
    // An invalid time means that there was no earlier check to compare with, so the sentence says
    // so and gives no date.
    if (!changes.since.isValid())
        return "No earlier check of this address: " + counts;
    return "Changes since " + changes.since.toString("yyyy-MM-dd HH:mm:ss").toStdString() + ": " +
           counts;
}

namespace {

std::string counted(std::int64_t value, const std::string& one, const std::string& many) {
    // Only exactly 1 takes the singular, so zero reads "0 links".
    return groupedNumber(value) + " " + (value == 1 ? one : many);
}

} // namespace

// "1 minutes 1 seconds" as a sentence says it: "1 minute 1 second".
std::string singularUnits(std::string text) {
    for (const char* unit : {"hour", "minute", "second"}) {
        const std::string plural = std::string("1 ") + unit + "s";
        // The search goes on one character past each match, so it moves forward even when a match
        // is left as it is.
        for (std::size_t at = text.find(plural); at != std::string::npos;
             at = text.find(plural, at + 1)) {
            // Without this test the end of a larger number would match: in "11 minutes 1 seconds"
            // the "1 minutes" inside "11 minutes" must stay, and only "1 seconds" loses its s.
            const bool wordStart = at == 0 || text[at - 1] == ' ';
            if (wordStart)
                text.erase(at + plural.size() - 1, 1);
        }
    }
    return text;
}

// A full line reads "12 URLs (40 links) checked in 1 minute 1 second: 1 broken URL (2 links), 3
// timed out." The broken count is given even when it is zero, while timed-out and unverified links
// are named only when there are some.
std::string summaryLine(const TreeCounts& counts, const std::string& elapsed) {
    std::string line = counted(counts.urls, "URL", "URLs") + " (" +
                       counted(counts.total, "link", "links") + ") checked in " +
                       singularUnits(elapsed) + ": " +
                       counted(counts.brokenUrls, "broken URL", "broken URLs") + " (" +
                       counted(counts.broken, "link", "links") + ")";
    // What was not seen to be fine is said, though it is no broken link.
    if (counts.timedOut > 0)
        line += ", " + groupedNumber(counts.timedOut) + " timed out";
    if (counts.unverified > 0)
        line += ", " + groupedNumber(counts.unverified) + " unverified";
    return line + ".";
}

} // namespace ypk
