/*
 * Prints the tree of a check as text for other programs, walking it in pre-order and writing each
 * node straight to the stream. Both writers take the status name, code, size and content type from
 * urlRow, and the address and label from the node itself. Addresses, labels and content types pass
 * through the escape of their format, so a tab or a quote in a label cannot break a row or an
 * object.
 */
#include "cli/url_table.h"

#include "report/suggestions.h"

#include <QString>

#include "engine/url_row.h"
#include "engine/url_tree.h"

namespace ypk {

// The backslash is doubled so that the escapes can be undone: a real tab becomes \t, while a
// backslash followed by a t in the text becomes \\t.
std::string escapeTsv(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string jsonString(std::string_view text) {
    const QByteArray utf8 =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    std::string out = "\"";
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20)
                out += QString::asprintf("\\u%04x", c).toStdString();
            else
                out += ch;
        }
    }
    return out + "\"";
}

void writeTsvRows(UrlNode* home, std::ostream& out, const FixSuggestions* fixes) {
    out << "Id\tParentId\tLevel\tStatus\tHttpCode\tSize\tContentType\tUrlText\tLinkLabel\t"
           "Suggestion\n";
    forEachInPreOrder(home, [&out, fixes](UrlNode* node) {
        const UrlRow data = urlRow(*node);
        // Only a Lost node is looked up. Without a fix the last field is empty but its tab stays,
        // so every row has the header's ten fields.
        const Suggestion* fix = fixes && node->status.load() == UrlStatus::Lost
                                    ? fixes->forAddress(node->urlText())
                                    : nullptr;
        out << node->id << '\t' << node->parentId() << '\t' << node->level << '\t'
            << data.statusName << '\t' << escapeTsv(data.httpCode) << '\t' << data.size << '\t'
            << escapeTsv(data.contentType) << '\t' << escapeTsv(node->urlText()) << '\t'
            << escapeTsv(node->label()) << '\t' << (fix ? escapeTsv(fix->address) : "") << '\n';
    });
}

// The separator goes before each object but the first, so no comma trails; a tree without nodes
// gives just the brackets. No line end follows the closing bracket.
void writeJsonUrls(UrlNode* home, std::ostream& out) {
    out << "[";
    bool first = true;
    forEachInPreOrder(home, [&out, &first](UrlNode* node) {
        const UrlRow data = urlRow(*node);
        out << (first ? "\n" : ",\n") << "{\"id\": " << node->id
            << ", \"parentId\": " << node->parentId() << ", \"level\": " << node->level
            << ", \"status\": " << jsonString(data.statusName) << ", \"httpCode\": "
            << jsonString(data.httpCode)
            // An OK row's text is a note ("cached", "recovered on second look").
            << ", \"error\": "
            << (data.error.empty() || data.statusName == "OK" ? "null" : jsonString(data.error))
            << ", \"note\": "
            << (data.error.empty() || data.statusName != "OK" ? "null" : jsonString(data.error))
            << ", \"size\": " << data.size << ", \"contentType\": " << jsonString(data.contentType)
            << ", \"urlText\": " << jsonString(node->urlText())
            << ", \"linkLabel\": " << jsonString(node->label());
        // Only a link that went through redirects has them, and where it ended.
        if (const std::vector<RedirectHop> hops = redirectHops(node->redirects()); !hops.empty()) {
            out << ", \"redirects\": [";
            for (std::size_t i = 0; i < hops.size(); ++i) {
                out << (i ? ", " : "") << "{\"code\": " << hops[i].code
                    << ", \"to\": " << jsonString(hops[i].to) << "}";
            }
            // The last hop is where the link ended: with hops to a and then b, finalUrl is b. The
            // test above keeps hops from being empty, which back() needs.
            out << "], \"finalUrl\": " << jsonString(hops.back().to)
                << ", \"leavesHttps\": " << (leavesHttps(node->urlText(), hops) ? "true" : "false");
        }
        if (node->mixedContent)
            out << ", \"mixedContent\": true";
        // Where the link stands on its page, for an editor or a CI annotation.
        if (node->line > 0)
            out << ", \"line\": " << node->line << ", \"column\": " << node->column;
        out << "}";
        first = false;
    });
    out << "\n]";
}

} // namespace ypk
