/*
 * Groups the tree's failed links into a table with one row per address. rebuild() collects the
 * failed nodes from the tree and follow() takes in later changes; both go through add(), which
 * keeps the rows, the address-to-row map and the set of counted nodes in step. The rows hold plain
 * pointers to the nodes, so clear() has to come before the nodes are destroyed. data() reads code
 * and error from a row's first node at each call and asks the tree model for the status text and
 * icon, so nothing of a result is cached here.
 */
#include "ui/broken_address_model.h"

#include "report/check_report.h"
#include "report/suggestions.h"

#include <algorithm>

#include "engine/address.h"
#include "engine/url_node.h"
#include "ui/qt_text.h"
#include "ui/url_tree_model.h"

namespace ypk {

namespace {

// A bulk of changes is taken as a new list, as the filter bar's list does.
constexpr std::size_t FollowLimit = 2000;

} // namespace

// rebuild() and follow() both decide by this test. A counted row that goes back to Checking fails
// it, so follow() drops the row until a new failure is reported.
bool isBrokenStatus(UrlStatus status) {
    return status == UrlStatus::Lost || status == UrlStatus::TimedOut ||
           status == UrlStatus::Unverified;
}

BrokenAddressModel::BrokenAddressModel(UrlTreeModel* tree, QObject* parent)
    : QAbstractTableModel(parent), m_tree(tree) {}

namespace {

// The address a link is listed under: without its #fragment, as the
// status bar and the report count addresses, unless the fragment is what
// its page lacks.
std::string addressOf(const UrlNode& node) {
    // With this, gone.html and gone.html#part share one row; when the page lacks #part, the second
    // keeps its fragment and gets a row of its own.
    return std::string(node.fragmentMissing() ? node.urlText() : withoutFragment(node.urlText()));
}

} // namespace

bool BrokenAddressModel::add(const UrlNode& node) {
    m_counted.insert(&node);
    const std::string address = addressOf(node);
    // The map is offered the index the entry would get if pushed next: with 3 rows a new address
    // maps to 3 and must be pushed at once, while a known address keeps its old index.
    const auto [at, isNew] = m_rowOf.try_emplace(address, m_rows.size());
    if (isNew)
        m_rows.push_back(Entry{address, &node, {}});
    Entry& entry = m_rows[at->second];
    // follow() may bring nodes in any order, so the lowest id wins whenever it arrives. The row
    // itself does not move; only a rebuild puts it in its new place.
    if (node.id < entry.first->id)
        entry.first = &node;
    // A set of page ids, so several links on one page count once: parents 1, 1 and 5 make 2 pages.
    entry.pages.insert(node.parentId());
    return !isNew;
}

void BrokenAddressModel::rebuild() {
    beginResetModel();
    m_rows.clear();
    m_rowOf.clear();
    m_counted.clear();
    std::vector<const UrlNode*> broken;
    m_tree->forEachRow([&broken](const UrlNode& node) {
        if (isBrokenStatus(node.status.load()))
            broken.push_back(&node);
    });
    // Ids grow in the order links were found, so sorting by them keeps the rows independent of how
    // the tree is sorted or walked.
    std::sort(broken.begin(), broken.end(),
              [](const UrlNode* a, const UrlNode* b) { return a->id < b->id; });
    for (const UrlNode* node : broken)
        add(*node);
    endResetModel();
}

void BrokenAddressModel::follow(const std::vector<const UrlNode*>& nodes) {
    if (nodes.size() > FollowLimit) {
        rebuild();
        return;
    }
    for (const UrlNode* node : nodes) {
        // Nodes that have no row in the tree are passed over, since data() needs a tree index to
        // fetch their status and icon.
        if (!node || !m_tree->indexOf(node).isValid())
            continue;
        const bool broken = isBrokenStatus(node->status.load());
        if (m_counted.contains(node)) {
            // A counted link that is no longer broken: the list is made
            // again; one that still is shows what changed.
            if (!broken) {
                // One link cannot simply be taken out, because an entry does not record which
                // nodes it counted, and another link on the same page may still need the page id.
                // The rebuild reads the present state of the whole tree, so the remaining nodes
                // need no handling.
                rebuild();
                return;
            }
            const int row = static_cast<int>(m_rowOf.at(addressOf(*node)));
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
            continue;
        }
        if (!broken)
            continue;
        const int newRow = static_cast<int>(m_rows.size());
        // Another link to a listed address adds no row; it only changes the page count and perhaps
        // the first node.
        if (m_rowOf.contains(addressOf(*node))) {
            add(*node);
            const int row = static_cast<int>(m_rowOf.at(addressOf(*node)));
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
            continue;
        }
        // Views must hear of the row before m_rows grows. The address is known to be absent here,
        // so add() appends exactly one entry, at newRow.
        beginInsertRows({}, newRow, newRow);
        add(*node);
        endInsertRows();
    }
}

void BrokenAddressModel::clear() {
    beginResetModel();
    m_rows.clear();
    m_rowOf.clear();
    m_counted.clear();
    endResetModel();
}

const UrlNode* BrokenAddressModel::firstNodeAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size())
               ? m_rows[static_cast<std::size_t>(row)].first
               : nullptr;
}

std::string BrokenAddressModel::addressAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size())
               ? m_rows[static_cast<std::size_t>(row)].address
               : std::string();
}

void BrokenAddressModel::setSuggestions(const FixSuggestions* fixes) {
    m_fixes = fixes;
    // Without rows the last index would be row -1, so there is nothing to announce.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(m_rows.size()) - 1, ColumnCount - 1));
}

void BrokenAddressModel::setBrokenSince(std::unordered_map<std::string, QDateTime> since,
                                        QDateTime now) {
    // Durations run to the fixed time in m_now, not to the clock, so they stay the same until this
    // is called again.
    m_since = std::move(since);
    m_now = std::move(now);
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(m_rows.size()) - 1, ColumnCount - 1));
}

int BrokenAddressModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int BrokenAddressModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BrokenAddressModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const Entry& entry = m_rows[static_cast<std::size_t>(index.row())];
    const UrlNode& node = *entry.first;
    const auto firstPage = [&node] {
        return node.parent ? toQString(node.parent->urlText()) : QString();
    };
    const int pages = static_cast<int>(entry.pages.size());
    const Suggestion* fix = m_fixes ? m_fixes->forAddress(entry.address) : nullptr;
    const auto since = m_since.find(entry.address);
    const auto brokenFor = [&]() -> QVariant {
        if (since == m_since.end())
            return QString();
        // A start later than m_now shows as a duration of zero, not a negative one.
        return toQString(durationText(std::max<qint64>(0, since->second.secsTo(m_now))));
    };
    // The status, its icon and its sort order are the tree's own.
    const auto fromTree = [&](int column) {
        // The caller's role is passed on, so the same helper yields the text, the icon or the sort
        // key.
        return m_tree->data(m_tree->indexOf(&node, column), role);
    };
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case AddressColumn:
            return toQString(entry.address);
        case StatusColumn:
            return fromTree(UrlTreeModel::StatusColumn);
        case CodeColumn:
            return toQString(node.httpCode());
        case ReasonColumn:
            return toQString(node.error());
        case PagesColumn:
            return pages;
        case FirstPageColumn:
            return firstPage();
        case BrokenForColumn:
            return brokenFor();
        case TryColumn:
            return fix ? toQString(fix->address) : QString();
        default:
            return {};
        }
    case Qt::DecorationRole:
        return index.column() == AddressColumn ? fromTree(UrlTreeModel::UrlColumn) : QVariant();
    case Qt::ToolTipRole: {
        QString text = toQString(entry.address);
        if (const std::string error = node.error(); !error.empty())
            text += "\n" + toQString(error);
        text += (pages == 1 ? QString("\nLinked from 1 page: ")
                            : QString("\nLinked from %L1 pages, first: ").arg(pages)) +
                firstPage();
        if (fix)
            text += QString("\nTry %1: %2 (%3% sure)")
                        .arg(toQString(fix->address), toQString(fix->why))
                        .arg(fix->confidence);
        return text;
    }
    case Qt::TextAlignmentRole:
        return index.column() == PagesColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                             : QVariant();
    case UrlTreeModel::SortRole:
        switch (index.column()) {
        case AddressColumn:
            // The address column sorts by the order found, not by its text.
            return node.id;
        case StatusColumn:
            return fromTree(UrlTreeModel::StatusColumn);
        case CodeColumn:
            return fromTree(UrlTreeModel::CodeColumn);
        case PagesColumn:
            return pages;
        case BrokenForColumn:
            // Sorts by seconds, not by the text shown: a run of two and a half hours gives 9000.
            // An unknown start gives -1, below a run that begins at m_now, which gives 0.
            return since == m_since.end() ? -1 : since->second.secsTo(m_now);
        default:
            return data(index, Qt::DisplayRole);
        }
    case UrlTreeModel::StatusRole:
        return static_cast<int>(node.status.load());
    default:
        return {};
    }
}

QVariant BrokenAddressModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The titles stand in the order of the Column enum; a column added there needs its title at
    // the same place here.
    static const char* const titles[ColumnCount] = {"Address", "Status",     "Code",       "Reason",
                                                    "Pages",   "First page", "Broken for", "Try"};
    return section >= 0 && section < ColumnCount ? QVariant(titles[section]) : QVariant();
}

} // namespace ypk
