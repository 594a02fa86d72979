/*
 * Gives the tool pages a copy action that touches the clipboard only for non-empty text, and one
 * common look for generated output.
 */
#include "vellkeep/pages/pagekit.h"

#include <QLabel>

#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"

namespace vk {

void copy_or_say(MainWindow& w, const QString& text, const QString& what, const QString& empty_msg)
{
    if (text.isEmpty()) {
        w.toast(empty_msg, true);
        // Leaving here keeps whatever the clipboard held before.
        return;
    }
    w.clip->copy(text, what);
}

QLabel* output_label()
{
    QLabel* out = lbl(QString(), QString(), false, true);
    out->setStyleSheet(QStringLiteral("font-family: Consolas, Menlo, monospace; font-size: 15pt; "
                                      "background:#0b1426; border:1px solid #22324d; border-radius:10px; "
                                      "padding:14px; color:#4ade80;"));
    out->setWordWrap(true);
    return out;
}

} // namespace vk
