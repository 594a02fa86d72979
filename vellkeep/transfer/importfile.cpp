// Reading a picked import file and writing an export file.

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/transfer/transfer.h"

namespace vk {

namespace {

// Whether `bytes` is UTF-8 as the decoder reads it. It is checked a piece at
// a time, each ended before the first byte of a character, so that no text
// of the whole file is made for it.
bool is_utf8(QByteArrayView bytes)
{
    constexpr qsizetype PIECE = qsizetype(1) << 20;
    while (!bytes.isEmpty()) {
        qsizetype n = std::min(bytes.size(), PIECE);
        if (n < bytes.size()) {
            // A character has at most three bytes after its first one: four
            // in a row are no UTF-8 wherever the piece ends.
            const qsizetype last = n - 3;
            while (n > last && (uchar(bytes[n]) & 0xC0) == 0x80)
                --n;
            if ((uchar(bytes[n]) & 0xC0) == 0x80)
                return false;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString piece = utf8(bytes.first(n));
        if (utf8.hasError())
            return false;
        bytes = bytes.sliced(n);
    }
    return true;
}

} // namespace

QByteArray read_import_utf8(const QString& path)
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
    // Only the one leading mark goes: a second one stays in the text.
    if (has_bom(bytes))
        bytes.remove(0, 3);
    if (!is_utf8(bytes))
        throw VaultError("That file isn't UTF-8 text. Export it again as UTF-8 (or save it as UTF-8) and "
                         "import that file.");
    // Every "\r\n" and lone "\r" becomes "\n", in place: neither byte is
    // ever part of a longer character.
    char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    char* out = begin;
    for (const char* p = begin; p < end; ++p) {
        if (*p == '\r') {
            *out++ = '\n';
            if (p + 1 < end && p[1] == '\n')
                ++p;
        } else {
            *out++ = *p;
        }
    }
    bytes.truncate(out - begin);
    return bytes;
}

QString read_import_text(const QString& path)
{
    // The mark that may still lead the text is a character of it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return utf8(read_import_utf8(path));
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
