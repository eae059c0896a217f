#pragma once

// The settings file's place and the stored forms of its values: the date
// of lastday, the address history's comma form, the scrambled SMTP password.

#include <optional>
#include <string>
#include <vector>

#include <QDateTime>

#include "settings/settings.h"
#include "settings/ini_file.h"

namespace ypk {

// Where config.ini lives: beside the executable when that folder already
// holds one or can be written, else in the user's configuration folder
// ($XDG_CONFIG_HOME or ~/.config) under "ypk".
std::string configFilePath();

// The date-and-time text of lastday ("2026-12-15 08:30:00"; the time is left
// out at midnight), and its reading; nothing when the text is no such date.
std::string formatLastDay(const QDateTime& time);
std::optional<QDateTime> parseLastDay(const std::string& text);

// A decimal whole number, optionally signed; nothing for any other text.
std::optional<long long> readWholeNumber(const std::string& text);

// The maxThread text as a number: "0x.." hexadecimal, anything else that is
// not an integer 10; then brought into 1..100.
int readMaxThread(const std::string& text);

// The 34-character scrambled form of a password, and back. A text that is
// not a scrambled password reads as the empty password.
std::string scramblePassword(const std::string& plain);
std::string unscramblePassword(const std::string& scrambled);

// A secret of any length and any bytes (a webhook address, a site's login,
// request headers) as the file keeps it: "~1:" and base64 of its bytes mixed
// with a fixed key stream, so that it is not read at a glance; and back. A
// text without the prefix is read as the 34-character scrambled form of
// older files.
std::string obscureText(const std::string& plain);
std::string revealText(const std::string& kept);

// The address history's comma form: entries with a blank, a control
// character, a quote or a comma are quoted, quotes doubled.
std::string joinHistory(const std::vector<std::string>& entries);
std::vector<std::string> splitHistory(const std::string& text);

} // namespace ypk
