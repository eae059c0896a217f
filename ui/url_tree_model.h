#pragma once

// The model behind the URL tree of the main window: one row per URL node of
// the running or last check, read from the node itself, so the window keeps
// no second copy of the tree. A node shows as many children as were added
// to the window (ViewRows), in the order found or sorted by a column; a
// node's row is its place there. The model
// sorts itself, so that a sorted tree keeps its open rows and costs no copy.
// The nodes must outlive the rows: clear() before the tree goes. GUI thread
// only.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QAbstractItemModel>
#include <QIcon>

#include "engine/url_node.h"
#include "engine/url_row.h"
#include "monitor/run_mode.h"
#include "ui/view_rows.h"

namespace ypk {

// A size as the tree shows it: empty for 0, "%d Bytes" below 1024, else
// "%.2f KB" or "%.2f MB" with the user's decimal separator.
QString formatSize(std::int64_t bytes);

// The address as a row shows it: debug and show-id put the id in front.
std::string shownAddress(const UrlNode& node, RunMode mode);

class RowOrder;

class FixSuggestions;

class UrlTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { UrlColumn, NameColumn, StatusColumn, SizeColumn, CodeColumn, ColumnCount };
    // StatusRole: the row's UrlStatus as an int, in every column. SortRole:
    // what a column sorts by (the address column by the order the links
    // were found, the others by their value).
    enum Role { StatusRole = Qt::UserRole + 1, SortRole };

    explicit UrlTreeModel(RunMode mode, QObject* parent = nullptr);
    ~UrlTreeModel() override;

    // Tells the views that node's row changed; an invalid index when it has
    // none.
    QModelIndex updateNode(const UrlNode* node);

    // A row for node under the row of parent (the top row when parent is
    // null), added at the next flush with the rows queued before it; a
    // change of a node's row, told then. Siblings go in as one insertion, so
    // that a tree of tens of thousands of rows costs the view little per
    // row. Children are queued in their order in the parent's list, each
    // after its parent. A node shown or queued already is not queued again
    // (false): a node announced, then skipped, is told twice.
    bool queueAdd(const UrlNode* parent, UrlNode* node);
    void queueUpdate(const UrlNode* node);
    // Applies what was queued; returns the parents that got new rows.
    std::vector<QModelIndex> flush();
    // Rows in the tree, queued ones left out.
    int totalRows() const { return m_totalRows; }
    bool hasQueued() const { return !m_queuedAdds.empty() || !m_queuedUpdates.empty(); }
    // The row of node (in column); invalid when it has none.
    QModelIndex indexOf(const UrlNode* node) const;
    QModelIndex indexOf(const UrlNode* node, int column) const;
    // The node of a row; null for an invalid index.
    const UrlNode* nodeAt(const QModelIndex& index) const { return nodeOf(index); }
    // The node of the top row; null before the first.
    const UrlNode* home() const { return m_home; }
    // Calls fn for every node from the home page down that has a row,
    // parents before their children.
    void forEachRow(const std::function<void(const UrlNode&)>& fn) const;
    // While the check looks again at what failed, its rows being asked say
    // so rather than "Checking".
    void setLookingAgain(bool on) { m_lookingAgain = on; }
    bool lookingAgain() const { return m_lookingAgain; }
    // Removes every row; the nodes are not touched (they may be going).
    // The nodes that had rows must not be queued again.
    void clear();

    // The record a row shows; empty for an invalid index.
    UrlRow rowData(const QModelIndex& index) const;
    // Parts of it, without copying the rest: the level (0 for an invalid
    // index) and the address as shown.
    std::int32_t level(const QModelIndex& index) const;
    std::string urlText(const QModelIndex& index) const;

    // Sorts every node's rows by column, keeping them sorted as rows come
    // and change; the address column ascending is the order found.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    RowOrder rowOrder() const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The fixes a broken row's tooltip suggests (not owned); null: none.
    void setSuggestions(const FixSuggestions* fixes) { m_fixes = fixes; }
    const FixSuggestions* suggestions() const { return m_fixes; }

private:
    const FixSuggestions* m_fixes = nullptr;
    static UrlNode* nodeOf(const QModelIndex& index);
    // How many of node's children have rows.
    int shownChildren(const UrlNode& node) const;
    // Puts the rows of parent's children in the order of the sort.
    void arrange(UrlNode& parent);
    // Moves node's row to where its value now puts it, when sorted.
    void reposition(const UrlNode* node);

    // The row of a node queued to be added and not yet shown.
    static constexpr std::int32_t QueuedRow = -2;
    struct QueuedAdd {
        const UrlNode* parent;
        UrlNode* node;
    };
    std::vector<QueuedAdd> m_queuedAdds;
    std::vector<const UrlNode*> m_queuedUpdates;

    ViewRows m_view;
    RunMode m_mode;
    bool m_lookingAgain = false;
    UrlNode* m_home = nullptr; // the top row
    int m_totalRows = 0;
    int m_sortColumn = UrlColumn;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QIcon m_homeIcon;
    QIcon m_cutIcon; // a page read only up to a limit: fine, but not whole
    QIcon m_redirectedIcon;
    QIcon m_softNotFoundIcon; // broken: the site's not-found page, answered 200
    QIcon m_mixedIcon;
    QIcon m_statusIcons[StatusCount];
};

// The order rows show in when sorted by a column: by the column's value (the
// name's text without letter case; a number for the others), then in the
// order found. The address column ascending is the order found itself.
class RowOrder {
public:
    RowOrder(int column, Qt::SortOrder order) : m_column(column), m_order(order) {}
    bool isFoundOrder() const {
        return m_column == UrlTreeModel::UrlColumn && m_order == Qt::AscendingOrder;
    }
    // The number a node sorts by now; 0 in the name column.
    std::int64_t number(const UrlNode& node) const;
    // Whether a row with number aNumber goes before one with bNumber.
    bool before(const UrlNode& a, std::int64_t aNumber, const UrlNode& b,
                std::int64_t bNumber) const;
    // Sorts nodes, reading each one's number once; numbers gets them.
    template <typename Node>
    void sort(std::vector<Node*>& nodes, std::vector<std::int64_t>& numbers) const;

private:
    int m_column;
    Qt::SortOrder m_order;
};

template <typename Node>
void RowOrder::sort(std::vector<Node*>& nodes, std::vector<std::int64_t>& numbers) const {
    std::vector<std::pair<std::int64_t, Node*>> keyed;
    keyed.reserve(nodes.size());
    for (Node* node : nodes)
        keyed.emplace_back(number(*node), node);
    std::sort(keyed.begin(), keyed.end(), [this](const auto& a, const auto& b) {
        return before(*a.second, a.first, *b.second, b.first);
    });
    numbers.resize(nodes.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        numbers[i] = keyed[i].first;
        nodes[i] = keyed[i].second;
    }
}

} // namespace ypk
