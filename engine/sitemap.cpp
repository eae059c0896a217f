#include "engine/sitemap.h"

#include <algorithm>

#include <QXmlStreamReader>

#include <zlib.h>

#include "engine/text.h"

namespace ypk {

namespace {

// Where the reading of a sitemap stands between its tokens.
struct SitemapReading {
    SitemapText out;
    std::size_t keep = SIZE_MAX;
    bool rootSeen = false;
    QString parent;     // the element a <loc> is read inside
    bool inLoc = false; // the text read is a <loc>'s
    QString location;

    // False when the file is no sitemap: the reading ends.
    bool start(QStringView name) {
        if (!rootSeen) {
            rootSeen = true;
            out.index = name == u"sitemapindex";
            if (!out.index && name != u"urlset") {
                out.error = "not a sitemap (its root is <" + name.toString().toStdString() + ">)";
                return false;
            }
        } else if (name == u"url" || name == u"sitemap") {
            parent = name.toString();
        } else if (name == u"loc" && (parent == u"url" || parent == u"sitemap")) {
            inLoc = true;
            location.clear();
            parent.clear();
        }
        return true;
    }
    void endLocation() {
        inLoc = false;
        const std::string address = trimText(location.toStdString());
        if (address.empty())
            return;
        if (out.index || out.locations.size() < keep)
            out.locations.push_back(address);
        ++out.entries;
    }
};

} // namespace

SitemapText parseSitemap(std::string_view xml, std::size_t keep) {
    // Fed a piece at a time: given all at once, the reader would hold the
    // whole file as UTF-16 too, and a sitemap may be 50 MB.
    constexpr std::size_t Piece = 256 * 1024;
    QXmlStreamReader reader;
    std::size_t fed = 0;
    const auto feed = [&] {
        const std::size_t size = std::min(Piece, xml.size() - fed);
        reader.addData(QByteArray(xml.data() + fed, static_cast<qsizetype>(size)));
        fed += size;
    };
    feed();
    SitemapReading reading;
    reading.keep = keep;
    for (;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (reader.hasError() && reader.error() == QXmlStreamReader::PrematureEndOfDocumentError &&
            fed < xml.size()) {
            feed();
            continue;
        }
        if (reader.hasError() || token == QXmlStreamReader::EndDocument)
            break;
        if (token == QXmlStreamReader::Characters && reading.inLoc)
            reading.location += reader.text();
        else if (token == QXmlStreamReader::EndElement && reading.inLoc)
            reading.endLocation();
        else if (token == QXmlStreamReader::StartElement && !reading.start(reader.name()))
            return std::move(reading.out);
    }
    SitemapText& out = reading.out;
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
        // A broken file lists nothing: where it broke, the rest is unknown.
        out.locations.clear();
        out.entries = 0;
        out.error = "not well-formed XML: " + reader.errorString().toStdString() + " (line " +
                    std::to_string(reader.lineNumber()) + ")";
    } else if (!reading.rootSeen) {
        out.error = "empty";
    }
    return std::move(out);
}

bool isGzip(std::string_view data) {
    // Where char is signed, 0x8b would read as negative and never match without the cast.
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
