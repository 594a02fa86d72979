// The import preview: every entry read from a file in one table, likely
// duplicates of the vault's logins un-ticked, a search over the rows and
// the ticked entries returned.

#include <QColor>
#include <QEvent>
#include <QDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultiface.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/prompter.h"
#include "vellkeep/shell/widgets.h"
#include "vellkeep/transfer/host.h"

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

class ImportPreview : public QDialog {
public:
    ImportPreview(QWidget* parent, const std::vector<Json>& items, const QString& fname,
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
        table_ = new QTableWidget(n_, 5);
        table_->setHorizontalHeaderLabels(
            {QString(), QStringLiteral("Name"), QStringLiteral("Username"), QStringLiteral("Website"), QStringLiteral("Folder")});
        table_->verticalHeader()->hide();
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table_->setColumnWidth(0, 34);
        // The text columns are fitted to their content whenever the table's
        // width changes (fit_columns); the user may still drag them.
        table_->viewport()->installEventFilter(this);

        const QColor grey(QStringLiteral("#8a9ab3"));
        haystack_.reserve(items.size());
        for (int r = 0; r < n_; ++r) {
            const Json& d = items[size_t(r)];
            const bool login = is_login(d);
            const Json& rec = member(d, "login");
            const QString user = login ? json_text(member(rec, "username")) : QString();
            QString host;
            if (login) {
                const Json& uris = member(rec, "uris");
                host = _host(uris.is_array() && !uris.empty() ? json_text(uris[0]) : QString());
            }
            const bool dup = login && vault_keys.contains(dup_key(d));
            const QString raw_name = json_text(member(d, "name"));
            QString name = raw_name.isEmpty() ? QStringLiteral("(no name)") : raw_name;
            if (!login)
                name += QStringLiteral("  [") + json_text(member(d, "type")) + QLatin1Char(']');
            if (dup)
                name += QStringLiteral("   - already in vault");
            const QString folder = json_text(member(d, "_folder"));

            auto* tick = new QTableWidgetItem;
            tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            tick->setCheckState(dup ? Qt::Unchecked : Qt::Checked);
            table_->setItem(r, 0, tick);
            const QString cells[] = {name, user, host, folder};
            for (int c = 0; c < 4; ++c) {
                auto* it = new QTableWidgetItem(cells[c]);
                if (dup)
                    it->setForeground(grey);
                table_->setItem(r, c + 1, it);
            }
            haystack_.push_back(vk::lower(raw_name + QLatin1Char(' ') + user + QLatin1Char(' ') + host +
                                      QLatin1Char(' ') + folder));
        }

        counter_ = lbl(QString(), QStringLiteral("muted"));
        import_ = btn(QStringLiteral("Import"), [this] { accept(); }, QStringLiteral("primary"));
        connect(search_, &QLineEdit::textChanged, this, [this] { filt(); });
        connect(table_, &QTableWidget::itemChanged, this, [this] { count(); });
        connect(table_, &QTableWidget::cellClicked, this, [this](int r, int c) { row_click(r, c); });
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
            if (table_->item(r, 0)->checkState() == Qt::Checked)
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
            if (table_->item(r, 0)->checkState() == Qt::Checked)
                ++k;
        counter_->setText(QStringLiteral("%1 of %2 picked").arg(k).arg(n_));
        import_->setEnabled(k > 0);
        import_->setText(k > 0 ? QStringLiteral("Import %1").arg(k) : QStringLiteral("Import"));
    }

    void filt()
    {
        const QString q = search_->text();
        const QString needle = vk::lower(q);
        for (int r = 0; r < n_; ++r)
            table_->setRowHidden(r, !q.isEmpty() && !haystack_[size_t(r)].contains(needle));
    }

    void set_all(bool on)
    {
        // Each tick still signals itemChanged; counting after every one of
        // thousands of rows would cost rows x rows, so the count runs once.
        bulk_ = true;
        for (int r = 0; r < n_; ++r)
            if (!table_->isRowHidden(r))
                table_->item(r, 0)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        bulk_ = false;
        count();
    }

    void row_click(int r, int c)
    {
        if (c == 0)
            return;
        QTableWidgetItem* tick = table_->item(r, 0);
        tick->setCheckState(tick->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }

    int n_;
    QLineEdit* search_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* counter_ = nullptr;
    QPushButton* import_ = nullptr;
    std::vector<QString> haystack_;
    std::vector<int> want_;   // the text columns' content widths, taken once shown
    bool bulk_ = false;
};

// The rows ticked when the preview was accepted; none when it was not.
std::optional<std::vector<int>> ticked_rows(MainWindow* w, const std::vector<Json>& items, const QString& fname)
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

std::optional<std::vector<Json>> MainWindow::pick_import(const std::vector<Json>& items, const QString& fname)
{
    const std::optional<std::vector<int>> rows = ticked_rows(this, items, fname);
    if (!rows)
        return std::nullopt;
    std::vector<Json> out;
    out.reserve(rows->size());
    for (int r : *rows)
        out.push_back(items[size_t(r)]);
    return out;
}

std::optional<std::vector<Json>> MainWindow::pick_import(std::vector<Json>&& items, const QString& fname)
{
    const std::optional<std::vector<int>> rows = ticked_rows(this, items, fname);
    std::vector<Json> all = std::move(items);
    items.clear();
    if (!rows)
        return std::nullopt;
    std::vector<Json> out;
    out.reserve(rows->size());
    for (int r : *rows)
        out.push_back(std::move(all[size_t(r)]));
    return out;
}

} // namespace vk
