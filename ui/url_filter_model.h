#pragma once

// The view of the URL tree that the filter bar and the column headers ask
// for: rows of some statuses, rows whose address or label holds a text,
// sorted by a column. A matching row keeps its ancestors, so it is seen
// under the page that links it. GUI thread only.

#include <QSortFilterProxyModel>

namespace ypk {

// Which rows the filter bar shows, in the order of its list.
enum class StatusFilter { All, Broken, TimedOut, Skipped, Pending, Unverified };

class UrlFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit UrlFilterModel(QObject* parent = nullptr);

    void setStatusFilter(StatusFilter filter);
    StatusFilter statusFilter() const { return m_status; }
    // Case-insensitive; an empty text matches every row.
    void setSearchText(const QString& text);
    const QString& searchText() const { return m_search; }
    // True when every row passes: the view may then show the tree itself.
    bool showsEverything() const { return m_status == StatusFilter::All && m_search.isEmpty(); }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    StatusFilter m_status = StatusFilter::All;
    QString m_search;
};

} // namespace ypk
