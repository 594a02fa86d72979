#pragma once
// One-time codes on screen: every code row (OtpWidgetRow, views.h) is
// recomputed from the clock once a second while codes are shown.

#include <QString>
#include <vector>

#include "vellkeep/mainwin/views.h"

class QLabel;
class QTimer;

namespace vk {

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
