#pragma once

// The sorted view of the URL tree, or of the filter bar's matches, that the
// column headers ask for. GUI thread only.

#include <QSortFilterProxyModel>

namespace ypk {

class UrlFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit UrlFilterModel(QObject* parent = nullptr);
};

} // namespace ypk
