/*
 * Shows the nodes of a check as a tree for Qt's views, formatting each cell from its node when
 * asked. New and changed nodes are queued, and flush places and announces them in one batch, so a
 * node may hold children the view has not heard of yet. m_view therefore keeps each node's row
 * and, for each parent, the number of children shown and, when sorted, their order and keys.
 * RowOrder, which the flat match list uses too, decides which row comes first.
 */
#include "ui/url_tree_model.h"

#include "report/suggestions.h"

#include <cstdlib>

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

// Walks with a stack of its own, so a chain of thousands of pages cannot exhaust the call stack. A
// node comes before its children, but the child pushed last is taken first, so siblings come in
// reverse; a caller that needs an order must sort.
void UrlTreeModel::forEachRow(const std::function<void(const UrlNode&)>& fn) const {
    std::vector<const UrlNode*> stack;
    if (m_home)
        stack.push_back(m_home);
    while (!stack.empty()) {
        const UrlNode* node = stack.back();
        stack.pop_back();
        fn(*node);
        // A node may already hold children that flush has not shown; the walk stops at the shown
        // count.
        int left = shownChildren(*node);
        if (left == 0)
            continue;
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
      m_cutIcon(":/icons/cut.svg"), m_redirectedIcon(":/icons/redirected.svg"),
      m_softNotFoundIcon(":/icons/soft404.svg"), m_mixedIcon(":/icons/mixed.svg") {
    for (int status = 0; status < StatusCount; ++status)
        m_statusIcons[status] = statusIcon(static_cast<UrlStatus>(status));
}

UrlTreeModel::~UrlTreeModel() = default;

namespace {

// Where a row with number goes among page's sorted rows, by the values they
// were placed by (the array stays sorted by them while values change).
int placeAmong(const ViewRows::Page& page, const RowOrder& order, const UrlNode& node,
               std::int64_t number) {
    // Halves the range until low is the first row that does not come before node. With 4 rows, of
    // which 2 come before it, middle goes 2, 1 and low ends at 2.
    int low = 0;
    int high = static_cast<int>(page.order.size());
    while (low < high) {
        const int middle = (low + high) / 2;
        const auto at = static_cast<std::size_t>(middle);
        if (order.before(*page.order[at], page.keys[at], node, number))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void renumber(ViewRows& rows, const ViewRows::Page& page, int first, int last) {
    for (int row = first; row <= last; ++row)
        rows.setRow(page.order[static_cast<std::size_t>(row)], row);
}

// Folds only ASCII letters. Bytes are compared as unsigned, so UTF-8 text beyond ASCII goes after
// ASCII, and a text that begins another goes first: "Home" before "homepage".
int compareWithoutCase(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a')
                                        : static_cast<unsigned char>(c);
        };
        if (lower(a[i]) != lower(b[i]))
            return lower(a[i]) < lower(b[i]) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

std::int64_t RowOrder::number(const UrlNode& node) const {
    switch (m_column) {
    case UrlTreeModel::StatusColumn: {
        // Ascending puts what needs a look first.
        static const int rank[StatusCount] = {4, 3, 6, 0, 5, 1, 2};
        // The array is indexed by the status value: the status with the value 3 has rank 0 and so
        // comes first.
        return rank[static_cast<int>(node.status.load())];
    }
    case UrlTreeModel::SizeColumn:
        return node.size();
    case UrlTreeModel::CodeColumn: {
        // Rows without a code after those with one.
        const std::string code = node.httpCode();
        // 1000 is above every three-digit code; sorted downwards, the rows without a code
        // therefore come first.
        return code.empty() ? 1000 : std::atoi(code.c_str());
    }
    case UrlTreeModel::NameColumn:
        // Names are compared as text in before, so the number says nothing here.
        return 0;
    default:
        return node.id;
    }
}

// Compares by the numbers handed in, not by what the nodes hold now, except for names. Ids settle
// a tie in the order found, in both directions: rows 3 and 9 with 500 bytes each stay 3, 9 when
// sorted downwards.
bool RowOrder::before(const UrlNode& a, std::int64_t aNumber, const UrlNode& b,
                      std::int64_t bNumber) const {
    int compared = 0;
    if (m_column == UrlTreeModel::NameColumn)
        compared = compareWithoutCase(a.label(), b.label());
    else if (aNumber != bNumber)
        compared = aNumber < bNumber ? -1 : 1;
    if (compared != 0)
        return m_order == Qt::AscendingOrder ? compared < 0 : compared > 0;
    return a.id < b.id;
}

RowOrder UrlTreeModel::rowOrder() const {
    return {m_sortColumn, m_sortOrder};
}

void UrlTreeModel::sort(int column, Qt::SortOrder order) {
    // A view asks for column -1 to leave sorting; that becomes the order found.
    if (column < 0 || column >= ColumnCount) {
        column = UrlColumn;
        order = Qt::AscendingOrder;
    }
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    m_sortColumn = column;
    m_sortOrder = order;
    forEachRow([this](const UrlNode& node) {
        if (shownChildren(node) > 0)
            arrange(const_cast<UrlNode&>(node));
    });
    QModelIndexList after;
    after.reserve(before.size());
    // The indexes carry the node pointer, which does not change when rows do, so the nodes can
    // still be read from the old ones.
    for (const QModelIndex& index : before)
        after.push_back(indexOf(nodeOf(index), index.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Builds the order and keys of one page from scratch and gives each child its row. It announces
// nothing itself, so it belongs between the two layout signals of sort.
void UrlTreeModel::arrange(UrlNode& parent) {
    ViewRows::Page& page = m_view.page(&parent);
    std::vector<UrlNode*> rows;
    rows.reserve(static_cast<std::size_t>(page.children));
    int left = page.children;
    parent.forEachChild([&](UrlNode* child) {
        if (left-- <= 0)
            return false;
        rows.push_back(child);
        return true;
    });
    const RowOrder order = rowOrder();
    if (order.isFoundOrder()) {
        // Empty arrays stand for the order found: index then asks the node for its child at that
        // row.
        page.order = {};
        page.keys = {};
        for (std::size_t row = 0; row < rows.size(); ++row)
            m_view.setRow(rows[row], static_cast<std::int32_t>(row));
        return;
    }
    order.sort(rows, page.keys);
    page.order = std::move(rows);
    renumber(m_view, page, 0, page.children - 1);
}

// Moves a row whose sort value changed, which shows by comparing with the key it was placed by; an
// equal key leaves the row alone. The home page has no siblings to move among.
void UrlTreeModel::reposition(const UrlNode* node) {
    if (!node || !node->parent || m_view.row(node) < 0 || m_sortColumn == UrlColumn ||
        m_sortColumn == NameColumn)
        return; // the order found and the names never change
    const RowOrder order = rowOrder();
    ViewRows::Page& page = m_view.page(node->parent);
    const int row = m_view.row(node);
    const auto at = static_cast<std::size_t>(row);
    const std::int64_t number = order.number(*node);
    if (page.order.size() <= at || number == page.keys[at])
        return;
    // Its place among the others, without it.
    UrlNode* moved = page.order[at];
    page.order.erase(page.order.begin() + row);
    page.keys.erase(page.keys.begin() + row);
    const int place = placeAmong(page, order, *node, number);
    // Back at the old row, so that the order agrees with what the view knows until the move is
    // announced; the key is already the new one.
    page.order.insert(page.order.begin() + row, moved);
    page.keys.insert(page.keys.begin() + row, number);
    // Qt refuses a move onto the same place. Row 1 going to place 3 is announced as going before
    // row 4, and row 3 going to place 1 as going before row 1.
    if (place == row)
        return;
    const QModelIndex parentIndex = indexOf(node->parent, 0);
    // A move names the row it goes before, counted before the move.
    beginMoveRows(parentIndex, row, row, parentIndex, place > row ? place + 1 : place);
    page.order.erase(page.order.begin() + row);
    page.keys.erase(page.keys.begin() + row);
    page.order.insert(page.order.begin() + place, moved);
    page.keys.insert(page.keys.begin() + place, number);
    renumber(m_view, page, std::min(row, place), std::max(row, place));
    endMoveRows();
}

int UrlTreeModel::shownChildren(const UrlNode& node) const {
    const ViewRows::Page* page = m_view.pageIfAny(&node);
    return page ? page->children : 0;
}

UrlNode* UrlTreeModel::nodeOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<UrlNode*>(index.internalPointer()) : nullptr;
}

QModelIndex UrlTreeModel::indexOf(const UrlNode* node, int column) const {
    const std::int32_t row = node ? m_view.row(node) : -1;
    if (row < 0)
        return {};
    return createIndex(row, column, const_cast<UrlNode*>(node));
}

QModelIndex UrlTreeModel::indexOf(const UrlNode* node) const {
    return indexOf(node, 0);
}

// Takes a node only while its row is -1, the mark of one neither queued nor shown, so adding it
// twice does nothing. A null parent means the home page. Parents must be queued before their
// children.
bool UrlTreeModel::queueAdd(const UrlNode* parent, UrlNode* node) {
    if (!node || m_view.row(node) != -1)
        return false;
    m_view.setRow(node, QueuedRow);
    m_queuedAdds.push_back({parent, node});
    return true;
}

void UrlTreeModel::queueUpdate(const UrlNode* node) {
    if (node)
        m_queuedUpdates.push_back(node);
}

// Returns the parent of each run of rows added, without the home page. Adds under A, A, B, A make
// three runs and give A, B, A, so a parent can come back more than once.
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
                m_view.setRow(m_home, 0);
                ++m_totalRows;
                endInsertRows();
            }
            i = end;
            continue;
        }
        const QModelIndex parentIndex = indexOf(parent, 0);
        if (!parentIndex.isValid()) {
            // Back to -1, so that the node can be queued again later.
            for (; i < end; ++i) // under a node without a row: never shown
                m_view.setRow(m_queuedAdds[i].node, -1);
            continue;
        }
        ViewRows::Page& page = m_view.page(parent);
        const RowOrder order = rowOrder();
        if (order.isFoundOrder()) {
            const int first = page.children;
            beginInsertRows(parentIndex, first, first + static_cast<int>(end - i) - 1);
            for (; i < end; ++i) {
                // Rows are numbered as queued, while index asks the parent for its child at a row,
                // so nodes must be queued in the order their parent holds them.
                m_view.setRow(m_queuedAdds[i].node, page.children++);
                ++m_totalRows;
            }
            endInsertRows();
        } else {
            // Each row goes in at its place among its sorted siblings.
            for (; i < end; ++i) {
                UrlNode* node = m_queuedAdds[i].node;
                const std::int64_t number = order.number(*node);
                const int row = placeAmong(page, order, *node, number);
                beginInsertRows(parentIndex, row, row);
                page.order.insert(page.order.begin() + row, node);
                page.keys.insert(page.keys.begin() + row, number);
                ++page.children;
                ++m_totalRows;
                // The siblings below have moved down by one. Count and rows change between the
                // begin and end calls, because rowCount and index answer from them.
                renumber(m_view, page, row, page.children - 1);
                endInsertRows();
            }
        }
        parents.push_back(parentIndex);
    }
    m_queuedAdds.clear();
    return parents;
}

// Moves first, so that dataChanged names the row's new place. Null or a node without a row gives
// an invalid index and no signal.
QModelIndex UrlTreeModel::updateNode(const UrlNode* node) {
    reposition(node);
    const QModelIndex first = indexOf(node, 0);
    if (first.isValid())
        emit dataChanged(first, indexOf(node, ColumnCount - 1));
    return first;
}

// The sort column and order stay, so the rows of the next check are placed by them. The queues go
// too, as they hold bare pointers to nodes.
void UrlTreeModel::clear() {
    beginResetModel();
    m_lookingAgain = false;
    m_view.clear();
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
    // Stops at the shown count even if the node holds more; passing this test also means that the
    // page exists for the lookup below.
    if (row >= shownChildren(*parentNode))
        return {};
    const std::vector<UrlNode*>& sorted = m_view.pageIfAny(parentNode)->order;
    return createIndex(row, column,
                       sorted.empty() ? parentNode->childAt(row)
                                      : sorted[static_cast<std::size_t>(row)]);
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
    // Read once, so that one answer is not made from two statuses when it changes meanwhile.
    const UrlStatus status = node->status.load();
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case UrlColumn:
            return toQString(shownAddress(*node, m_mode));
        case NameColumn:
            return toQString(node->label());
        case StatusColumn:
            if (status == UrlStatus::Checking && m_lookingAgain)
                return QStringLiteral("Looking again");
            return QString(statusNames[static_cast<int>(status)]);
        case SizeColumn:
            return formatSize(node->size());
        case CodeColumn: {
            // A failed row says why, as the report does: "403 symbolic link
            // refused", or the reason alone where no server answered.
            const std::string code = node->httpCode();
            const bool failed = status == UrlStatus::Lost || status == UrlStatus::TimedOut ||
                                status == UrlStatus::Unverified;
            const std::string why = failed ? node->error() : std::string();
            if (why.empty() || why == code)
                return toQString(code);
            return toQString(code.empty() ? why : code + " " + why);
        }
        default:
            return {};
        }
    }
    // Where no server answered, the code stays empty and the reason shows
    // on the row.
    if (role == Qt::ToolTipRole) {
        if (status == UrlStatus::Checking && m_lookingAgain)
            return QStringLiteral("Failed when first asked: asked once more before the check ends");
        // Each part below adds a line break only when something stands before it, so the tip does
        // not start with an empty line.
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
        if (node->fromSitemap) {
            if (!tip.isEmpty())
                tip += '\n';
            tip += "Listed by the site's sitemap";
        }
        if (node->line > 0 && index.column() == UrlColumn) {
            if (!tip.isEmpty())
                tip += '\n';
            tip += QString("Line %1, column %2 of its page").arg(node->line).arg(node->column);
        }
        if (const Suggestion* fix = status == UrlStatus::Lost && m_fixes
                                        ? m_fixes->forAddress(node->urlText())
                                        : nullptr) {
            if (!tip.isEmpty())
                tip += '\n';
            tip += QString("Try %1: %2 (%3% sure)")
                       .arg(toQString(fix->address), toQString(fix->why))
                       .arg(fix->confidence);
        }
        // A null value rather than an empty text: UrlMatchModel::data tests for it before adding
        // its own line.
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    // The first match wins, so the order ranks the icons: a cut page keeps its mark even at level
    // 1, and a home page that was redirected shows the home icon while its tooltip tells of the
    // redirects.
    if (role == Qt::DecorationRole && index.column() == UrlColumn) {
        if (node->pageIfAny() && pageWasCut(*node))
            return m_cutIcon;
        if (node->level == 1 && status == UrlStatus::Ok)
            return m_homeIcon;
        // Fine, but worth a look: loaded over http by an https page, or
        // reached through redirects.
        if (status == UrlStatus::Ok && node->mixedContent)
            return m_mixedIcon;
        if (status == UrlStatus::Ok && !node->redirects().empty())
            return m_redirectedIcon;
        if (status == UrlStatus::Lost && node->error().starts_with(SoftNotFoundNote))
            return m_softNotFoundIcon;
        return m_statusIcons[static_cast<int>(status)];
    }
    if (role == StatusRole)
        return static_cast<int>(status);
    if (role == SortRole) {
        if (index.column() == NameColumn)
            return toQString(node->label());
        // Gives the number the tree itself sorts by, so a proxy that sorts by this role agrees
        // with it; number does not look at the direction passed.
        return static_cast<qlonglong>(RowOrder(index.column(), Qt::AscendingOrder).number(*node));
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
