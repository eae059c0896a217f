#pragma once

// The rows the filter bar asks for, as one flat list in the order they were
// found, or sorted by a column as the tree is: rows of some statuses whose address or label holds a
// text. Each row shows its node as the tree does, and the page that links it in its tooltip. The
// list is made from the nodes, never through the tree's rows, so that a site whose pages chain
// thousands of levels deep is filtered at once. GUI thread only.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

namespace ypk {

class UrlNode;
class UrlTreeModel;

// Which rows the filter bar shows, in the order of its list: by status, or
// links that went through redirects, or what an https page loads over http.
enum class StatusFilter {
    All,
    Broken,
    TimedOut,
    Skipped,
    Pending,
    Unverified,
    Redirected,
    MixedContent,
    SoftNotFound, // broken: a page the site does not have, answered 200
    Sitemap       // listed by the site's sitemap
};

class UrlMatchModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // tree: the rows the matches are taken from (not owned).
    explicit UrlMatchModel(UrlTreeModel* tree, QObject* parent = nullptr);

    // Sets the filter and lists the matching rows of the tree anew. The text
    // is looked for without letter case; an empty one matches every row.
    void setFilter(StatusFilter status, const QString& text);
    StatusFilter statusFilter() const { return m_status; }
    const QString& searchText() const { return m_search; }
    // True when every row passes: the view shows the tree itself then.
    bool showsEverything() const { return m_status == StatusFilter::All && m_search.isEmpty(); }
    bool matches(const UrlNode& node) const;

    // Follows rows that were added or changed since: those that match now
    // join the list in their place, those that no longer match leave it.
    void follow(const std::vector<const UrlNode*>& nodes);
    // Lists nothing until the next setFilter (the tree is going).
    void clear();

    // Sorts the list as the tree sorts its rows, and keeps it sorted.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    const UrlNode* nodeAt(int row) const;
    // The list's row of node; -1 when it is not listed.
    int rowOf(const UrlNode* node) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void rebuild();
    // Where a row with number goes among the listed rows, by the numbers
    // they were placed by (the list stays sorted by them while values
    // change).
    int placeFor(const UrlNode& node, std::int64_t number) const;
    // Moves a listed row to where its value now puts it.
    void reposition(int row);

    UrlTreeModel* m_tree;
    StatusFilter m_status = StatusFilter::All;
    QString m_search;
    // The text in lower case, as UTF-8 when it is all ASCII (then compared
    // byte by byte, without a conversion per row); else empty.
    std::string m_asciiSearch;
    int m_sortColumn = 0; // the address column: the order found
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::vector<const UrlNode*> m_rows; // in the order shown
    // The number each listed row was placed by.
    std::unordered_map<const UrlNode*, std::int64_t> m_numbers;
};

} // namespace ypk
