/*
 * Puts the text and its marker formats into one clipboard object, so that they travel together.
 */
#include "vellkeep/platform/clipformats.h"

namespace vk {

namespace {
QByteArray dword_le(quint32 v)
{
    QByteArray b(4, '\0');
    // Lowest byte first on any host, so 1 becomes 01 00 00 00.
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}
} // namespace

void mark_secret(QMimeData& md)
{
    md.setData(QString::fromLatin1(CF_EXCLUDE_MONITOR), dword_le(1));
    md.setData(QString::fromLatin1(CF_HISTORY), dword_le(0));
    md.setData(QString::fromLatin1(CF_CLOUD), dword_le(0));
    md.setData(QString::fromLatin1(CF_KDE_PASSWORD_HINT), QByteArrayLiteral("secret"));
}

QMimeData* secret_mime(const QString& text)
{
    // Nothing here keeps the pointer: the caller owns it.
    auto* md = new QMimeData;
    md->setText(text);
    mark_secret(*md);
    return md;
}

} // namespace vk
