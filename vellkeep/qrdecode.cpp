// vellkeep-qrdecode: reads one picture from its standard input, writes the
// texts of the QR codes in it to its standard output and ends. The program
// runs it for every scan, so that a scan can be given up at any moment.

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <exception>
#include <unistd.h>

#include "vellkeep/tools/qrrequest.h"
#include "vellkeep/tools/qrscan.h"

namespace {

// The request's header tells its size; nothing beyond it is read.
constexpr qint64 MAX_REQUEST = 13 + vk::QR_MAX_PIXELS * 3;

bool read_all(QByteArray& in)
{
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(0, buf, sizeof buf);
        if (r < 0)
            return false;
        if (r == 0)
            return true;
        if (in.size() + r > MAX_REQUEST)
            return false;
        in.append(buf, r);
    }
}

void write_all(const QByteArray& out)
{
    qsizetype at = 0;
    while (at < out.size()) {
        const ssize_t w = ::write(1, out.constData() + at, size_t(out.size() - at));
        if (w <= 0)
            return;
        at += w;
    }
}

} // namespace

int main()
{
    QByteArray in;
    if (!read_all(in)) {
        write_all(vk::qr_failure(QStringLiteral("The picture couldn't be read.")));
        return 0;
    }
    try {
        write_all(vk::qr_answer(vk::decode_image(vk::qr_request_image(in))));
    } catch (const std::exception& e) {
        write_all(vk::qr_failure(QString::fromUtf8(e.what())));
    }
    return 0;
}
