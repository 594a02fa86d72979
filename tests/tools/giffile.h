#pragma once
// A small GIF writer for the tests (Qt reads GIF but cannot write it):
// grey frames with a 256-level grey palette and LZW codes kept at 9 bits by
// clearing the table often.

#include <QByteArray>
#include <QImage>
#include <QList>

namespace vk::test {

inline QByteArray gif_file(const QList<QImage>& frames)
{
    QByteArray out("GIF89a");
    auto u16 = [&](int v) {
        out += char(v & 0xFF);
        out += char((v >> 8) & 0xFF);
    };
    const int w = frames.first().width(), h = frames.first().height();
    u16(w);
    u16(h);
    out += char(0xF7); // global colour table of 256 entries
    out += char(0);
    out += char(0);
    for (int i = 0; i < 256; ++i)
        out += QByteArray(3, char(i));
    for (const QImage& frame0 : frames) {
        const QImage frame = frame0.convertToFormat(QImage::Format_Grayscale8);
        out += QByteArray::fromHex("21f904000a000000"); // graphic control: 0.1 s
        out += char(0x2C);
        u16(0);
        u16(0);
        u16(w);
        u16(h);
        out += char(0);
        out += char(8); // minimum code size

        QByteArray data;
        quint32 acc = 0;
        int nbits = 0;
        auto emit_code = [&](int code) {
            acc |= quint32(code) << nbits;
            nbits += 9;
            while (nbits >= 8) {
                data += char(acc & 0xFF);
                acc >>= 8;
                nbits -= 8;
            }
        };
        int since_clear = 0;
        emit_code(256);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (since_clear == 250) {
                    emit_code(256);
                    since_clear = 0;
                }
                emit_code(frame.constScanLine(y)[x]);
                ++since_clear;
            }
        emit_code(257);
        if (nbits > 0)
            data += char(acc & 0xFF);
        for (qsizetype i = 0; i < data.size(); i += 255) {
            const QByteArray block = data.mid(i, 255);
            out += char(block.size());
            out += block;
        }
        out += char(0);
    }
    out += char(0x3B);
    return out;
}

} // namespace vk::test
