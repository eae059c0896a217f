#include "ui/url_tree_model.h"

#include <QLocale>

#include "engine/url_reader.h"
#include "ui/icons.h"
#include "ui/qt_text.h"

namespace ypk {

QString formatSize(std::int64_t bytes) {
    const QLocale locale;
    if (bytes == 0)
        return {};
    if (bytes >= 1024 * 1024)
        return locale.toString(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 2) + " MB";
    if (bytes >= 1024)
        return locale.toString(static_cast<double>(bytes) / 1024.0, 'f', 2) + " KB";
    return QString::number(bytes) + " Bytes";
}

std::string shownAddress(const UrlNode& node, RunMode mode) {
    std::string shown = mode != RunMode::Normal ? std::to_string(node.id) + ":" : std::string();
    return shown += node.urlText();
}

void forEachRowNode(const UrlNode* home, const std::function<void(const UrlNode&)>& fn) {
    std::vector<const UrlNode*> stack;
    if (home)
        stack.push_back(home);
    while (!stack.empty()) {
        const UrlNode* node = stack.back();
        stack.pop_back();
        fn(*node);
        const PageState* page = node->pageIfAny();
        if (!page)
            continue;
        int left = page->viewChildren;
        node->forEachChild([&](UrlNode* child) {
            if (left-- <= 0)
                return false;
            stack.push_back(child);
            return true;
        });
    }
}

UrlTreeModel::UrlTreeModel(RunMode mode, QObject* parent)
    : QAbstractItemModel(parent), m_mode(mode), m_homeIcon(themedIcon("go-home", "home")),
      m_cutIcon(":/icons/cut.svg") {
    for (int status = 0; status < StatusCount; ++status)
        m_statusIcons[status] = statusIcon(static_cast<UrlStatus>(status));
}

UrlTreeModel::~UrlTreeModel() = default;

int UrlTreeModel::shownChildren(const UrlNode& node) {
    const PageState* page = node.pageIfAny();
    return page ? page->viewChildren : 0;
}

UrlNode* UrlTreeModel::nodeOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<UrlNode*>(index.internalPointer()) : nullptr;
}

QModelIndex UrlTreeModel::indexOf(const UrlNode* node, int column) const {
    if (!node || node->viewRow < 0)
        return {};
    return createIndex(node->viewRow, column, const_cast<UrlNode*>(node));
}

QModelIndex UrlTreeModel::indexOf(const UrlNode* node) const {
    return indexOf(node, 0);
}

void UrlTreeModel::queueAdd(const UrlNode* parent, UrlNode* node) {
    if (node)
        m_queuedAdds.push_back({parent, node});
}

void UrlTreeModel::queueUpdate(const UrlNode* node) {
    if (node)
        m_queuedUpdates.push_back(node);
}

std::vector<QModelIndex> UrlTreeModel::flush() {
    // Changes first: a node added in this batch is shown as it is now.
    for (const UrlNode* node : m_queuedUpdates)
        updateNode(node);
    m_queuedUpdates.clear();
    std::vector<QModelIndex> parents;
    std::size_t i = 0;
    while (i < m_queuedAdds.size()) {
        // The run of queued rows with the same parent goes in at once.
        auto* parent = const_cast<UrlNode*>(m_queuedAdds[i].parent);
        std::size_t end = i + 1;
        while (end < m_queuedAdds.size() && m_queuedAdds[end].parent == parent)
            ++end;
        if (!parent) {
            // One top row: the home page of the check.
            if (!m_home) {
                beginInsertRows({}, 0, 0);
                m_home = m_queuedAdds[i].node;
                m_home->viewRow = 0;
                ++m_totalRows;
                endInsertRows();
            }
            i = end;
            continue;
        }
        const QModelIndex parentIndex = indexOf(parent, 0);
        if (!parentIndex.isValid()) {
            i = end; // under a node without a row: never shown
            continue;
        }
        PageState& page = parent->page();
        const int first = page.viewChildren;
        beginInsertRows(parentIndex, first, first + static_cast<int>(end - i) - 1);
        for (; i < end; ++i) {
            m_queuedAdds[i].node->viewRow = page.viewChildren++;
            ++m_totalRows;
        }
        endInsertRows();
        parents.push_back(parentIndex);
    }
    m_queuedAdds.clear();
    return parents;
}

QModelIndex UrlTreeModel::updateNode(const UrlNode* node) {
    const QModelIndex first = indexOf(node, 0);
    if (first.isValid())
        emit dataChanged(first, indexOf(node, ColumnCount - 1));
    return first;
}

void UrlTreeModel::clear() {
    beginResetModel();
    m_queuedAdds.clear();
    m_queuedUpdates.clear();
    m_totalRows = 0;
    m_home = nullptr;
    endResetModel();
}

UrlRow UrlTreeModel::rowData(const QModelIndex& index) const {
    const UrlNode* node = nodeOf(index);
    if (!node)
        return {};
    UrlRow data = urlRow(*node);
    data.urlText = shownAddress(*node, m_mode);
    return data;
}

std::int32_t UrlTreeModel::level(const QModelIndex& index) const {
    const UrlNode* node = nodeOf(index);
    return node ? node->level : 0;
}

std::string UrlTreeModel::urlText(const QModelIndex& index) const {
    const UrlNode* node = nodeOf(index);
    return node ? shownAddress(*node, m_mode) : std::string();
}

QModelIndex UrlTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    if (!parent.isValid())
        return row == 0 && m_home ? createIndex(0, column, m_home) : QModelIndex();
    if (parent.column() != 0)
        return {};
    const UrlNode* parentNode = nodeOf(parent);
    if (row >= shownChildren(*parentNode))
        return {};
    return createIndex(row, column, parentNode->childAt(row));
}

QModelIndex UrlTreeModel::parent(const QModelIndex& index) const {
    const UrlNode* node = nodeOf(index);
    return node ? indexOf(node->parent, 0) : QModelIndex();
}

int UrlTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return m_home ? 1 : 0;
    return shownChildren(*nodeOf(parent));
}

int UrlTreeModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

QVariant UrlTreeModel::data(const QModelIndex& index, int role) const {
    const UrlNode* node = nodeOf(index);
    if (!node)
        return {};
    const UrlStatus status = node->status.load();
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case UrlColumn:
            return toQString(shownAddress(*node, m_mode));
        case NameColumn:
            return toQString(node->label());
        case StatusColumn:
            return QString(statusNames[static_cast<int>(status)]);
        case SizeColumn:
            return formatSize(node->size());
        case CodeColumn:
            return toQString(node->httpCode());
        default:
            return {};
        }
    }
    // Where no server answered, the code stays empty and the reason shows
    // on the row.
    if (role == Qt::ToolTipRole) {
        QString tip = toQString(node->error());
        // The way a link went through redirects, hop by hop.
        if (const std::vector<RedirectHop> hops = redirectHops(node->redirects()); !hops.empty()) {
            if (!tip.isEmpty())
                tip += '\n';
            tip += leavesHttps(node->urlText(), hops) ? "Redirected, from https to http:"
                                                      : "Redirected:";
            for (const RedirectHop& hop : hops)
                tip += QString("\n%1 to %2").arg(hop.code).arg(toQString(hop.to));
        }
        if (node->mixedContent) {
            if (!tip.isEmpty())
                tip += '\n';
            tip += "Mixed content: loaded over http by a page read over https";
        }
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    if (role == Qt::DecorationRole && index.column() == UrlColumn) {
        if (node->pageIfAny() && pageWasCut(*node))
            return m_cutIcon;
        if (node->level == 1 && status == UrlStatus::Ok)
            return m_homeIcon;
        return m_statusIcons[static_cast<int>(status)];
    }
    if (role == StatusRole)
        return static_cast<int>(status);
    if (role == SortRole) {
        switch (index.column()) {
        case UrlColumn:
            return node->id;
        case NameColumn:
            return toQString(node->label());
        case StatusColumn: {
            // Ascending puts what needs a look first.
            static const int rank[StatusCount] = {4, 3, 6, 0, 5, 1, 2};
            return rank[static_cast<int>(status)];
        }
        case SizeColumn:
            return static_cast<qlonglong>(node->size());
        case CodeColumn: {
            // Rows without a code after those with one.
            const std::string code = node->httpCode();
            return code.empty() ? 1000 : toQString(code).toInt();
        }
        default:
            return {};
        }
    }
    return {};
}

QVariant UrlTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const headers[ColumnCount] = {"URLs", "Name", "Status", "Size", "Code"};
    return section >= 0 && section < ColumnCount ? QString(headers[section]) : QVariant();
}

} // namespace ypk
