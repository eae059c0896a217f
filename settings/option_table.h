#pragma once

// Every option in one table: its key in the settings file and when it is
// written, its range, the options dialog's control, and for the options
// ypk-check takes its flag and help line. A default is the Settings field's
// own, which for the options of a check is CheckOptions' own. The settings
// file, the dialog and ypk-check all read this table; adding an option is
// its row, the field it fills and the code that uses it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QDateTime>

#include "engine/result.h"
#include "settings/settings.h"

namespace ypk {

struct Option {
    using Field = std::variant<bool Settings::*, std::int32_t Settings::*, std::string Settings::*,
                               std::vector<std::string> Settings::*, QDateTime Settings::*>;
    enum class Form {
        Plain,
        Scrambled, // a text kept as the scrambled password form
        Clamped,   // a number brought into its range instead of read as the default
        Line,      // a text of one line: it goes into a request header
        File,      // the name of a file that must be readable when given
        Pattern,   // a regular expression that must compile
        Header,    // a request header, "Name: value", on one line
        Login,     // "name:password" on one line
        Choice,    // one of the words of choices
        Site,      // a site of the timed checks' list (site_entry.h)
    };
    const char* section;
    const char* key;
    Field field;
    std::int32_t low = 0; // range of a number
    std::int32_t high = 0;
    // Written on save when this holds of the settings; null: always. Keys
    // written only under a condition keep their old line otherwise.
    bool (*written)(const Settings&) = nullptr;
    Form form = Form::Plain;
    bool saved = true; // false: read only (kept by hand in the file)
    // A secret: the file keeps it obscured (obscureText), whatever its length.
    bool secret = false;
    const char* widget = nullptr; // the dialog's spin box or slider (its object name)
    // ypk-check's --flag (a yes/no option also has --no-flag); null: none.
    const char* flag = nullptr;
    const char* valueName = nullptr;
    // The flag's help: "{range}" and "{default}" are filled in from the row.
    const char* help = nullptr;
    const char* offHelp = nullptr;      // the --no- form's help
    void (*given)(Settings&) = nullptr; // what giving the flag sets besides the field
    const char* choices = nullptr;      // a Choice's words, "|" between them
    // What the key is, for the reference of settings, where no help says it.
    const char* about = nullptr;
};

// The table, in the order keys are written.
std::span<const Option> optionTable();

// The row of a settings key; aborts for a key the table lacks (a slip in
// the code that names it).
const Option& optionNamed(std::string_view key);

// Every key as a Markdown table: its section and key, values, default,
// ypk-check's flag and what it is; the guide holds it, a test keeps the
// two the same.
std::string settingsTable();

// The row's help line with its range and default filled in.
std::string optionHelp(const Option& option);

// Takes a flag given on the command line into settings: a yes/no option
// as yes, a number within range, one line of text; a list gets one more
// entry. Fails with the message to show;
// arg is the flag as written.
Result<> takeFlagValue(const Option& option, const std::string& arg, const std::string& text,
                       Settings& settings);

// Whether text is a value of the option's form (one line, a readable file,
// a pattern that compiles, ...); the failure says what the option takes
// ("takes a regular expression; ..."), for the caller to name the option.
Result<> checkOptionValue(const Option& option, const std::string& text);

// Fails with the first value the settings hold that its option would not
// take (a file that cannot be read, a pattern that does not compile, ...),
// as a settings file edited by hand may hold.
Result<> checkSettingValues(const Settings& settings);

} // namespace ypk
