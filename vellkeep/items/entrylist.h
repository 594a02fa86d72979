#pragma once
// The entry list of the items view: a list view over the rows of the current
// view. The rows are the entry index's texts; a row is asked for only when
// it is painted or looked at, so a keystroke that shows 100,000 entries
// makes no widget item per entry.

#include <QListView>
#include <QString>
#include <cstddef>
#include <memory>
#include <vector>

#include "vellkeep/items/listrules.h"

namespace vk {

class EntryRows;

class EntryList : public QListView {
    Q_OBJECT
public:
    explicit EntryList(QWidget* parent = nullptr);

    // Shows `rows` (positions in `entries`), each row `height` px high; no
    // row is current afterwards. The list keeps `entries` while it shows them.
    void show_rows(std::shared_ptr<const EntryIndex::Entries> entries, std::vector<std::size_t> rows, int height);

    // Rows shown.
    int count() const;
    // The entry id and the text of a row; empty outside the list.
    QString id_at(int row) const;
    QString text_at(int row) const;
    // The current row, -1 when none.
    int currentRow() const;
    // Makes `row` current and selects it (none for -1), as a click does.
    void setCurrentRow(int row);

signals:
    // The current row changed; -1 when none.
    void currentRowChanged(int row);

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    EntryRows* rows_;
};

} // namespace vk
