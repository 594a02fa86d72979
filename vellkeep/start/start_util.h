#pragma once
// Small helpers shared by the start window's pages.

#include <QString>

#include <memory>

#include "vellkeep/core/vaultiface.h"
#include "vellkeep/shell/runbg.h"

namespace vk {

// The outcome of a creation job: the open vault and its recovery key text.
struct Created {
    std::shared_ptr<VaultInterface> v;
    QString key;
};

// The text to show for a failed job: `wrong_pw` for a WrongPassword (which
// carries no text of its own), else the failure's own sentence.
QString job_error(const BgError& error, const QString& wrong_pw);

// A new master password is long enough (12 code points) and not weak.
bool new_password_ok(const QString& password);

} // namespace vk
