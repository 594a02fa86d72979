#pragma once
// The page table of the main window's tool pages, the entry kinds, and the
// page header.

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class QWidget;

namespace vk {

// The header texts of a tool page: icon, colour ("#rrggbb"), title, line.
struct PageHeadInfo {
    QString ic;
    QString colour;
    QString title;
    QString line;
};

// A constant table from key to value that keeps its order.
template <class V>
class KeyedTable {
public:
    using Entry = std::pair<QString, V>;
    KeyedTable(std::initializer_list<Entry> e) : entries_(e) {}

    // The value for `key`, or nullptr when the table has none.
    const V* find(const QString& key) const
    {
        for (const auto& e : entries_)
            if (e.first == key)
                return &e.second;
        return nullptr;
    }
    bool contains(const QString& key) const { return find(key) != nullptr; }
    int size() const { return int(entries_.size()); }
    QStringList keys() const
    {
        QStringList k;
        for (const auto& e : entries_)
            k << e.first;
        return k;
    }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

// Page key -> header, for the seven tool pages ("page:home" has none).
extern const KeyedTable<PageHeadInfo> PAGE_INFO;
// Entry kind -> display name, in menu order: login, card, note.
extern const KeyedTable<QString> TYPES;

// The header of a tool page: the icon tile (48 x 48, in `colour`), the title
// and the wrapping description line. A new widget without a parent.
QWidget* page_head(const QString& ic, const QString& colour, const QString& title,
                   const QString& line);
inline QWidget* page_head(const PageHeadInfo& i) { return page_head(i.ic, i.colour, i.title, i.line); }

} // namespace vk
