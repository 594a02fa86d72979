#pragma once
// One main window at a time over a fresh temporary home, with the dialogs
// answered by the test prompter: message boxes are recorded, text questions
// answered from a queue (an empty queue cancels).

#include <QFile>
#include <QtTest>

#include <memory>
#include <optional>

#include "tests/support/temphome.h"
#include "tests/support/testprompter.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/vaultiface.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"

namespace vk::test {

class MwFixture {
public:
    void reset()
    {
        win_.reset();
        prefs_.reset();
        prompter_.reset();
        home_.reset();
        home_ = std::make_unique<TempHome>();
        prompter_ = std::make_unique<TestPrompter>();
        prefs_ = std::make_unique<Prefs>();
    }

    Prefs& prefs() { return *prefs_; }
    TestPrompter& prompter() { return *prompter_; }

    // Message boxes shown, as "kind|title|text".
    QStringList boxes() const
    {
        QStringList out;
        for (const PromptCall& c : prompter_->calls)
            if (c.kind == "critical" || c.kind == "warning" || c.kind == "information" || c.kind == "question")
                out << c.kind + "|" + c.title + "|" + c.text;
        return out;
    }
    // Text questions asked, as "title|label".
    QStringList asked() const
    {
        QStringList out;
        for (const PromptCall& c : prompter_->calls)
            if (c.kind == "get_text")
                out << c.title + "|" + c.text;
        return out;
    }
    void answer_text(std::optional<QString> t) { prompter_->texts << t; }

    // What the preferences file holds now.
    Json saved_prefs() const
    {
        QFile f(home_->settings_file());
        if (!f.open(QIODevice::ReadOnly))
            return Json();
        return parse_json(f.readAll().toStdString());
    }

    MainWindow& open(std::shared_ptr<VaultInterface> v)
    {
        win_.reset();
        win_ = std::make_unique<MainWindow>(std::move(v), *prefs_, nullptr);
        win_->show();
        if (!QTest::qWaitForWindowExposed(win_.get()))
            qWarning("main window not exposed");
        return *win_;
    }

    MainWindow* window() { return win_.get(); }

private:
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<TestPrompter> prompter_;
    std::unique_ptr<Prefs> prefs_;
    std::unique_ptr<MainWindow> win_;
};

} // namespace vk::test
