// Writes the manual pages and shell completions of ypk-check, made from its
// options, into the folder given: the build makes them, the package
// installs them.

#include <fstream>
#include <iostream>
#include <string>

#include "cli/check_command.h"

namespace {

// The window takes an address, or nothing; its settings are its own dialog's.
const char* WindowPage =
    ".TH YPK 1 \"\" \"ypk\" \"User Commands\"\n"
    ".SH NAME\nypk \\- the website checker's window\n"
    ".SH SYNOPSIS\n.B ypk\n[\\fIURL\\fR]\n"
    ".SH DESCRIPTION\nOpens the window of the website checker: type the address of a home "
    "page and press F9 or Enter; every URL of the site shows in the tree with its status, size "
    "and code, F8 shows the report, F3 mails it. Preferences holds the settings, also kept in "
    "~/.config/ypk/config.ini. With \\fIURL\\fR the check of that address starts at once. "
    "The help the window opens (F1) is installed under /usr/share/ypk/help.\n"
    ".SH SEE ALSO\n.BR ypk\\-check (1)\n";

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        std::cerr << "ypk-docs: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ypk-docs FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    const bool ok = write(folder + "/ypk-check.1", ypk::manPage()) &&
                    write(folder + "/ypk.1", WindowPage) &&
                    write(folder + "/ypk-check.bash", ypk::completionScript("bash")) &&
                    write(folder + "/_ypk-check", ypk::completionScript("zsh")) &&
                    write(folder + "/ypk-check.fish", ypk::completionScript("fish"));
    return ok ? 0 : 1;
}
