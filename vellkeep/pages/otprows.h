#pragma once
// One-time codes on screen: a code row ties an authenticator key text to
// the labels (and, on the authenticator page, the bar) that show its
// current code; tick_otp() recomputes every row from the clock.

#include <QPointer>
#include <QString>
#include <vector>

class QLabel;
class QProgressBar;
class QTimer;

namespace vk {

struct OtpWidgetRow {
    // The key exactly as stored: an otpauth link or a bare base32 key.
    QString key;
    // Shows the code; carries the dynamic properties "raw" (the bare code
    // of the last good refresh) and "ok" (whether the last refresh made a
    // code).
    QPointer<QLabel> code;
    // Seconds left in the period.
    QPointer<QLabel> secs;
    // Counts the period down; none in the detail pane.
    QPointer<QProgressBar> bar;
};

// Refreshes every row once, in order. A row whose key cannot make a code
// shows "invalid key" and keeps its other values; a row whose widgets are
// gone is skipped.
void tick_otp(std::vector<OtpWidgetRow>& rows);
// Fills the rows at once, then starts the one-second refresh on a precise
// timer (codes change on whole seconds).
void start_otp(QTimer* timer, std::vector<OtpWidgetRow>& rows);
// The code a copy action should take from a code label: the bare code of
// the last refresh, or the empty text when the key makes no code now.
QString otp_copy_text(const QLabel* code);

} // namespace vk
