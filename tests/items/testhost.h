/*
 * Stands in for the main window so that EntryView can be driven in a test without the rest of the
 * program. The host owns an in-memory vault and plain widgets, and passes itself to the view,
 * which gets at them through the ItemsHost accessors. These return references or pointers to the
 * members, so a test can change the same state the view reads. Calls from the view back into the
 * host are logged in lists and counters for the test to compare.
 */
#pragma once
// A bare window for the items view: the widgets the main window makes for
// it, a simple view switch, and recorders for toasts, copies, questions and
// saves.

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <deque>

#include "vellkeep/items/entryview.h"
#include "vellkeep/items/itemshost.h"
#include "vellkeep/pages/otprows.h"
#include "tests/items/memvault.h"

namespace vk::test {

// QWidget has to be the first base, as Qt's meta-object system expects for a class that also
// inherits something else.
class TestHost : public QWidget, public ItemsHost {
public:
    MemVault v;
    QString filter_ = QStringLiteral("all"), selected_, search_;
    QLabel* list_title_ = new QLabel;
    QPushButton* new_btn_ = new QPushButton(QStringLiteral("+ New"));
    QListWidget* items_ = new QListWidget;
    QScrollArea* detail_ = new QScrollArea;
    QStackedWidget* pages_ = new QStackedWidget;
    QWidget* p_vault_ = new QWidget;
    QLineEdit* searchbox_ = new QLineEdit;
    QLabel* title_ = new QLabel;
    QTimer* otp_timer_ = new QTimer(this);
    std::vector<OtpWidgetRow> otp_widgets_;
    // Declared after the vault, the widgets and the timer because members are built in declaration
    // order: the view gets *this while the host is still being constructed. The recorders below
    // don't exist yet at that point.
    EntryView view{*this};

    QStringList toasts, copies, asked, gone;
    // Replies for ask(), used up front first. A test queues them before the action that asks.
    std::deque<bool> answers;
    int navs = 0, guard_failures = 0;

    TestHost()
    {
        // Adding the widgets to layouts also gives them parents, so Qt deletes them with the
        // window.
        auto* l = new QVBoxLayout(this);
        l->addWidget(searchbox_);
        l->addWidget(title_);
        l->addWidget(pages_);
        auto* vl = new QHBoxLayout(p_vault_);
        auto* lc = new QVBoxLayout;
        lc->addWidget(list_title_);
        lc->addWidget(new_btn_);
        lc->addWidget(items_);
        vl->addLayout(lc);
        vl->addWidget(detail_, 1);
        detail_->setWidgetResizable(true);
        // go() relies on this order: index 0 is the vault page, index 1 an empty widget for any
        // "page:" key.
        pages_->addWidget(p_vault_);
        pages_->addWidget(new QWidget);
        // This connects the timer but doesn't start it.
        connect(otp_timer_, &QTimer::timeout, this, [this] { tick_otp(otp_widgets_); });
        view.connect_widgets();
        resize(1000, 700);
    }

    VaultInterface& vault() override { return v; }
    QWidget* window() override { return this; }
    QString& filter() override { return filter_; }
    QString& selected() override { return selected_; }
    QString& search() override { return search_; }
    QLabel* list_title() override { return list_title_; }
    QPushButton* new_btn() override { return new_btn_; }
    QListWidget* items() override { return items_; }
    QScrollArea* detail() override { return detail_; }
    QStackedWidget* pages() override { return pages_; }
    QWidget* p_vault() override { return p_vault_; }
    QLineEdit* searchbox() override { return searchbox_; }
    QLabel* title() override { return title_; }
    QTimer* otp_timer() override { return otp_timer_; }
    std::vector<OtpWidgetRow>& otp_widgets() override { return otp_widgets_; }

    // Sets filter_ before fill_list(), so the list is filled for the new key. "page:x" shows the
    // title and index 1 and leaves the list alone; "all" shows the search box and index 0 and
    // refills it.
    void go(const QString& key) override
    {
        gone << key;
        filter_ = key;
        otp_timer_->stop();
        if (key.startsWith(QLatin1String("page:"))) {
            searchbox_->hide();
            title_->show();
            pages_->setCurrentIndex(1);
        } else {
            searchbox_->show();
            title_->hide();
            pages_->setCurrentIndex(0);
            view.fill_list();
        }
        build_nav();
    }
    void build_nav() override { ++navs; }
    // A bad toast is logged with a leading mark: toast("Failed", true) adds "!Failed".
    void toast(const QString& msg, bool bad = false) override { toasts << (bad ? QStringLiteral("!") : QString()) + msg; }
    // Runs the change at once and counts a throw, then passes it on, so the caller still sees the
    // failure. Nothing is rolled back here.
    void save_guard(const std::function<void()>& change) override
    {
        try {
            change();
        } catch (...) {
            ++guard_failures;
            throw;
        }
    }
    // Logs the label, not the text; the text itself has to be read from the clipboard.
    void copy(const QString& text, const QString& what) override
    {
        QGuiApplication::clipboard()->setText(text);
        copies << what;
    }
    // Logs "title|text" and takes the next queued answer. With none queued the answer is no.
    bool ask(const QString& title, const QString& text) override
    {
        asked << title + QStringLiteral("|") + text;
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    Json gen_opts() override { return Json{{"length", 24}}; }
    void scan_into(QLineEdit*, QLineEdit*, QLineEdit*) override {}

    // The detail pane's current page.
    QWidget* pane() const { return detail_->widget(); }
};

} // namespace vk::test
