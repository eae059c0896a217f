/*
 * Builds the request that asks an archive for a copy of an address and picks the copy's address
 * out of its JSON answer; nothing here keeps state.
 */
#include "engine/archive_copy.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ypk {

std::string archivedKey(std::string_view address) {
    return "archived:" + std::string(address);
}

std::string archiveQuery(std::string_view base, std::string_view address) {
    // Encoding turns the address's own '?', '&' and '#' into %3F, %26 and %23, so they cannot
    // split or end the url parameter.
    const QByteArray encoded =
        QByteArray::fromRawData(address.data(), static_cast<qsizetype>(address.size()))
            .toPercentEncoding();
    return std::string(base) + (base.find('?') == std::string_view::npos ? "?" : "&") +
           "url=" + encoded.toStdString();
}

std::string archivedSnapshot(std::string_view answer) {
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(answer.data(), static_cast<qsizetype>(answer.size())));
    // A missing key or a value of another type reads as an empty object, so unparsable JSON ends
    // in the empty result below.
    const QJsonObject closest =
        document.object()["archived_snapshots"].toObject()["closest"].toObject();
    const QString url = closest["url"].toString();
    // Only an http(s) copy the service calls available is a copy to link.
    if (!closest["available"].toBool() ||
        !(url.startsWith("http://") || url.startsWith("https://")))
        return {};
    return url.toStdString();
}

} // namespace ypk
