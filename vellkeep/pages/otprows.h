#pragma once
// One-time codes on screen: a code row ties an authenticator key text to
// the labels (and, on the authenticator page, the bar) that show its
// current code; every row is recomputed from the clock once a second while
// codes are shown.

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
    // Shows the code; its property "raw" holds the bare code of the last
    // good refresh, "ok" whether the last refresh made a code.
    QPointer<QLabel> code;
    // The seconds left in the period.
    QPointer<QLabel> secs;
    // Counts the period down; none in the detail pane.
    QPointer<QProgressBar> bar;
};

// Refreshes every row once, in order: the code label shows the code (six
// digits as "012 345") and keeps the bare code in its property "raw", the
// seconds label the seconds left (red and bold for the last five), the bar
// counts the period down. A row whose key makes no code shows "invalid key"
// and keeps its other values; a row whose widgets are gone is skipped.
void refresh_code_rows(std::vector<OtpWidgetRow>& rows);
// Fills the rows at once, then runs the one-second refresh on a precise
// timer (codes change on whole seconds).
void start_code_rows(QTimer* timer, std::vector<OtpWidgetRow>& rows);
// What a copy action takes from a code label: the bare code of the last
// refresh, or the empty text when the key makes no code now.
QString otp_copy_text(const QLabel* code);

} // namespace vk
