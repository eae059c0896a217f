#include "engine/sitemap.h"

#include <QXmlStreamReader>

#include <zlib.h>

#include "engine/text.h"

namespace ypk {

SitemapText parseSitemap(std::string_view xml) {
    SitemapText out;
    QXmlStreamReader reader(QByteArray(xml.data(), static_cast<qsizetype>(xml.size())));
    bool rootSeen = false;
    QString parent; // the element a <loc> is read inside
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        if (!rootSeen) {
            rootSeen = true;
            if (name == u"sitemapindex") {
                out.index = true;
            } else if (name != u"urlset") {
                out.error = "not a sitemap (its root is <" + name.toString().toStdString() + ">)";
                return out;
            }
            continue;
        }
        if (name == u"url" || name == u"sitemap") {
            parent = name.toString();
        } else if (name == u"loc" && (parent == u"url" || parent == u"sitemap")) {
            const std::string location =
                trimText(reader.readElementText(QXmlStreamReader::SkipChildElements).toStdString());
            if (!location.empty())
                out.locations.push_back(location);
            parent.clear();
        }
    }
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
        // A broken file lists nothing: where it broke, the rest is unknown.
        out.locations.clear();
        out.error = "not well-formed XML: " + reader.errorString().toStdString() + " (line " +
                    std::to_string(reader.lineNumber()) + ")";
    } else if (!rootSeen)
        out.error = "empty";
    return out;
}

bool isGzip(std::string_view data) {
    return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
           static_cast<unsigned char>(data[1]) == 0x8b;
}

std::optional<std::string> gunzip(std::string_view data, std::size_t limit) {
    z_stream stream{};
    // 16 + the window: a gzip header, not zlib's.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char chunk[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        out.append(chunk, sizeof chunk - stream.avail_out);
        if (out.size() > limit) {
            status = Z_MEM_ERROR;
            break;
        }
        // A file of several gzip members (as "cat a.gz b.gz" makes) is read
        // to its last, as gunzip reads it.
        if (status == Z_STREAM_END && stream.avail_in > 0 &&
            static_cast<unsigned char>(*stream.next_in) == 0x1f) {
            if (inflateReset(&stream) != Z_OK)
                break;
            status = Z_OK;
        }
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            status = Z_DATA_ERROR; // ended before the stream did
            break;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace ypk
