// Any node texts (fields split at NUL bytes) through the TSV and JSON
// writers: the TSV keeps one line of nine fields per node, and the JSON
// reads back with every text as it was (bytes that are not UTF-8 as U+FFFD).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/url_table.h"
#include "engine/url_node.h"

// Builds a chain of three nodes from the fuzz bytes, home to child to grandchild, runs it through
// both writers and aborts when their output has the wrong shape or a text comes back changed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> fields(9);
    std::size_t field = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // A NUL moves on to the next field until the ninth is reached; later NULs are kept there
        // as data, so the index never passes the end.
        if (data[i] == 0 && field + 1 < fields.size())
            ++field;
        else
            fields[field] += static_cast<char>(data[i]);
    }
    auto home = std::make_unique<ypk::UrlNode>(fields[0]);
    home->id = 1;
    home->level = 1;
    home->setLabel(fields[1]);
    home->updateResult([&fields](ypk::FetchResult& result) {
        result.httpCode = fields[2];
        result.contentType = fields[3];
    });
    home->status.store(ypk::UrlStatus::Ok);
    ypk::UrlNode* parent = home.get();
    for (int i = 0; i < 2; ++i) {
        // The first child takes fields 4 and 5 as address and label, the second takes 6 and 7.
        auto child = std::make_unique<ypk::UrlNode>(fields[4 + 2 * i]);
        child->id = 2 + i;
        child->parent = parent;
        child->level = parent->level + 1;
        child->setLabel(fields[5 + 2 * i]);
        child->status.store(i ? ypk::UrlStatus::Lost : ypk::UrlStatus::Skipped);
        // The plain pointer is taken before the move gives the node to its parent, and the next
        // turn hangs its child below it.
        ypk::UrlNode* raw = child.get();
        parent->addChild(std::move(child));
        parent = raw;
    }

    std::ostringstream tsv;
    ypk::writeTsvRows(home.get(), tsv);
    int lines = 0;
    int tabs = 0;
    for (const char c : tsv.str()) {
        if (c == '\n') {
            // Nine tabs separate ten columns, so a raw tab or line feed let through from a text
            // would upset this count or the count of lines.
            if (tabs != 9) // ten columns
                std::abort();
            ++lines;
            tabs = 0;
        }
        tabs += c == '\t';
    }
    // Three nodes give three lines, and one more line comes besides them.
    if (lines != 4)
        std::abort();

    std::ostringstream json;
    ypk::writeJsonUrls(home.get(), json);
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.str()), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 3)
        std::abort();
    const QJsonObject first = doc.array()[0].toObject();
    // Both sides pass through Qt's UTF-8 decoding, so invalid bytes become U+FFFD in the expected
    // text too.
    auto same = [](const QJsonValue& value, const std::string& text) {
        return value.toString() ==
               QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    };
    if (!same(first["linkLabel"], fields[1]) || !same(first["httpCode"], fields[2]) ||
        !same(first["contentType"], fields[3]) ||
        !same(doc.array()[2].toObject()["linkLabel"], fields[7]))
        std::abort();
    return 0;
}
