#pragma once
// The real main window over an in-memory vault, in a temporary home, with
// every question answered by the test prompter.

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "tests/items/memvault.h"
#include "tests/support/temphome.h"
#include "tests/support/testprompter.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"

namespace vk::test {

// The texts of the labels below `w` whose style role is `role`.
inline QStringList texts(QWidget* w, const QString& role)
{
    QStringList out;
    if (!w)
        return out;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->objectName() == role)
            out << l->text();
    return out;
}

// The tool buttons below `w` whose tooltip is `tip`.
inline QList<QToolButton*> tools(QWidget* w, const QString& tip)
{
    QList<QToolButton*> out;
    for (QToolButton* b : w->findChildren<QToolButton*>())
        if (b->toolTip() == tip)
            out << b;
    return out;
}

class ItemsWindow {
public:
    TempHome home;
    TestPrompter prompter;
    Prefs prefs;
    std::shared_ptr<VaultInterface> vault;
    MemVault& v;
    std::unique_ptr<MainWindow> win;

    explicit ItemsWindow(std::shared_ptr<VaultInterface> other = nullptr)
        : vault(other ? other : std::make_shared<MemVault>()),
          v(other ? spare_ : static_cast<MemVault&>(*vault))
    {
    }

    // Builds the window (after the test filled the vault).
    MainWindow& open()
    {
        win = std::make_unique<MainWindow>(vault, prefs, nullptr);
        win->show();
        if (!QTest::qWaitForWindowExposed(win.get()))
            qWarning("main window not exposed");
        return *win;
    }

    // The window, built at first use (after the test filled the vault).
    MainWindow& w()
    {
        if (!win)
            open();
        return *win;
    }
    QString sel() const { return win->selected; }
    QWidget* pane() { return w().detail->widget(); }
    QString toast() const { return win->toastw->isVisible() ? win->toastw->text() : QString(); }
    bool toast_red() const { return win->toastw->styleSheet().contains("#dc2626"); }
    // Questions asked, as "title|text"; failures shown by the save guard.
    QStringList questions() const
    {
        QStringList out;
        for (const PromptCall& c : prompter.calls)
            if (c.kind == "question")
                out << c.title + "|" + c.text;
        return out;
    }
    int failures() const
    {
        int n = 0;
        for (const PromptCall& c : prompter.calls)
            if (c.kind == "critical" && c.title == "Couldn't save")
                ++n;
        return n;
    }
    void answer(QMessageBox::StandardButton b) { prompter.buttons << b; }

private:
    MemVault spare_;
};

} // namespace vk::test
