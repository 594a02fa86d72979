// The reload of a cloud vault's window: every 60 s quietly and by hand from
// "⟳ Sync". The account is read on a worker into a new set of lists, which
// the completion swaps in on the GUI thread; a completion whose window has
// gone is dropped, and one that finds the vault locked shows nothing.

#include <QApplication>
#include <QPointer>

#include "vellkeep/cloud/cloudvault.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/runbg.h"

namespace vk {

namespace {

// Views that a quiet reload leaves alone (only the navigation is redrawn).
bool undisturbed(const QString& key)
{
    return key == QStringLiteral("page:gen") || key == QStringLiteral("page:transfer")
        || key == QStringLiteral("page:settings") || key == QStringLiteral("page:about");
}

std::shared_ptr<CloudVault> cloud_of(const std::shared_ptr<VaultInterface>& v)
{
    return std::dynamic_pointer_cast<CloudVault>(v);
}

} // namespace

void MainWindow::cloud_setup()
{
    std::shared_ptr<CloudVault> cv = cloud_of(v);
    if (!cv)
        return;
    server_version_query = [cv] { return cv->server_version(); };
}

void MainWindow::cloud_sync(bool quiet_run)
{
    std::shared_ptr<CloudVault> cv = cloud_of(v);
    if (!cv)
        return;
    if (quiet_run && (QApplication::activeModalWidget() || _syncing || cv->vault_key().isEmpty()))
        return;
    // One reload works on the vault at a time: a request by hand while one
    // runs is answered by the running one.
    if (_syncing)
        return;
    const CloudFingerprint before = cv->fingerprint();
    _syncing = true;
    QPointer<MainWindow> self(this);
    run_bg(
        this, [cv] { return cv->fetch(); },
        [self, cv, before, quiet_run](std::optional<std::shared_ptr<CloudVault::Load>> load, BgError err) {
            if (!self)
                return;
            self->_syncing = false;
            if (cv->vault_key().isEmpty())
                return;
            if (err) {
                const QString text = err.text();
                if (text.contains(QStringLiteral("Signed out")))
                    self->lock(QStringLiteral("Your Cloud session ended. Sign in again."));
                else if (!quiet_run)
                    self->toast(text, true);
                return;
            }
            const int bad = cv->install(**load);
            const bool changed = cv->fingerprint() != before;
            if (!quiet_run) {
                QString msg = QStringLiteral("Synced");
                if (bad)
                    msg += QStringLiteral(" - ") + QString::number(bad) + QStringLiteral(" entries couldn't be decrypted");
                self->toast(msg, bad != 0);
            } else if (changed) {
                self->toast(QStringLiteral("Updated from the server"));
            }
            if (changed || !quiet_run) {
                self->build_nav();
                if (!(quiet_run && undisturbed(self->filter)))
                    self->go(self->filter);
            }
            if (!quiet_run)
                self->check_server_version();
        });
}

QString MainWindow::cloud_server() const
{
    std::shared_ptr<CloudVault> cv = cloud_of(v);
    return cv ? cv->api->server : QString();
}

} // namespace vk
