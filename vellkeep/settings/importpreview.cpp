// The import preview: every entry read from a file in one table, likely
// duplicates of the vault's logins un-ticked, a search over the rows and
// the ticked entries returned.

#include <QAbstractTableModel>
#include <QBrush>
#include <QColor>
#include <QEvent>
#include <QDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultiface.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/prompter.h"
#include "vellkeep/shell/widgets.h"
#include "vellkeep/transfer/host.h"
#include "vellkeep/transfer/transfer.h"

namespace vk {

namespace {

// Name and user name as one lower-cased text: the duplicate test.
QString dup_key(const Json& d)
{
    return lower(json_text(member(d, "name")) + QLatin1Char('|') + json_text(member(member(d, "login"), "username")));
}

bool is_login(const Json& d)
{
    const Json& t = member(d, "type");
    return t.is_string() && t.get_ref<const std::string&>() == "login";
}

// The preview's rows, answered from the entries when the view asks for
// them: per row only one byte of flags is kept, the texts are made on
// demand from the row's entry (unpacked once for all the cells of a row),
// so a file of many thousand rows costs a few bytes each here.
class ImportRows : public QAbstractTableModel {
public:
    enum Flag : std::uint8_t { Ticked = 1, Duplicate = 2 };

    ImportRows(const std::vector<ImportEntry>& items, const QSet<QString>& vault_keys, QObject* parent)
        : QAbstractTableModel(parent), items_(items), flags_(items.size(), Ticked)
    {
        // No entry can be a duplicate of an empty vault's.
        if (vault_keys.isEmpty())
            return;
        for (size_t r = 0; r < items.size(); ++r) {
            const Json& d = entry(r);
            if (is_login(d) && vault_keys.contains(dup_key(d)))
                flags_[r] = Duplicate;
        }
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(flags_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 5; }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        static const char* const heads[] = {"", "Name", "Username", "Website", "Folder"};
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5)
            return QString::fromLatin1(heads[section]);
        return QAbstractTableModel::headerData(section, o, role);
    }

    Qt::ItemFlags flags(const QModelIndex& i) const override
    {
        if (!i.isValid())
            return Qt::NoItemFlags;
        return i.column() == 0 ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }

    QVariant data(const QModelIndex& i, int role) const override
    {
        if (!i.isValid())
            return {};
        const size_t r = size_t(i.row());
        if (i.column() == 0)
            return role == Qt::CheckStateRole ? QVariant(int(ticked(int(r)) ? Qt::Checked : Qt::Unchecked)) : QVariant();
        if (role == Qt::DisplayRole)
            return cell(r, i.column());
        if (role == Qt::ForegroundRole && (flags_[r] & Duplicate))
            return QBrush(QColor(QStringLiteral("#8a9ab3")));
        return {};
    }

    bool setData(const QModelIndex& i, const QVariant& value, int role) override
    {
        if (!i.isValid() || i.column() != 0 || role != Qt::CheckStateRole)
            return false;
        set_ticked(i.row(), value.toInt() == int(Qt::Checked));
        emit dataChanged(i, i, {Qt::CheckStateRole});
        return true;
    }

    bool ticked(int r) const { return flags_[size_t(r)] & Ticked; }
    void set_ticked(int r, bool on)
    {
        std::uint8_t& f = flags_[size_t(r)];
        f = on ? (f | Ticked) : (f & ~Ticked);
    }
    // Tells the view that every tick may have changed, once.
    void ticks_changed()
    {
        if (!flags_.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
    }

    // The row's search text: its own name, user name, host and folder.
    QString haystack(int r) const
    {
        const size_t i = size_t(r);
        return vk::lower(json_text(member(entry(i), "name")) + QLatin1Char(' ') + cell(i, 2) + QLatin1Char(' ') +
                         cell(i, 3) + QLatin1Char(' ') + cell(i, 4));
    }

private:
    // The data of row r's entry; valid until another row's is asked for.
    const Json& entry(size_t r) const
    {
        if (shown_row_ != r) {
            shown_ = items_[r].json();
            shown_row_ = r;
        }
        return shown_;
    }

    QString cell(size_t r, int c) const
    {
        const Json& d = entry(r);
        const bool login = is_login(d);
        switch (c) {
        case 1: {
            const QString raw = json_text(member(d, "name"));
            QString name = raw.isEmpty() ? QStringLiteral("(no name)") : raw;
            if (!login)
                name += QStringLiteral("  [") + json_text(member(d, "type")) + QLatin1Char(']');
            if (flags_[r] & Duplicate)
                name += QStringLiteral("   - already in vault");
            return name;
        }
        case 2:
            return login ? json_text(member(member(d, "login"), "username")) : QString();
        case 3: {
            if (!login)
                return QString();
            const Json& uris = member(member(d, "login"), "uris");
            return _host(uris.is_array() && !uris.empty() ? json_text(uris[0]) : QString());
        }
        case 4:
            return json_text(member(d, "_folder"));
        }
        return QString();
    }

    const std::vector<ImportEntry>& items_;
    std::vector<std::uint8_t> flags_;
    mutable Json shown_;   // the data of row shown_row_
    mutable size_t shown_row_ = SIZE_MAX;
};

class ImportPreview : public QDialog {
public:
    ImportPreview(QWidget* parent, const std::vector<ImportEntry>& items, const QString& fname,
                  const QSet<QString>& vault_keys)
        : QDialog(parent), n_(int(items.size()))
    {
        setWindowTitle(QStringLiteral("Pick what to import"));
        first_size(this, QSize(900, 600));
        auto* lay = new QVBoxLayout(this);
        lay->addWidget(lbl(QStringLiteral("%1: %2 entries. Entries that look like ones already in your vault (same "
                                          "name and username) start un-ticked.")
                               .arg(QFileInfo(fname).fileName())
                               .arg(n_),
                           QStringLiteral("muted"), true));
        search_ = new QLineEdit;
        search_->setPlaceholderText(QStringLiteral("Search the file…"));
        rows_ = new ImportRows(items, vault_keys, this);
        table_ = new QTableView;
        table_->setModel(rows_);
        table_->verticalHeader()->hide();
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table_->setColumnWidth(0, 34);
        // The text columns are fitted to their content whenever the table's
        // width changes (fit_columns); the user may still drag them.
        table_->viewport()->installEventFilter(this);

        counter_ = lbl(QString(), QStringLiteral("muted"));
        import_ = btn(QStringLiteral("Import"), [this] { accept(); }, QStringLiteral("primary"));
        connect(search_, &QLineEdit::textChanged, this, [this] { filt(); });
        connect(rows_, &QAbstractItemModel::dataChanged, this, [this] { count(); });
        connect(table_, &QTableView::clicked, this, [this](const QModelIndex& i) { row_click(i.row(), i.column()); });
        lay->addLayout(row({search_, btn(QStringLiteral("Tick all shown"), [this] { set_all(true); }),
                            btn(QStringLiteral("Untick all shown"), [this] { set_all(false); })},
                           false));
        lay->addWidget(table_);
        lay->addLayout(row({import_, btn(QStringLiteral("Cancel"), [this] { reject(); }), counter_}));
        count();
    }

    // The ticked rows, first to last, hidden ones included.
    std::vector<int> ticked() const
    {
        std::vector<int> out;
        for (int r = 0; r < n_; ++r)
            if (rows_->ticked(r))
                out.push_back(r);
        return out;
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == table_->viewport() && e->type() == QEvent::Resize)
            fit_columns();
        return QDialog::eventFilter(o, e);
    }

private:
    // Each text column gets the width its header and cells ask for. When
    // they don't all fit, the room is shared so that a column asking for
    // less than an equal share keeps its width and the wider ones split the
    // rest: a long name no longer cuts the website. Room left over goes to
    // Name, which thus stretches with the table.
    void fit_columns()
    {
        QHeaderView* head = table_->horizontalHeader();
        if (want_.empty())
            for (int c = 1; c <= 4; ++c)
                want_.push_back(std::max(head->sectionSizeHint(c), static_cast<QAbstractItemView*>(table_)->sizeHintForColumn(c)));
        int room = std::max(0, table_->viewport()->width() - table_->columnWidth(0));
        std::vector<int> order = {0, 1, 2, 3};
        std::sort(order.begin(), order.end(), [this](int a, int b) { return want_[size_t(a)] < want_[size_t(b)]; });
        std::vector<int> width(4, 0);
        int left = int(order.size());
        for (int i : order) {
            width[size_t(i)] = std::min(want_[size_t(i)], room / left);
            room -= width[size_t(i)];
            --left;
        }
        width[0] += room;
        for (int c = 1; c <= 4; ++c)
            table_->setColumnWidth(c, width[size_t(c - 1)]);
    }

    void count()
    {
        if (bulk_)
            return;   // set_all counts once when it is done
        int k = 0;
        for (int r = 0; r < n_; ++r)
            k += rows_->ticked(r);
        counter_->setText(QStringLiteral("%1 of %2 picked").arg(k).arg(n_));
        import_->setEnabled(k > 0);
        import_->setText(k > 0 ? QStringLiteral("Import %1").arg(k) : QStringLiteral("Import"));
    }

    void filt()
    {
        const QString q = search_->text();
        // The search texts are made on the first search, not for a
        // preview that is never searched.
        if (!q.isEmpty() && haystack_.empty()) {
            haystack_.reserve(size_t(n_));
            for (int r = 0; r < n_; ++r)
                haystack_.push_back(rows_->haystack(r));
        }
        const QString needle = vk::lower(q);
        for (int r = 0; r < n_; ++r)
            table_->setRowHidden(r, !q.isEmpty() && !haystack_[size_t(r)].contains(needle));
    }

    void set_all(bool on)
    {
        bulk_ = true;
        for (int r = 0; r < n_; ++r)
            if (!table_->isRowHidden(r))
                rows_->set_ticked(r, on);
        rows_->ticks_changed();
        bulk_ = false;
        count();
    }

    void row_click(int r, int c)
    {
        if (c == 0)
            return;
        const QModelIndex tick = rows_->index(r, 0);
        rows_->setData(tick, int(rows_->ticked(r) ? Qt::Unchecked : Qt::Checked), Qt::CheckStateRole);
    }

    int n_;
    QLineEdit* search_ = nullptr;
    ImportRows* rows_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* counter_ = nullptr;
    QPushButton* import_ = nullptr;
    std::vector<QString> haystack_;   // lower-cased search texts, made on the first search
    std::vector<int> want_;   // the text columns' content widths, taken once shown
    bool bulk_ = false;
};

// The rows ticked when the preview was accepted; none when it was not.
std::optional<std::vector<int>> ticked_rows(MainWindow* w, const std::vector<ImportEntry>& items, const QString& fname)
{
    QSet<QString> keys;
    for (const ItemRecord& r : w->v->live()) {
        const Json& d = member(*r, "d");
        if (is_login(d))
            keys.insert(dup_key(d));
    }
    ImportPreview dlg(w, items, fname, keys);
    if (prompter().exec_dialog(dlg) != QDialog::Accepted)
        return std::nullopt;
    return dlg.ticked();
}

} // namespace

std::optional<std::vector<ImportEntry>> MainWindow::pick_import(const std::vector<ImportEntry>& items, const QString& fname)
{
    const std::optional<std::vector<int>> rows = ticked_rows(this, items, fname);
    if (!rows)
        return std::nullopt;
    std::vector<ImportEntry> out;
    out.reserve(rows->size());
    for (int r : *rows)
        out.push_back(items[size_t(r)]);
    return out;
}

std::optional<std::vector<ImportEntry>> MainWindow::pick_import(std::vector<ImportEntry>&& items, const QString& fname)
{
    const std::optional<std::vector<int>> rows = ticked_rows(this, items, fname);
    std::vector<ImportEntry> all = std::move(items);
    items.clear();
    if (!rows)
        return std::nullopt;
    // The ticked entries close up to the front of the same list (rows are
    // in order, so none is overwritten before it is moved).
    size_t kept = 0;
    for (int r : *rows) {
        if (size_t(r) != kept)
            all[kept] = std::move(all[size_t(r)]);
        ++kept;
    }
    all.resize(kept);
    return all;
}

} // namespace vk
