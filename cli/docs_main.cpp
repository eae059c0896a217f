// Writes the manual pages and shell completions of ypk-check, made from its
// options, into the folder given: the build makes them, the package
// installs them. With the guide's folder and a help folder it also makes
// the help pages the window opens from the guide; --settings-table prints
// the guide's table of every setting.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextDocument>

#include "cli/check_command.h"
#include "settings/option_table.h"

namespace fs = std::filesystem;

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

// The help page of each page of the guide: the window opens index.html (F1)
// and tool.html (F1 in Preferences).
const std::map<std::string, std::string> HelpPages = {{"window.md", "index.html"},
                                                      {"settings.md", "tool.html"},
                                                      {"command-line.md", "command-line.html"},
                                                      {"monitoring.md", "monitoring.html"},
                                                      {"links.md", "links.html"},
                                                      {"local-server.md", "local-server.html"},
                                                      {"development.md", "development.html"},
                                                      {"README.md", "index.html"}};

constexpr const char* TableStart = "<!-- settings table -->\n";
constexpr const char* TableEnd = "<!-- end of the settings table -->";

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        std::cerr << "ypk-docs: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One page of the guide as a help page: its links to other pages lead to
// their help pages, and the settings table is the one the options make.
std::string helpPage(std::string markdown) {
    if (const std::size_t start = markdown.find(TableStart); start != std::string::npos) {
        const std::size_t end = markdown.find(TableEnd, start);
        if (end != std::string::npos)
            markdown.replace(start + std::string(TableStart).size(),
                             end - start - std::string(TableStart).size(), ypk::settingsTable());
    }
    QString text = QString::fromStdString(markdown);
    for (const auto& [page, help] : HelpPages)
        text.replace("](" + QString::fromStdString(page), "](" + QString::fromStdString(help));
    QTextDocument document;
    document.setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
    const QRegularExpressionMatch title =
        QRegularExpression("^# (.+)$", QRegularExpression::MultilineOption).match(text);
    document.setMetaInformation(QTextDocument::DocumentTitle,
                                "Zelmo Website Monitor: " + title.captured(1));
    return document.toHtml().toStdString();
}

bool writeHelp(const fs::path& guide, const fs::path& help) {
    std::error_code error;
    fs::create_directories(help, error);
    bool ok = true;
    for (const auto& [page, html] : HelpPages) {
        if (page == "README.md")
            continue;
        const fs::path source = guide / page;
        if (!fs::exists(source)) {
            std::cerr << "ypk-docs: " << source << " is missing\n";
            ok = false;
            continue;
        }
        ok = write((help / html).string(), helpPage(readText(source))) && ok;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--settings-table") {
        std::cout << ypk::settingsTable();
        return 0;
    }
    if (argc != 2 && argc != 4) {
        std::cerr << "usage: ypk-docs FOLDER [GUIDE HELP] | ypk-docs --settings-table\n";
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = write(folder + "/ypk-check.1", ypk::manPage()) &&
              write(folder + "/ypk.1", WindowPage) &&
              write(folder + "/ypk-check.bash", ypk::completionScript("bash")) &&
              write(folder + "/_ypk-check", ypk::completionScript("zsh")) &&
              write(folder + "/ypk-check.fish", ypk::completionScript("fish"));
    if (argc == 4) {
        // The page's text is laid out with fonts: a platform without a screen.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int appArgc = 1;
        QGuiApplication app(appArgc, argv);
        ok = writeHelp(argv[2], argv[3]) && ok;
    }
    return ok ? 0 : 1;
}
