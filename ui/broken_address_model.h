#pragma once

// The broken links of the check by address: one row per address that ended
// broken, timed out or unverified, with its code, its reason and the pages
// that link it (how many, and the first). The row tells what to mend once
// and where, when the tree shows the same address under many pages. Made
// from the nodes, as the filter bar's list is. GUI thread only.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QAbstractTableModel>
#include <QDateTime>

#include "engine/url_status.h"

namespace ypk {

class FixSuggestions;
class UrlNode;
class UrlTreeModel;

class BrokenAddressModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        AddressColumn,
        StatusColumn,
        CodeColumn,
        ReasonColumn,
        PagesColumn,
        FirstPageColumn,
        BrokenForColumn,
        TryColumn,
        ColumnCount
    };

    // tree: the rows the addresses are taken from (not owned).
    explicit BrokenAddressModel(UrlTreeModel* tree, QObject* parent = nullptr);

    // Lists the addresses of the tree's rows anew.
    void rebuild();
    // Follows rows that were added or changed since.
    void follow(const std::vector<const UrlNode*>& nodes);
    // Lists nothing until the next rebuild (the tree is going).
    void clear();
    // The fixes to show beside the addresses (not owned); null: none.
    void setSuggestions(const FixSuggestions* fixes);
    // When each address's run of failures began, by the history, and the
    // check's start to count from; empty: not known.
    void setBrokenSince(std::unordered_map<std::string, QDateTime> since, QDateTime now);

    // The first row (by the order found) that links the address of row.
    const UrlNode* firstNodeAt(int row) const;
    std::string addressAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const FixSuggestions* m_fixes = nullptr;
    std::unordered_map<std::string, QDateTime> m_since;
    QDateTime m_now;
    struct Entry {
        std::string address;
        const UrlNode* first = nullptr; // the earliest link to it
        std::unordered_set<std::int32_t> pages;
    };
    // Counts node's link; false when it starts a new row.
    bool add(const UrlNode& node);

    UrlTreeModel* m_tree;
    std::vector<Entry> m_rows; // in the order the addresses were first met
    std::unordered_map<std::string, std::size_t> m_rowOf;
    std::unordered_set<const UrlNode*> m_counted;
};

// Whether a row of that status belongs in the list.
bool isBrokenStatus(UrlStatus status);

} // namespace ypk
