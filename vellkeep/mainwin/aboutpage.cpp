// The About page ("page:about"): name, version, how a vault is protected,
// the copyright notice, then the Updates card.

#include <QLabel>
#include <QVBoxLayout>

#include "vellkeep/core/appinfo.h"
#include "vellkeep/core/text.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"

namespace vk {

void MainWindow::page_about(QVBoxLayout* lay)
{
    lay->addWidget(card({
        lbl(qs(APP_NAME) + QLatin1Char(' ') + qs(VERSION), QStringLiteral("h1")),
        lbl(QStringLiteral("A password vault in one encrypted file on your computer, or your Keystead website "
                           "account (Cloud).\n\nEncryption: Argon2id master key (64 MiB), AES-256-GCM, recovery "
                           "key, optional YubiKey challenge-response. Compatible with the Keystead website's "
                           "encrypted backups."),
            QString(), true),
        lbl(QStringLiteral("\u00A9 2026 Vellicorde LLC. All rights reserved."), QStringLiteral("muted")),
    }));
    update_card(lay);
}

} // namespace vk
