#include "vellkeep/shell/recoverydialog.h"

#include <algorithm>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>
#include <stdexcept>

#include "vellkeep/core/clock.h"
#include "vellkeep/platform/clipformats.h"
#include "vellkeep/platform/env.h"
#include "vellkeep/shell/fitlabel.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/shell/guard.h"
#include "vellkeep/shell/prompter.h"
#include "vellkeep/shell/widgets.h"

namespace vk {

RecoveryKeyDialog::RecoveryKeyDialog(QWidget* parent, const QString& text, const QString& vault_path)
    : QDialog(parent), text_(text), vault_path_(vault_path)
{
    setWindowTitle(QStringLiteral("Save your recovery key"));
    setMinimumWidth(560);
    auto* v = new QVBoxLayout(this);
    v->setSpacing(10);
    v->addWidget(lbl(QStringLiteral("Save your recovery key"), QStringLiteral("h2")));
    // Wrapped texts that ask for no more height than they need at the
    // dialog's width: the window is then no higher than its content.
    v->addWidget(fit_lbl(QStringLiteral(
                         "This is the only way back into this vault if you forget your master password "
                         "or lose your YubiKey. It is shown once. Anyone who has it and your vault file "
                         "can open the vault, so keep it offline: print it or write it down and store it "
                         "somewhere safe."),
                     QString(), true));
    QLabel* key = fit_lbl(text, QStringLiteral("reckey"), true, true);
    key->setAlignment(Qt::AlignCenter);
    v->addWidget(key);
    v->addLayout(row({btn(QStringLiteral("Copy"), [this] { copy_it(); }),
                      btn(QStringLiteral("Save as .txt\u2026"),
                          [this] { guarded(box_sink(this, QStringLiteral("Couldn't save")), [this] { save(); }); })}));
    ack = check(QStringLiteral("I saved my recovery key somewhere safe."));
    v->addWidget(ack);
    done = btn(QStringLiteral("Done"), [this] { accept(); }, QStringLiteral("primary"));
    done->setEnabled(false);
    v->addLayout(row({done}));
    connect(ack, &QCheckBox::toggled, done, &QPushButton::setEnabled);
    // The first size: as high as the content is at the dialog's width (Qt
    // would take the height of a narrower layout and spread the rest
    // between the heading and the text).
    ensurePolished();
    const int w = std::max(minimumWidth(), sizeHint().width());
    resize(w, std::max(minimumSizeHint().height(), v->totalHeightForWidth(w)));
}

void RecoveryKeyDialog::reject()
{
    if (ack->isChecked())
        QDialog::reject();
}

void RecoveryKeyDialog::copy_it()
{
    QGuiApplication::clipboard()->setMimeData(secret_mime(text_), QClipboard::Clipboard);
}

QByteArray RecoveryKeyDialog::file_text(const QString& text, const QString& vault_path,
                                        const QDateTime& created)
{
    const QStringList lines = {
        QStringLiteral("Vellicorde Keystead - Recovery key"),
        QString(),
        QStringLiteral("Vault: ") + QDir::toNativeSeparators(vault_path),
        QStringLiteral("Created: ") + created.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
        QString(),
        text,
        QString(),
        QStringLiteral("Use it on the unlock screen: 'Use recovery key'."),
        QStringLiteral("Keep this safe and offline. Making a new recovery key makes this one stop working."),
    };
    QByteArray out;
    for (const QString& l : lines)
        out += l.toUtf8() + "\r\n";
    return out;
}

void RecoveryKeyDialog::save()
{
    const QString proposed = QDir(QDir(home_folder()).filePath(QStringLiteral("Desktop")))
                                 .filePath(QStringLiteral("Keystead recovery key.txt"));
    const QString fn = prompter().save_file_name(this, QStringLiteral("Save recovery key"), proposed,
                                                 QStringLiteral("Text (*.txt)"));
    if (fn.isEmpty())
        return;
    const QByteArray bytes = file_text(text_, vault_path_, now_local());
    // The file holds the key in clear: readable by its owner only, and made
    // new, so that a link planted at the chosen name is never written through.
    try {
        fileops::write_file_synced(fn, bytes, fileops::OWNER_ONLY);
    } catch (const FileError& e) {
        const QString why = QString::fromLocal8Bit(std::strerror(e.code()));
        throw std::runtime_error(("Can't write " + QDir::toNativeSeparators(fn) + ": " + why).toUtf8().toStdString());
    }
}

} // namespace vk
