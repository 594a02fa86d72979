// The entry view's share of MainWindow: the window's entry-view methods
// hand over to one EntryView, which reaches the window's state, widgets and
// services through this adapter.

#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/items/entryview.h"
#include "vellkeep/items/itemshost.h"
#include "vellkeep/items/listrules.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/pages/otprows.h"
#include "vellkeep/shell/ui.h"

namespace vk {

namespace {

// Parented to the window, so Qt deletes it together with the window. It keeps no entry state of
// its own: the getters that return references lend out the window's own members, so a change the
// view makes through filter(), selected() or search() is at once the window's.
class WindowItems : public QObject, public ItemsHost {
public:
    // w_ is declared before view_ and so is bound before EntryView's constructor receives this
    // host; in the other order a getter called from there would use an unbound reference.
    explicit WindowItems(MainWindow& w) : QObject(&w), w_(w), view_(*this, this)
    {
    }

    EntryView& view() { return view_; }

    // Dereferences v on every call, so v must be set before the view asks for the vault.
    VaultInterface& vault() override { return *w_.v; }
    QWidget* window() override { return &w_; }
    QString& filter() override { return w_.filter; }
    QString& selected() override { return w_.selected; }
    QString& search() override { return w_.search; }
    QLabel* list_title() override { return w_.list_title; }
    QPushButton* new_btn() override { return w_.new_btn; }
    EntryList* items() override { return w_.items; }
    QScrollArea* detail() override { return w_.detail; }
    QStackedWidget* pages() override { return w_.pages; }
    QWidget* p_vault() override { return w_.p_vault; }
    QLineEdit* searchbox() override { return w_.searchbox; }
    QLabel* title() override { return w_.title; }
    QTimer* otp_timer() override { return w_.otp_timer; }
    std::vector<OtpWidgetRow>& otp_widgets() override { return w_.otp_widgets; }

    void go(const QString& key) override { w_.go(key); }
    void build_nav() override { w_.build_nav(); }
    void toast(const QString& msg, bool bad) override { w_.toast(msg, bad); }
    void save_guard(const std::function<void()>& change) override { w_.save_guard(change); }
    void copy(const QString& text, const QString& what) override { w_.clip->copy(text, what); }
    // Only an explicit Yes is consent; every other result of the prompt counts as no.
    bool ask(const QString& title, const QString& text) override
    {
        return prompter().question(&w_, title, text) == QMessageBox::Yes;
    }
    // Copies the options into a new object, so changing the result leaves the window's options
    // alone. A new option reaches the view only when it is added here too.
    Json gen_opts() override
    {
        const GeneratorOptions o = w_.gen_opts();
        return Json{{"length", o.length},   {"upper", o.upper},     {"lower", o.lower},
                    {"digits", o.digits},   {"symbols", o.symbols}, {"avoid_ambiguous", o.avoid_ambiguous}};
    }
    void scan_into(QLineEdit* totp_edit, QLineEdit* name_edit, QLineEdit* user_edit) override
    {
        w_.scan_into(totp_edit, name_edit, user_edit);
    }

private:
    MainWindow& w_;
    EntryView view_;
};

// Builds the adapter on first use. The cast gives null for an empty entry_view as well as for an
// object of another type, and either leads to a new adapter. entry_view is set only once the
// constructor has returned, so EntryView's constructor must not call the window's entry-view
// methods: they would come back here and build another.
EntryView& items_view(MainWindow& w)
{
    if (auto* items = dynamic_cast<WindowItems*>(w.entry_view))
        return items->view();
    auto* items = new WindowItems(w);
    w.entry_view = items;
    return items->view();
}

} // namespace

// Called for its side effect of creating the adapter early; the other methods would create it on
// demand.
void MainWindow::setup_entry_view() { items_view(*this); }

void MainWindow::fill_list() { items_view(*this).fill_list(); }

void MainWindow::show_detail() { items_view(*this).show_detail(); }

void MainWindow::item_selected(int row) { items_view(*this).item_selected(row); }

void MainWindow::on_search(const QString& t) { items_view(*this).on_search(t); }

void MainWindow::new_menu() { items_view(*this).new_menu(); }

void MainWindow::edit(const QString& item_id, const QString& kind, std::optional<Json> preset)
{
    items_view(*this).edit(item_id, kind, std::move(preset));
}

void MainWindow::open_item(const QString& iid) { items_view(*this).open_item(iid); }

// Works on the window's rows directly, the same vector the adapter lends to the view, and so never
// creates the adapter.
void MainWindow::tick_otp() { refresh_code_rows(otp_widgets); }

} // namespace vk
