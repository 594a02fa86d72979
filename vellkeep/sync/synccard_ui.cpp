// The "Cloud sync" card of a vault file's settings page: the link form of a
// file that is not linked, or the state of the link with "Sync now" and
// "Stop syncing".

#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include "vellkeep/core/clock.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/prefs.h"
#include "vellkeep/shell/prompter.h"
#include "vellkeep/shell/widgets.h"
#include "vellkeep/sync/cloudsync.h"

namespace vk {

namespace {

// Both guards below test `_fsyncing`, which file_cloud_sync sets before it starts the worker and
// clears when the result is back on the window.
const char* const WAIT = "A sync is running - try again when it's done.";

QString text_at(const Json& obj, const char* key)
{
    return json_text(member(obj, key));
}

// Removes the link record only while no run is working on the file. The flag is tested before the
// question, to spare a pointless answer, and again after it.
void unlink(MainWindow* w)
{
    if (w->_fsyncing) {
        w->toast(QString::fromUtf8(WAIT), true);
        return;
    }
    if (prompter().question(w, QStringLiteral("Stop syncing"),
                            QStringLiteral("Stop syncing this vault with the Cloud account? Both keep the "
                                           "entries they have now."),
                            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Fetched after the answer, so the pointer comes from the vault the window holds now and not
    // from one kept across the dialog.
    Vault* file = as_vault_file(w->v.get());
    if (!file)
        return;
    // The answer may come after a run started behind the question.
    if (w->_fsyncing) {
        w->toast(QString::fromUtf8(WAIT), true);
        return;
    }
    w->save_guard([file] { CloudLink::unlink(*file); });
    // file_cloud_sync prefers a session held in `_link` over a new sign-in, so a session left here
    // would let the next run sync a file whose link record is gone.
    w->_link.reset();
    w->go(QStringLiteral("page:settings"));
}

// Checks the form and starts a manual run that links first and then syncs. Both refusals come
// before the password field is cleared, so the user can try again without typing it anew.
void do_link(MainWindow* w, QLineEdit* server, QLineEdit* email, QLineEdit* password)
{
    // Only the email and server are trimmed. The password is taken as typed, since blanks can be
    // part of it.
    const QString mail = strip(email->text());
    if (mail.isEmpty() || password->text().isEmpty()) {
        w->toast(QStringLiteral("Enter the Cloud email and master password"), true);
        return;
    }
    if (w->_fsyncing) {
        w->toast(QString::fromUtf8(WAIT), true);
        return;
    }
    const QString srv = strip(server->text());
    const QString pw = password->text();
    password->clear();
    // Saved before the sign-in is tried, so the form offers this email again even when linking
    // fails.
    w->prefs.d["cloudEmail"] = u8(mail);
    w->prefs.save();
    // The order counts: file_cloud_sync reads server, email and password by position and ignores a
    // list shorter than three. Passing false makes a failed link show a warning instead of staying
    // silent.
    w->file_cloud_sync(false, std::vector<QString>{srv, mail, pw});
}

} // namespace

void MainWindow::settings_cloud_card(QVBoxLayout* lay)
{
    MainWindow* w = this;
    const Json& rec = member(v->settings(), "cloud");
    if (is_set(rec)) {
        // `last_cloud_sync` holds seconds with a fraction and Qt wants milliseconds, so 12.5
        // becomes 12500. A run that ended in an error doesn't set it.
        const QString when = last_cloud_sync
                                 ? QDateTime::fromMSecsSinceEpoch(qint64(*last_cloud_sync * 1000))
                                       .toLocalTime()
                                       .toString(QStringLiteral("HH:mm:ss"))
                                 : QStringLiteral("not yet this session");
        // The three values go into one arg() call, which fills all places in a single pass. With
        // chained calls, a "%2" inside the email would be taken for a place to fill.
        lay->addWidget(card({
            lbl(QStringLiteral("Cloud sync"), QStringLiteral("h2")),
            lbl(QStringLiteral("Synced both ways with %1 on %2. Last sync: %3.")
                    .arg(text_at(rec, "email"), text_at(rec, "server"), when),
                QString(), true),
            lbl(QStringLiteral("Syncs when the vault opens, a few seconds after each change and every 2 minutes. "
                               "Edited on both sides: the newer change wins. Deleted on one side: deleted on the "
                               "other."),
                QStringLiteral("muted"), true),
            row({btn(QStringLiteral("Sync now"), quiet([w] { w->file_cloud_sync(false); }), QStringLiteral("primary")),
                 btn(QStringLiteral("Stop syncing"), quiet([w] { unlink(w); }), QStringLiteral("danger"))}),
        }));
        return;
    }
    QString server_text = text_at(prefs.d, "cloudServer");
    if (server_text.isEmpty())
        server_text = QString::fromUtf8(DEFAULT_CLOUD_SERVER);
    auto* server = new QLineEdit(server_text);
    auto* email = new QLineEdit(text_at(prefs.d, "cloudEmail"));
    QLineEdit* password = pw_field(QStringLiteral("Cloud account master password"));
    lay->addWidget(card({
        lbl(QStringLiteral("Cloud sync"), QStringLiteral("h2")),
        lbl(QStringLiteral("Keep this vault file and your Keystead website account the same, both ways. The file "
                           "still works with no internet (e.g. a NAS vault on the office network). The first sync "
                           "copies entries both ways."),
            QStringLiteral("muted"), true),
        lbl(QStringLiteral("Server"), QStringLiteral("fieldlabel")),
        server,
        lbl(QStringLiteral("Cloud account email"), QStringLiteral("fieldlabel")),
        email,
        password,
        row({btn(QStringLiteral("Link and sync"), quiet([w, server, email, password] {
                     // The lambda holds plain pointers to the fields, which sit in the same card
                     // as the button, and reads their text only on the click.
                     do_link(w, server, email, password);
                 }),
                 QStringLiteral("primary"))}),
    }));
}

} // namespace vk
