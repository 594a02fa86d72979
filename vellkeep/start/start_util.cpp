/*
 * Turns a failed job into the sentence a page shows, and refuses new master passwords under 12
 * code points or with a strength score below 2.
 */
#include "vellkeep/start/start_util.h"

#include "vellkeep/core/errors.h"
#include "vellkeep/core/text.h"
#include "vellkeep/tools/strength.h"

namespace vk {

QString job_error(const BgError& error, const QString& wrong_pw)
{
    if (error.is<WrongPassword>())
        return wrong_pw;
    return error.text();
}

bool new_password_ok(const QString& password)
{
    if (cp_len(password) < 12)
        return false;
    return strength(password).score >= 2;
}

} // namespace vk
