#pragma once
// The settings page of a real vault file in a real main window, offscreen,
// with dialogs answered by the test prompter and the YubiKeys played by a
// hardware-key module made of soft keys.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/support/keyhand.h"
#include "tests/support/softotpkey.h"
#include "tests/support/temphome.h"
#include "tests/support/testprompter.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/keys/yubikey.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"

namespace vk::test {

// A hardware-key module over soft keys: each plugged key has a listing
// record and the secret its slot 2 answers with.
class SoftKeys : public YkModule {
public:
    struct Plugged {
        KeyInfo info;
        SoftYubiKey soft;
    };

    // Plugs in a key; `configured` says whether slot 2 already holds a setup.
    void plug(std::optional<std::int64_t> serial, bool configured, const QString& version = "5.4.3")
    {
        Plugged p;
        p.info.serial = serial;
        p.info.version = version;
        p.info.slot2_configured = configured;
        p.info.slot2_touch = configured;
        p.info._dev = "soft-" + std::to_string(keys.size());
        p.soft = SoftYubiKey::make(serial);
        keys.push_back(p);
    }

    std::vector<KeyInfo> list_keys() override
    {
        ++listed;
        if (list_error)
            throw YubiKeyError(list_error->toStdString());
        std::vector<KeyInfo> out;
        for (const Plugged& p : keys)
            out.push_back(p.info);
        return out;
    }

    void program_slot2(const KeyInfo& key, bool require_touch) override
    {
        ++programmed;
        touch_required = require_touch;
        if (program_error)
            throw YubiKeyError(program_error->toStdString());
        Plugged& p = of(key);
        p.soft.secret = random_bytes(20);
        p.info.slot2_configured = true;
    }

    QByteArray challenge(const KeyInfo& key, const QByteArray& chal, std::function<void()>, double) override
    {
        ++challenged;
        {
            std::lock_guard<std::mutex> g(m);
            last_challenge = chal;
        }
        wait_for_touch();
        return of(key).soft.respond(chal);
    }

    YubiKeyResponse responder(std::function<void()> on_touch) override
    {
        std::vector<SoftYubiKey> plugged;
        for (const Plugged& p : keys)
            if (p.info.slot2_configured)
                plugged.push_back(p.soft);
        YubiKeyResponse inner = soft_responder(plugged);
        return [this, inner, on_touch](const Json& slot) -> std::optional<QByteArray> {
            if (on_touch)
                on_touch();
            wait_for_touch();
            return inner(slot);
        };
    }

    // Holds every touch wait until release() (for tests of a waiting key).
    void hold() { gate = std::make_shared<QSemaphore>(0); }
    void release() { gate->release(100); }

    QByteArray challenge_seen()
    {
        std::lock_guard<std::mutex> g(m);
        return last_challenge;
    }

    std::vector<Plugged> keys;
    std::optional<QString> list_error, program_error;
    bool untouched = false;   // every touch wait ends with the time-out
    std::atomic<int> listed{0}, programmed{0}, challenged{0}, waits{0};
    std::atomic<bool> touch_required{false};

private:
    Plugged& of(const KeyInfo& key)
    {
        for (Plugged& p : keys)
            if (p.info._dev == key._dev)
                return p;
        throw YubiKeyError("Couldn't talk to the YubiKey (gone). Unplug it, plug it back in, and close other "
                           "YubiKey tools.");
    }
    void wait_for_touch()
    {
        ++waits;
        if (gate)
            gate->acquire();
        if (untouched)
            throw YubiKeyError("The YubiKey wasn't touched in time.");
    }

    std::shared_ptr<QSemaphore> gate;
    std::mutex m;
    QByteArray last_challenge;
};

class SettingsFixture {
public:
    // A fresh home, prompter and vault file (with a recovery key), and the
    // main window on the settings page.
    void reset()
    {
        win.reset();
        vault.reset();
        yk.reset();
        prefs.reset();
        prompter.reset();
        home.reset();
        home = std::make_unique<TempHome>();
        prompter = std::make_unique<KeyHand>();
        prefs = std::make_unique<Prefs>();
        yk = std::make_unique<SoftKeys>();
        path = home->path("Vault.vellkeep");
        auto made = make_vault(path);
        vault = made.first;
        recovery = made.second;
    }

    // The window with the soft keys, or with `module` when one is given.
    MainWindow& open(YkModule* module = nullptr)
    {
        win.reset();
        win = std::make_unique<MainWindow>(vault, *prefs, module ? module : yk.get());
        win->resize(1100, 800);
        win->show();
        if (!QTest::qWaitForWindowExposed(win.get()))
            qWarning("main window not exposed");
        win->go(QStringLiteral("page:settings"));
        return *win;
    }

    QWidget* page() const { return win->p_other->widget(); }

    // The page's buttons showing `text` (the section links aside).
    QList<QPushButton*> buttons(const QString& text) const
    {
        QList<QPushButton*> out;
        for (QPushButton* b : page()->findChildren<QPushButton*>())
            if (b->text() == text && b->objectName() != QLatin1String("seclink"))
                out << b;
        return out;
    }
    QPushButton* button(const QString& text) const
    {
        const QList<QPushButton*> all = buttons(text);
        return all.isEmpty() ? nullptr : all.first();
    }
    QLineEdit* field(const QString& placeholder) const
    {
        for (QLineEdit* e : page()->findChildren<QLineEdit*>())
            if (e->placeholderText() == placeholder)
                return e;
        return nullptr;
    }
    QCheckBox* check(const QString& text) const
    {
        for (QCheckBox* c : page()->findChildren<QCheckBox*>())
            if (c->text() == text)
                return c;
        return nullptr;
    }
    QCheckBox* require() const
    {
        return check(QStringLiteral("Require a YubiKey to open this vault (the password alone won't open it)"));
    }
    QLabel* label(const QString& text) const
    {
        for (QLabel* l : page()->findChildren<QLabel*>())
            if (l->text() == text)
                return l;
        return nullptr;
    }
    // The card whose heading is `heading`.
    QFrame* card_of(const QString& heading) const
    {
        for (QFrame* f : page()->findChildren<QFrame*>())
            if (f->objectName() == QLatin1String("card"))
                for (QLabel* l : f->findChildren<QLabel*>())
                    if (l->objectName() == QLatin1String("h2") && l->text() == heading)
                        return f;
        return nullptr;
    }
    // The texts of the card's labels, in the order they were made.
    QStringList texts_of(const QString& heading) const
    {
        QStringList out;
        if (QFrame* c = card_of(heading))
            for (QLabel* l : c->findChildren<QLabel*>())
                out << l->text();
        return out;
    }
    // The section links of the page menu, in order.
    QStringList links() const
    {
        QStringList out;
        if (auto* index = page()->findChild<QFrame*>(QStringLiteral("secindex")))
            for (QPushButton* b : index->findChildren<QPushButton*>())
                out << b->text();
        return out;
    }

    QString toast_text() const { return win->toastw->isVisible() ? win->toastw->text() : QString(); }

    // Message boxes shown, as "kind|title|text".
    QStringList boxes() const
    {
        QStringList out;
        for (const PromptCall& c : prompter->calls)
            if (c.kind == "critical" || c.kind == "warning" || c.kind == "information" || c.kind == "question" ||
                c.kind == "ask" || c.kind == "choose")
                out << c.kind + "|" + c.title + "|" + c.text;
        return out;
    }

    // What the preferences file holds now (null when there is none).
    Json saved_prefs() const
    {
        QFile f(home->settings_file());
        if (!f.open(QIODevice::ReadOnly))
            return Json();
        return parse_json(f.readAll().toStdString());
    }

    std::unique_ptr<TempHome> home;
    std::unique_ptr<KeyHand> prompter;
    std::unique_ptr<Prefs> prefs;
    std::unique_ptr<SoftKeys> yk;
    std::shared_ptr<Vault> vault;
    std::unique_ptr<MainWindow> win;
    QString path;
    QString recovery;
};

// The program's own hardware-key module over one soft key at the HID level,
// with challenge time-outs that run out only when the test says so.
struct HidKeys {
    SoftOtpBus bus;
    ManualTimers timers;
    YkModule module{bus.loader(), timers.factory()};
    std::shared_ptr<SoftOtpKey> key;
    std::atomic<bool> waiting{false};

    explicit HidKeys(std::optional<std::uint32_t> serial = 1234567)
    {
        key = bus.plug("/dev/hidraw7", std::make_shared<SoftOtpKey>(serial));
        key->on_wait_poll = [this](int) { waiting = true; };
    }
};

// The YubiKey response callback of `keys` for Vault::open.
inline YubiKeyResponse answer_with(SoftKeys& keys)
{
    return keys.responder({});
}

} // namespace vk::test
