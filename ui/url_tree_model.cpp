#include "ui/url_tree_model.h"

#include <QLocale>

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

UrlTreeModel::UrlTreeModel(RunMode mode, QObject* parent)
    : QAbstractItemModel(parent), m_mode(mode), m_homeIcon(themedIcon("go-home", "home")) {
    for (int status = 0; status < 6; ++status)
        m_statusIcons[status] = statusIcon(static_cast<UrlStatus>(status));
}

UrlTreeModel::~UrlTreeModel() = default;

UrlTreeModel::Row* UrlTreeModel::rowOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<Row*>(index.internalPointer()) : nullptr;
}

UrlTreeModel::Row* UrlTreeModel::rowOf(const UrlNode* node) {
    return node ? static_cast<Row*>(node->viewNode) : nullptr;
}

std::string_view UrlTreeModel::Row::text(Text which) const {
    const std::uint32_t begin = which == UrlText ? 0 : ends[which - 1];
    return {texts.get() + begin, ends[which] - begin};
}

void UrlTreeModel::fill(Row* row, const UrlNode& node) const {
    UrlRow data;
    node.fillRow(&data, m_mode);
    const std::string* texts[TextCount] = {&data.urlText, &data.linkLabel, &data.httpCode,
                                           &data.contentType, &data.error};
    std::size_t total = 0;
    for (const std::string* text : texts)
        total += text->size();
    row->texts = std::make_unique_for_overwrite<char[]>(total);
    std::size_t end = 0;
    for (int i = 0; i < TextCount; ++i) {
        std::copy(texts[i]->begin(), texts[i]->end(), row->texts.get() + end);
        end += texts[i]->size();
        row->ends[i] = static_cast<std::uint32_t>(end);
    }
    row->size = data.size;
    row->level = data.level;
    row->id = data.id;
    row->status = node.status.load();
}

QModelIndex UrlTreeModel::indexOf(Row* row, int column) const {
    if (!row || row == &m_root)
        return {};
    return createIndex(row->position, column, row);
}

QModelIndex UrlTreeModel::indexOf(const UrlNode* node) const {
    return indexOf(rowOf(node));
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
    // Changes first: a node added in this batch has no row yet, and its row
    // is filled from the node as it is now.
    for (const UrlNode* node : m_queuedUpdates)
        updateNode(node);
    m_queuedUpdates.clear();
    std::vector<QModelIndex> parents;
    std::size_t i = 0;
    while (i < m_queuedAdds.size()) {
        Row* parentRow = rowOf(m_queuedAdds[i].parent);
        if (!parentRow)
            parentRow = &m_root;
        // The run of queued rows with the same parent goes in at once.
        std::size_t end = i + 1;
        while (end < m_queuedAdds.size() && m_queuedAdds[end].parent == m_queuedAdds[i].parent)
            ++end;
        const int first = static_cast<int>(parentRow->children.size());
        const QModelIndex parentIndex = indexOf(parentRow);
        beginInsertRows(parentIndex, first, first + static_cast<int>(end - i) - 1);
        parentRow->children.reserve(parentRow->children.size() + (end - i));
        for (; i < end; ++i) {
            UrlNode* node = m_queuedAdds[i].node;
            auto row = std::make_unique<Row>();
            row->parent = parentRow;
            row->position = static_cast<int>(parentRow->children.size());
            fill(row.get(), *node);
            node->viewNode = row.get();
            parentRow->children.push_back(std::move(row));
            ++m_totalRows;
        }
        endInsertRows();
        if (parentIndex.isValid())
            parents.push_back(parentIndex);
    }
    m_queuedAdds.clear();
    return parents;
}

QModelIndex UrlTreeModel::updateNode(const UrlNode* node) {
    Row* row = rowOf(node);
    if (!row)
        return {};
    fill(row, *node);
    const QModelIndex first = indexOf(row, 0);
    emit dataChanged(first, indexOf(row, ColumnCount - 1));
    return first;
}

void UrlTreeModel::clear() {
    beginResetModel();
    m_queuedAdds.clear();
    m_queuedUpdates.clear();
    m_totalRows = 0;
    // Freed level by level: a deep chain of rows must not recurse.
    std::vector<std::unique_ptr<Row>> doomed = std::move(m_root.children);
    m_root.children.clear();
    while (!doomed.empty()) {
        std::unique_ptr<Row> row = std::move(doomed.back());
        doomed.pop_back();
        for (auto& child : row->children)
            doomed.push_back(std::move(child));
    }
    endResetModel();
}

UrlRow UrlTreeModel::rowData(const QModelIndex& index) const {
    UrlRow data;
    if (const Row* row = rowOf(index)) {
        data.urlText = row->text(UrlText);
        data.linkLabel = row->text(LinkLabel);
        data.statusName = statusName(row->status);
        data.httpCode = row->text(HttpCode);
        data.level = row->level;
        data.size = row->size;
        data.id = row->id;
        data.contentType = row->text(ContentType);
        data.error = row->text(Error);
    }
    return data;
}

std::int32_t UrlTreeModel::level(const QModelIndex& index) const {
    const Row* row = rowOf(index);
    return row ? row->level : 0;
}

std::string UrlTreeModel::urlText(const QModelIndex& index) const {
    const Row* row = rowOf(index);
    return row ? std::string(row->text(UrlText)) : std::string();
}

QModelIndex UrlTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    const Row* parentRow = parent.isValid() ? rowOf(parent) : &m_root;
    if (parent.isValid() && parent.column() != 0)
        return {};
    if (static_cast<std::size_t>(row) >= parentRow->children.size())
        return {};
    return createIndex(row, column, parentRow->children[static_cast<std::size_t>(row)].get());
}

QModelIndex UrlTreeModel::parent(const QModelIndex& index) const {
    if (!index.isValid())
        return {};
    return indexOf(rowOf(index)->parent);
}

int UrlTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return 0;
    const Row* row = parent.isValid() ? rowOf(parent) : &m_root;
    return static_cast<int>(row->children.size());
}

int UrlTreeModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

QVariant UrlTreeModel::data(const QModelIndex& index, int role) const {
    const Row* row = rowOf(index);
    if (!row)
        return {};
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case UrlColumn:
            return toQString(row->text(UrlText));
        case NameColumn:
            return toQString(row->text(LinkLabel));
        case StatusColumn:
            return QString(statusNames[static_cast<int>(row->status)]);
        case SizeColumn:
            return formatSize(row->size);
        case CodeColumn:
            return toQString(row->text(HttpCode));
        default:
            return {};
        }
    }
    // Where no server answered, the code stays empty and the reason shows
    // on the row.
    if (role == Qt::ToolTipRole && !row->text(Error).empty())
        return toQString(row->text(Error));
    if (role == Qt::DecorationRole && index.column() == UrlColumn) {
        if (row->level == 1 && row->status == UrlStatus::Ok)
            return m_homeIcon;
        return m_statusIcons[static_cast<int>(row->status)];
    }
    if (role == StatusRole)
        return static_cast<int>(row->status);
    if (role == SortRole) {
        switch (index.column()) {
        case UrlColumn:
            return row->id;
        case NameColumn:
            return toQString(row->text(LinkLabel));
        case StatusColumn: {
            // Ascending puts what needs a look first.
            static const int rank[] = {3, 2, 5, 0, 4, 1};
            return rank[static_cast<int>(row->status)];
        }
        case SizeColumn:
            return static_cast<qlonglong>(row->size);
        case CodeColumn:
            // Rows without a code after those with one.
            return row->text(HttpCode).empty() ? 1000 : toQString(row->text(HttpCode)).toInt();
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
