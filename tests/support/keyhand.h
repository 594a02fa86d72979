#pragma once
// A test prompter that answers the recovery-key dialog like a user: it
// notes the key shown, ticks "I saved my recovery key somewhere safe." and
// presses Done. Other program dialogs are rejected.

#include <QLabel>
#include <QStringList>

#include "tests/support/testprompter.h"
#include "vellkeep/shell/recoverydialog.h"

namespace vk::test {

class KeyHand : public TestPrompter {
public:
    KeyHand()
    {
        on_dialog = [this](QDialog& dlg) {
            auto* d = qobject_cast<RecoveryKeyDialog*>(&dlg);
            if (!d)
                return int(QDialog::Rejected);
            if (QLabel* k = d->findChild<QLabel*>(QStringLiteral("reckey"))) {
                shown_key = k->text();
                shown_keys << shown_key;
            }
            ++dialogs;
            d->ack->setChecked(true);
            d->done->click();
            return d->result();
        };
    }
    QString shown_key;       // the last key shown
    QStringList shown_keys;  // every key shown, in order
    int dialogs = 0;
};

} // namespace vk::test
