// Stand-in entry view until vellkeep/items/ provides it (see views.h): an
// entry list with its title and nothing in it, and an empty detail pane.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>

#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"

namespace vk {

void MainWindow::setup_entry_view() {}

void MainWindow::fill_list()
{
    QString t;
    // Whole keys are matched first: "folder:none" also starts with "folder:" and would otherwise
    // be looked up as a folder's id.
    if (filter == QStringLiteral("all"))
        t = QStringLiteral("All items");
    else if (filter == QStringLiteral("fav"))
        t = QStringLiteral("Favorites");
    else if (filter == QStringLiteral("trash"))
        t = QStringLiteral("Trash");
    else if (filter == QStringLiteral("folder:none"))
        t = QStringLiteral("No folder");
    else if (filter.startsWith(QStringLiteral("type:"))) {
        for (const auto& [kind, name] : TYPES)
            if (QStringLiteral("type:") + kind == filter)
                t = name + QStringLiteral("s");
    } else if (filter.startsWith(QStringLiteral("folder:"))) {
        // With no folder of this id, t stays empty and the title is blank.
        for (const FolderRecord& f : v->folders())
            if (QStringLiteral("folder:") + json_text((*f)["id"]) == filter)
                t = json_text((*f)["name"]);
    }
    list_title->setText(t);
    new_btn->setText(filter == QStringLiteral("trash") ? QStringLiteral("Empty trash") : QStringLiteral("+ New"));
    // Clearing can change the current row, which would run item_selected mid-reset; selection and
    // detail pane are reset once, below.
    items->blockSignals(true);
    items->clear();
    items->blockSignals(false);
    selected.clear();
    show_detail();
}

void MainWindow::show_detail()
{
    // Stopped and emptied before the pane's widget is replaced, so that no tick reaches a deleted
    // widget.
    otp_timer->stop();
    otp_widgets.clear();
    QLabel* l = lbl(QStringLiteral("Select an item, or press + New."), QStringLiteral("muted"));
    l->setAlignment(Qt::AlignCenter);
    // setWidget alone would delete the old widget at once; taken out first, it lives until control
    // returns to the event loop, in case its own signal led here.
    if (QWidget* old = detail->takeWidget())
        old->deleteLater();
    detail->setWidget(l);
}

void MainWindow::item_selected(QListWidgetItem* cur, QListWidgetItem*)
{
    if (cur)
        selected = cur->data(Qt::UserRole).toString();
    else
        selected.clear();
    show_detail();
}

void MainWindow::on_search(const QString& t)
{
    search = vk::lower(strip(t));
    // While a page is shown the text is only stored; go runs fill_list when a list view next
    // opens.
    if (!filter.startsWith(QStringLiteral("page:")))
        fill_list();
}

void MainWindow::new_menu() {}

void MainWindow::edit(const QString&, const QString&, std::optional<Json>)
{
    otp_timer->stop();
    // Pages and the trash give way to the full list; another view, such as "type:login", stays.
    if (filter.startsWith(QStringLiteral("page:")) || filter == QStringLiteral("trash")) {
        filter = QStringLiteral("all");
        searchbox->show();
        title->hide();
        pages->setCurrentWidget(p_vault);
        fill_list();
    }
}

void MainWindow::open_item(const QString& iid)
{
    selected = iid;
    go(QStringLiteral("all"));
}

void MainWindow::tick_otp() {}

} // namespace vk
