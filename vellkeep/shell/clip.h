#pragma once
// The clipboard guard: the one way a secret goes to the clipboard. It marks
// the data as a secret (clipboard history, monitors and cloud clipboard stay
// out), toasts what was copied and clears the clipboard after clipSeconds,
// but only if it still holds that text. The clipboard is also cleared under
// the same rule when the application quits, and when the guard itself goes
// away while it holds a text.

#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

namespace vk {

class Prefs;

class Clip {
public:
    // `toast` shows one text in the normal (not red) toast style.
    Clip(Prefs& prefs, std::function<void(const QString&)> toast);
    ~Clip();

    // Puts `text` on the clipboard; `what` names it in the toast
    // ("Password copied · clears in 30s").
    void copy(const QString& text, const QString& what);
    // Clears the clipboard if it still holds the copied text; forgets it.
    void clear();

    Prefs& prefs;
    std::function<void(const QString&)> toast;
    std::optional<QString> last;
    QTimer t;

    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;
};

} // namespace vk
