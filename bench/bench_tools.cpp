// Speed of the password and code tools: reading one QR code from a 4K
// screenshot-sized picture, and rating 10,000 passwords.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QStringList>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include "vellkeep/tools/generator.h"
#include "vellkeep/tools/qrscan.h"
#include "vellkeep/tools/strength.h"

namespace {

// A 3840x2160 RGB picture, mostly a light grey desktop, with one code of
// 5-pixel modules off centre.
QImage screen_with_code()
{
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(4);
    const ZXing::BitMatrix m =
        writer.encode(std::string("otpauth://totp/ACME:john@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME"), 0, 0);
    QImage img(3840, 2160, QImage::Format_RGB888);
    img.fill(QColor(225, 228, 232));
    const int module = 5, x0 = 2300, y0 = 900;
    for (int y = 0; y < m.height() * module; ++y)
        for (int x = 0; x < m.width() * module; ++x)
            img.setPixelColor(x0 + x, y0 + y, m.get(x / module, y / module) ? Qt::black : Qt::white);
    return img;
}

void BM_decode_image_4k(benchmark::State& state)
{
    const QImage img = screen_with_code();
    if (vk::decode_image(img).size() != 1)
        state.SkipWithError("the code was not found");
    for (auto _ : state)
        benchmark::DoNotOptimize(vk::decode_image(img));
}
BENCHMARK(BM_decode_image_4k)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_strength_10000(benchmark::State& state)
{
    QStringList passwords;
    for (int i = 0; i < 10000; ++i)
        passwords << vk::generate(8 + i % 40, i % 2, true, i % 3, i % 5 == 0, i % 7 == 0);
    for (auto _ : state)
        for (const QString& pw : passwords)
            benchmark::DoNotOptimize(vk::strength(pw));
    state.SetItemsProcessed(state.iterations() * passwords.size());
}
BENCHMARK(BM_strength_10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
