#pragma once

// The sorted and filtered view of a flat list whose rows answer the tree's
// sort role (the broken addresses). GUI thread only.

#include <QSortFilterProxyModel>

namespace ypk {

class UrlFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit UrlFilterModel(QObject* parent = nullptr);
};

} // namespace ypk
