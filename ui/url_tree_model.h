#pragma once

// The model behind the URL tree of the main window: one row per URL node of
// the running or last check, each row keeping its own copy of the node's
// record (the row outlives the node). A node finds its row through its
// viewNode. GUI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractItemModel>
#include <QIcon>

#include "engine/url_node.h"

namespace ypk {

// A size as the tree shows it: empty for 0, "%d Bytes" below 1024, else
// "%.2f KB" or "%.2f MB" with the user's decimal separator.
QString formatSize(std::int64_t bytes);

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

    // Copies node's record into its row again; an invalid index when it has
    // none.
    QModelIndex updateNode(const UrlNode* node);

    // A row for node under the row of parent (at the top level when parent
    // has no row or is null), added at the next flush with the rows queued
    // before it; a change of a node's row, refreshed then. Siblings go in as
    // one insertion, so that a tree of tens of thousands of rows costs the
    // view little per row. The nodes must live until then, and a node's
    // viewNode must be empty until it is added.
    void queueAdd(const UrlNode* parent, UrlNode* node);
    void queueUpdate(const UrlNode* node);
    // Applies what was queued; returns the parents that got new rows.
    std::vector<QModelIndex> flush();
    // Rows in the tree, queued ones left out.
    int totalRows() const { return m_totalRows; }
    bool hasQueued() const { return !m_queuedAdds.empty() || !m_queuedUpdates.empty(); }
    // The row of node; invalid when it has none.
    QModelIndex indexOf(const UrlNode* node) const;
    // Removes every row. The nodes that had rows must not be queued again.
    void clear();

    // The record a row shows; empty for an invalid index.
    UrlRow rowData(const QModelIndex& index) const;
    // Parts of it, without copying the rest: the level (0 for an invalid
    // index) and the address as shown.
    std::int32_t level(const QModelIndex& index) const;
    std::string urlText(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // The record of a node, packed: tens of thousands of rows, so every
    // byte counts. Its four texts (address as shown, label, HTTP code,
    // content type) stand one after the other in one block, and its status
    // is kept as the value rather than its name.
    enum Text { UrlText, LinkLabel, HttpCode, ContentType, Error, TextCount };
    struct Row {
        std::unique_ptr<char[]> texts;
        std::uint32_t ends[TextCount] = {};
        std::int64_t size = 0;
        std::int32_t level = 0;
        std::int32_t id = 0;
        UrlStatus status = UrlStatus::NotChecked;
        int position = 0; // index among the parent's children
        Row* parent = nullptr;
        std::vector<std::unique_ptr<Row>> children;

        std::string_view text(Text which) const;
    };
    static Row* rowOf(const QModelIndex& index);
    static Row* rowOf(const UrlNode* node);
    void fill(Row* row, const UrlNode& node) const;
    QModelIndex indexOf(Row* row, int column = 0) const;

    struct QueuedAdd {
        const UrlNode* parent;
        UrlNode* node;
    };
    std::vector<QueuedAdd> m_queuedAdds;
    std::vector<const UrlNode*> m_queuedUpdates;

    RunMode m_mode;
    Row m_root;
    int m_totalRows = 0;
    QIcon m_homeIcon;
    QIcon m_statusIcons[6];
};

} // namespace ypk
