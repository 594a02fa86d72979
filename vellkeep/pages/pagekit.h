#pragma once
// Small pieces the tool pages share.

#include <QString>

class QLabel;

namespace vk {

class MainWindow;

// Copies `text` through the window's clipboard guard, named `what` in the
// toast; an empty text copies nothing and `empty_msg` shows as a red toast.
void copy_or_say(MainWindow& w, const QString& text, const QString& what, const QString& empty_msg);

// The big selectable output label of the generator pages.
QLabel* output_label();

} // namespace vk
