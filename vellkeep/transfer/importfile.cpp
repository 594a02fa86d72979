// Reading a picked import file and writing an export file.

#include <QStringDecoder>

#include <cerrno>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/transfer/transfer.h"

namespace vk {

QString read_import_text(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = fileops::read_file(path, IMPORT_MAX_BYTES);
    } catch (const FileError& e) {
        if (e.code() == EFBIG)
            throw VaultError("That file is too large to import (more than 64 MiB).");
        if (e.code() == fileops::NOT_REGULAR)
            throw VaultError(fileops::NOT_A_FILE);
        throw;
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
