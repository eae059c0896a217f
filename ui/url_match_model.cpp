/*
 * Keeps a flat, sorted list of the tree's nodes that pass a status filter and a text search.
 * setFilter walks the whole tree and lists anew, while follow takes a batch of changed nodes and
 * inserts, removes or moves single rows. m_rows holds the order shown and m_numbers the number
 * each row was placed by; the two change together, because a node's row is found by binary search
 * over those numbers. What a cell shows comes from the tree model.
 */
#include "ui/url_match_model.h"

#include <algorithm>
#include <unordered_set>

#include "engine/soft_not_found.h"
#include "engine/url_node.h"
#include "ui/url_tree_model.h"

namespace ypk {

namespace {

// A bulk of changes is taken as a new list: one reset costs the view less
// than thousands of single rows.
constexpr std::size_t FollowLimit = 2000;

char lowerByte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds only the text, so the needle must be in lower case already: "Index" holds "index", but
// nothing holds a needle "Index".
bool containsLower(std::string_view text, const std::string& lowerNeedle) {
    return std::search(text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
                       [](char a, char b) { return lowerByte(a) == b; }) != text.end();
}

// The statuses each entry of Show lets through, in the order of the
// entries; All, and the entries that go by more than a status, let every
// one through.
const std::vector<UrlStatus> shownStatuses[] = {
    {},
    {UrlStatus::Lost},
    {UrlStatus::TimedOut},
    {UrlStatus::Skipped},
    {UrlStatus::NotChecked, UrlStatus::Checking},
    {UrlStatus::Unverified},
    {},
    {},
    {UrlStatus::Lost},
    {},
};

} // namespace

UrlMatchModel::UrlMatchModel(UrlTreeModel* tree, QObject* parent)
    : QAbstractTableModel(parent), m_tree(tree) {}

// Each test can only turn a node away, so the text is looked for just in nodes that passed the
// status and its extra condition. A soft 404 must be Lost and also have an error that starts with
// the note.
bool UrlMatchModel::matches(const UrlNode& node) const {
    const std::vector<UrlStatus>& wanted = shownStatuses[static_cast<int>(m_status)];
    if (!wanted.empty() &&
        std::find(wanted.begin(), wanted.end(), node.status.load()) == wanted.end())
        return false;
    if (m_status == StatusFilter::Redirected && node.redirects().empty())
        return false;
    if (m_status == StatusFilter::MixedContent && !node.mixedContent)
        return false;
    if (m_status == StatusFilter::SoftNotFound && !node.error().starts_with(SoftNotFoundNote))
        return false;
    if (m_status == StatusFilter::Sitemap && !node.fromSitemap)
        return false;
    if (m_search.isEmpty())
        return true;
    if (!m_asciiSearch.empty())
        return containsLower(node.urlText(), m_asciiSearch) ||
               containsLower(node.label(), m_asciiSearch);
    // Reached only by a search with a character outside ASCII, which needs Qt's case folding, at
    // the price of a conversion for each text looked at.
    auto holds = [this](std::string_view text) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
            .contains(m_search, Qt::CaseInsensitive);
    };
    return holds(node.urlText()) || holds(node.label());
}

void UrlMatchModel::setFilter(StatusFilter status, const QString& text) {
    m_status = status;
    m_search = text;
    const QByteArray utf8 = text.toUtf8();
    const bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; });
    // Must be emptied for every new text: matches prefers a filled one, so a leftover would win
    // over a new search outside ASCII.
    m_asciiSearch.clear();
    if (ascii) {
        for (const char c : utf8)
            m_asciiSearch += lowerByte(c);
    }
    rebuild();
}

void UrlMatchModel::rebuild() {
    beginResetModel();
    m_rows.clear();
    m_numbers.clear();
    if (!showsEverything()) {
        m_tree->forEachRow([this](const UrlNode& node) {
            if (matches(node))
                m_rows.push_back(&node);
        });
    }
    std::vector<std::int64_t> numbers;
    // Sorting also fills numbers, one for each row at the same position. The walk does not follow
    // the order found, so the address column needs the sort too.
    RowOrder(m_sortColumn, m_sortOrder).sort(m_rows, numbers);
    m_numbers.reserve(m_rows.size());
    for (std::size_t row = 0; row < m_rows.size(); ++row)
        m_numbers.emplace(m_rows[row], numbers[row]);
    endResetModel();
}

void UrlMatchModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= UrlTreeModel::ColumnCount) {
        column = UrlTreeModel::UrlColumn;
        order = Qt::AscendingOrder;
    }
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // These indexes know only a row number, so their nodes are noted before the rows change and
    // looked up again afterwards; a selection then stays on its nodes.
    const QModelIndexList before = persistentIndexList();
    std::vector<const UrlNode*> nodes;
    nodes.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& index : before)
        nodes.push_back(nodeAt(index.row()));
    m_sortColumn = column;
    m_sortOrder = order;
    std::vector<std::int64_t> numbers;
    RowOrder(m_sortColumn, m_sortOrder).sort(m_rows, numbers);
    for (std::size_t row = 0; row < m_rows.size(); ++row)
        m_numbers[m_rows[row]] = numbers[row];
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after.push_back(index(rowOf(nodes[static_cast<std::size_t>(i)]), before[i].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Needs m_rows sorted by the stored numbers. Ids settle equal numbers, so a listed node given with
// its stored number gets exactly its own row, which rowOf depends on.
int UrlMatchModel::placeFor(const UrlNode& node, std::int64_t number) const {
    const RowOrder order(m_sortColumn, m_sortOrder);
    const auto at = std::partition_point(m_rows.begin(), m_rows.end(), [&](const UrlNode* row) {
        return order.before(*row, m_numbers.at(row), node, number);
    });
    return static_cast<int>(at - m_rows.begin());
}

void UrlMatchModel::reposition(int row) {
    const UrlNode* node = m_rows[static_cast<std::size_t>(row)];
    const std::int64_t number = RowOrder(m_sortColumn, m_sortOrder).number(*node);
    if (number == m_numbers.at(node))
        return;
    // Its place among the others, without it.
    m_rows.erase(m_rows.begin() + row);
    const int place = placeFor(*node, number);
    // Put back at the old row, as the list must still be in the order the view knows when the move
    // is announced.
    m_rows.insert(m_rows.begin() + row, node);
    m_numbers[node] = number;
    // Qt refuses a move onto the same place. In A B C D, B going after C has row 1 and place 2
    // among A C D; it is announced as going before row 3 and gives A C B D.
    if (place == row)
        return;
    // A move names the row it goes before, counted before the move.
    beginMoveRows({}, row, row, {}, place > row ? place + 1 : place);
    m_rows.erase(m_rows.begin() + row);
    m_rows.insert(m_rows.begin() + place, node);
    endMoveRows();
}

void UrlMatchModel::follow(const std::vector<const UrlNode*>& nodes) {
    if (showsEverything() || nodes.empty())
        return;
    if (nodes.size() > FollowLimit) {
        rebuild();
        return;
    }
    const RowOrder order(m_sortColumn, m_sortOrder);
    std::unordered_set<const UrlNode*> seen;
    for (const UrlNode* node : nodes) {
        // A node given twice is handled once, since it is taken as it is now; one without an index
        // in the tree is passed over.
        if (!node || !seen.insert(node).second || !m_tree->indexOf(node).isValid())
            continue;
        const int listed = rowOf(node);
        const bool wanted = matches(*node);
        if (wanted && listed < 0) {
            const std::int64_t number = order.number(*node);
            const int row = placeFor(*node, number);
            beginInsertRows({}, row, row);
            m_rows.insert(m_rows.begin() + row, node);
            m_numbers.emplace(node, number);
            endInsertRows();
        } else if (!wanted && listed >= 0) {
            beginRemoveRows({}, listed, listed);
            m_rows.erase(m_rows.begin() + listed);
            m_numbers.erase(node);
            endRemoveRows();
        } else if (wanted) {
            reposition(listed);
            const int row = rowOf(node);
            emit dataChanged(index(row, 0), index(row, UrlTreeModel::ColumnCount - 1));
        }
    }
}

// The rows are bare pointers to nodes, so they must go before the nodes do. Filter and sort order
// stay set.
void UrlMatchModel::clear() {
    beginResetModel();
    m_rows.clear();
    m_numbers.clear();
    endResetModel();
}

const UrlNode* UrlMatchModel::nodeAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<std::size_t>(row)]
                                                             : nullptr;
}

int UrlMatchModel::rowOf(const UrlNode* node) const {
    const auto listed = node ? m_numbers.find(node) : m_numbers.end();
    if (listed == m_numbers.end())
        return -1;
    const int row = placeFor(*node, listed->second);
    return row < static_cast<int>(m_rows.size()) && m_rows[static_cast<std::size_t>(row)] == node
               ? row
               : -1;
}

int UrlMatchModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int UrlMatchModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : UrlTreeModel::ColumnCount;
}

QVariant UrlMatchModel::data(const QModelIndex& index, int role) const {
    const UrlNode* node = nodeAt(index.row());
    if (!node)
        return {};
    const QVariant shown = m_tree->data(m_tree->indexOf(node, index.column()), role);
    // Out of the tree, a row says which page links it.
    if (role == Qt::ToolTipRole && node->parent) {
        const QString page =
            "On page: " + QString::fromUtf8(node->parent->urlText().data(),
                                            static_cast<qsizetype>(node->parent->urlText().size()));
        // Without a tip from the tree the page stands alone, with no empty first line.
        return shown.isNull() ? page : shown.toString() + "\n" + page;
    }
    return shown;
}

QVariant UrlMatchModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return m_tree->headerData(section, orientation, role);
}

} // namespace ypk
