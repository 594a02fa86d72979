// The editor's "Scan QR": the scanned key into the key field, and its
// issuer and account into an empty name and username. Nothing is stored
// until the editor saves.

#include <QLineEdit>
#include <QPointer>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/vaultiface.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/tools/otp.h"

namespace vk {

void MainWindow::scan_into(QLineEdit* totp_edit, QLineEdit* name_edit, QLineEdit* user_edit)
{
    // The window may lock while the dialog is open, and the editor go.
    const QPointer<QLineEdit> totp_p = totp_edit, name_p = name_edit, user_p = user_edit;
    const std::optional<QString> key = scan_dialog();
    if (!key || key->isEmpty() || !totp_p || !name_p || !user_p || v->vault_key().isEmpty())
        return;
    TotpParams p;
    try {
        p = parse_totp(*key);
    } catch (const VaultError& e) {
        toast(QString::fromUtf8(e.what()), true);
        return;
    }
    totp_edit->setText(*key);
    if (name_edit->text().isEmpty() && !p.issuer.isEmpty())
        name_edit->setText(p.issuer);
    if (user_edit->text().isEmpty() && !p.account.isEmpty())
        user_edit->setText(p.account);
    QString msg = QStringLiteral("Authenticator key added");
    if (!p.issuer.isEmpty())
        msg += QStringLiteral(" for ") + p.issuer;
    toast(msg + QStringLiteral(" - press Save"));
}

} // namespace vk
