#include "vellkeep/items/kinds.h"

namespace vk {

QString kind_name(const QString& kind)
{
    if (kind == QLatin1String("login"))
        return QStringLiteral("Login");
    if (kind == QLatin1String("card"))
        return QStringLiteral("Card");
    if (kind == QLatin1String("note"))
        return QStringLiteral("Secure note");
    return QString();
}

} // namespace vk
