#include "ui/url_filter_model.h"

#include "engine/url_node.h"
#include "ui/url_tree_model.h"

namespace ypk {

UrlFilterModel::UrlFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setRecursiveFilteringEnabled(true);
    setSortRole(UrlTreeModel::SortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

void UrlFilterModel::setStatusFilter(StatusFilter filter) {
    if (filter == m_status)
        return;
    m_status = filter;
    invalidateRowsFilter();
}

void UrlFilterModel::setSearchText(const QString& text) {
    if (text == m_search)
        return;
    m_search = text;
    invalidateRowsFilter();
}

bool UrlFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QAbstractItemModel* source = sourceModel();
    const QModelIndex address = source->index(sourceRow, UrlTreeModel::UrlColumn, sourceParent);
    const auto status = static_cast<UrlStatus>(address.data(UrlTreeModel::StatusRole).toInt());
    switch (m_status) {
    case StatusFilter::All:
        break;
    case StatusFilter::Broken:
        if (status != UrlStatus::Lost)
            return false;
        break;
    case StatusFilter::TimedOut:
        if (status != UrlStatus::TimedOut)
            return false;
        break;
    case StatusFilter::Unverified:
        if (status != UrlStatus::Unverified)
            return false;
        break;
    case StatusFilter::Skipped:
        if (status != UrlStatus::Skipped)
            return false;
        break;
    case StatusFilter::Pending:
        if (status != UrlStatus::NotChecked && status != UrlStatus::Checking)
            return false;
        break;
    }
    if (m_search.isEmpty())
        return true;
    const QModelIndex label = address.siblingAtColumn(UrlTreeModel::NameColumn);
    return address.data().toString().contains(m_search, Qt::CaseInsensitive) ||
           label.data().toString().contains(m_search, Qt::CaseInsensitive);
}

} // namespace ypk
