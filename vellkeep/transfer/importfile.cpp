// Reading a picked import file and writing an export file.

#include <QFile>
#include <QStringDecoder>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/transfer/transfer.h"

namespace vk {

namespace {

constexpr qint64 READ_PIECE = 1 << 20;

} // namespace

QString read_import_text(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FileError(int(f.error()), (f.errorString() + QStringLiteral(": ") + path).toStdString());
    const char* too_big = "That file is too large to import (more than 64 MiB).";
    if (f.size() > IMPORT_MAX_BYTES)
        throw VaultError(too_big);
    // Read in pieces, so that a small file costs no more memory than its
    // size; a file that grows while it is read is cut off at the limit too.
    QByteArray bytes;
    for (;;) {
        const QByteArray piece = f.read(READ_PIECE);
        if (piece.isEmpty())
            break;
        if (bytes.size() + piece.size() > IMPORT_MAX_BYTES)
            throw VaultError(too_big);
        bytes += piece;
    }
    // Only the one leading mark goes: the decoder is told to keep a mark at
    // the start of what it is given, so a second one stays in the text.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(strip_bom(bytes));
    if (utf8.hasError())
        throw VaultError("That file isn't UTF-8 text. Export it again as UTF-8 (or save it as UTF-8) and "
                         "import that file.");
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void write_export_file(const QString& path, const QString& text)
{
    const QString tmp = path + QStringLiteral(".") + uuid4().left(8) + QStringLiteral(".tmp");
    try {
        fileops::write_file_synced(tmp, fileops::text_mode(text.toUtf8()));
        fileops::replace(tmp, path);
    } catch (...) {
        try {
            fileops::remove_file(tmp);
        } catch (...) {
        }
        throw;
    }
}

} // namespace vk
