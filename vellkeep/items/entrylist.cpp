/*
 * Shows a chosen set of entries in a list view without copying their texts. show_rows() hands the
 * shared entries and the chosen positions to the model, which looks up each text or id there when
 * the view asks. Selection travels the other way: the view's currentChanged() reports the new row
 * as currentRowChanged, with -1 for none.
 */
#include "vellkeep/items/entrylist.h"

#include <QAbstractListModel>
#include <QItemSelectionModel>
#include <QSize>

namespace vk {

// The rows of the list: positions in the entry index's list, answered from
// there (text, entry id under Qt::UserRole, the common row height).
class EntryRows : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void reset(std::shared_ptr<const EntryIndex::Entries> entries, std::vector<std::size_t> rows, int height)
    {
        // The swap stays between the two reset calls, so the view never pairs old indexes with new
        // rows. A reset also drops the current row without emitting currentRowChanged.
        beginResetModel();
        entries_ = std::move(entries);
        rows_ = std::move(rows);
        height_ = height;
        endResetModel();
    }

    const EntryIndex::Entry* at(int row) const
    {
        // With rows_ {4, 0}, row 0 gives entry 4 and row 2 gives null. The sign test comes first
        // because a negative row would turn huge in the cast. The pointer holds until the next
        // reset, which may release the entries.
        if (row < 0 || std::size_t(row) >= rows_.size() || !entries_ || rows_[std::size_t(row)] >= entries_->size())
            return nullptr;
        return &(*entries_)[rows_[std::size_t(row)]];
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A flat list: rows have no children of their own.
        return parent.isValid() ? 0 : int(rows_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const EntryIndex::Entry* e = index.isValid() ? at(index.row()) : nullptr;
        if (!e)
            return QVariant();
        switch (role) {
        case Qt::DisplayRole:
            return e->row;
        case Qt::UserRole:
            return e->id;
        case Qt::SizeHintRole:
            return QSize(0, height_);
        default:
            return QVariant();
        }
    }

private:
    std::shared_ptr<const EntryIndex::Entries> entries_;
    std::vector<std::size_t> rows_;
    int height_ = 50;
};

EntryList::EntryList(QWidget* parent) : QListView(parent), rows_(new EntryRows(this))
{
    setModel(rows_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Every row has one height: the view need not measure each one.
    setUniformItemSizes(true);
}

void EntryList::show_rows(std::shared_ptr<const EntryIndex::Entries> entries, std::vector<std::size_t> rows, int height)
{
    rows_->reset(std::move(entries), std::move(rows), height);
}

int EntryList::count() const { return rows_->rowCount(); }

QString EntryList::id_at(int row) const
{
    const EntryIndex::Entry* e = rows_->at(row);
    return e ? e->id : QString();
}

QString EntryList::text_at(int row) const
{
    const EntryIndex::Entry* e = rows_->at(row);
    return e ? e->row : QString();
}

int EntryList::currentRow() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.row() : -1;
}

void EntryList::setCurrentRow(int row)
{
    const QModelIndex i = rows_->index(row, 0);
    // A row out of range, such as -1, gives an invalid index, which clears both selection and
    // current row.
    selectionModel()->setCurrentIndex(i, i.isValid() ? QItemSelectionModel::ClearAndSelect
                                                     : QItemSelectionModel::Clear);
}

void EntryList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    emit currentRowChanged(current.isValid() ? current.row() : -1);
}

} // namespace vk
