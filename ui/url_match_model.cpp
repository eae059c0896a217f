#include "ui/url_match_model.h"

#include <algorithm>
#include <unordered_set>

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
};

bool byId(const UrlNode* a, const UrlNode* b) {
    return a->id < b->id;
}

} // namespace

UrlMatchModel::UrlMatchModel(UrlTreeModel* tree, QObject* parent)
    : QAbstractTableModel(parent), m_tree(tree) {}

bool UrlMatchModel::matches(const UrlNode& node) const {
    const std::vector<UrlStatus>& wanted = shownStatuses[static_cast<int>(m_status)];
    if (!wanted.empty() &&
        std::find(wanted.begin(), wanted.end(), node.status.load()) == wanted.end())
        return false;
    if (m_status == StatusFilter::Redirected && node.redirects().empty())
        return false;
    if (m_status == StatusFilter::MixedContent && !node.mixedContent)
        return false;
    if (m_search.isEmpty())
        return true;
    if (!m_asciiSearch.empty())
        return containsLower(node.urlText(), m_asciiSearch) ||
               containsLower(node.label(), m_asciiSearch);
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
    if (!showsEverything()) {
        forEachRowNode(m_tree->home(), [this](const UrlNode& node) {
            if (matches(node))
                m_rows.push_back(&node);
        });
    }
    std::sort(m_rows.begin(), m_rows.end(), byId);
    endResetModel();
}

void UrlMatchModel::follow(const std::vector<const UrlNode*>& nodes) {
    if (showsEverything() || nodes.empty())
        return;
    if (nodes.size() > FollowLimit) {
        rebuild();
        return;
    }
    std::unordered_set<const UrlNode*> seen;
    for (const UrlNode* node : nodes) {
        if (!node || !seen.insert(node).second || !m_tree->indexOf(node).isValid())
            continue;
        const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), node, byId);
        const int row = static_cast<int>(at - m_rows.begin());
        const bool listed = at != m_rows.end() && *at == node;
        const bool wanted = matches(*node);
        if (wanted && !listed) {
            beginInsertRows({}, row, row);
            m_rows.insert(at, node);
            endInsertRows();
        } else if (!wanted && listed) {
            beginRemoveRows({}, row, row);
            m_rows.erase(at);
            endRemoveRows();
        } else if (wanted) {
            emit dataChanged(index(row, 0), index(row, UrlTreeModel::ColumnCount - 1));
        }
    }
}

void UrlMatchModel::clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

const UrlNode* UrlMatchModel::nodeAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<std::size_t>(row)]
                                                             : nullptr;
}

int UrlMatchModel::rowOf(const UrlNode* node) const {
    if (!node)
        return -1;
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), node, byId);
    return at != m_rows.end() && *at == node ? static_cast<int>(at - m_rows.begin()) : -1;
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
        return shown.isNull() ? page : shown.toString() + "\n" + page;
    }
    return shown;
}

QVariant UrlMatchModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return m_tree->headerData(section, orientation, role);
}

} // namespace ypk
