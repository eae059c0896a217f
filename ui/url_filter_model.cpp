/*
 * Sorts rows by what they answer under the tree's sort role, ignoring letter case.
 */
#include "ui/url_filter_model.h"

#include "ui/url_tree_model.h"

namespace ypk {

UrlFilterModel::UrlFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(UrlTreeModel::SortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

} // namespace ypk
