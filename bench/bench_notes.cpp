// Long notes: building the detail pane of an entry whose note is 2 MB (laid
// out and painted once, as the window would), opening the editor on such an
// entry, and the editor's save of it into a real vault file, next to that
// vault file's save alone. Two shapes of note: many lines of text, and one
// unbroken line (a pasted hash or key dump). Targets: the editor opens in
// well under 250 ms; its save costs no more than the vault save.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>

#include "tests/items/itemsfixture.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"

using namespace vk;

namespace {

constexpr int NOTE_BYTES = 2 * 1024 * 1024;

QString long_note(bool lines)
{
    QString s;
    s.reserve(NOTE_BYTES + 100);
    int n = 0;
    while (s.size() < NOTE_BYTES) {
        if (lines)
            s += QStringLiteral("Line %1 of a long secure note, with words that wrap normally.\n").arg(n++);
        else
            s += QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    }
    return s;
}

// The pane as the user first sees it: laid out at the pane's width and painted.
void lay_out_and_paint(MainWindow& w)
{
    QWidget* page = w.detail->widget();
    page->layout()->activate();
    QImage img(w.detail->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    page->render(&p);
}

void BM_detail_long_note(benchmark::State& state)
{
    test::ItemsWindow h;
    Json d = new_item(QStringLiteral("note"));
    d["name"] = "Long note";
    d["notes"] = u8(long_note(state.range(0) == 1));
    h.w().selected = h.v.add(d);
    h.w().go(QStringLiteral("all"));
    for (auto _ : state) {
        h.w().show_detail();
        lay_out_and_paint(h.w());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_detail_long_note)->ArgName("lines")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);

void BM_editor_open_long_note(benchmark::State& state)
{
    test::ItemsWindow h;
    Json d = new_item(QStringLiteral("note"));
    d["name"] = "Long note";
    d["notes"] = u8(long_note(state.range(0) == 1));
    const QString id = h.v.add(d);
    h.w().selected = id;
    h.w().go(QStringLiteral("all"));
    for (auto _ : state) {
        h.w().edit(id);
        lay_out_and_paint(h.w());
        // And again at another width, as when the user widens the window.
        h.w().detail->resize(h.w().detail->width() + 40, h.w().detail->height());
        lay_out_and_paint(h.w());
        state.PauseTiming();
        h.w().show_detail();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_editor_open_long_note)->ArgName("lines")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(3);

void BM_editor_save_long_note(benchmark::State& state)
{
    QTemporaryDir dir;
    auto [vault, key] = test::make_vault(dir.filePath(QStringLiteral("notes.vellkeep")));
    Json d = new_item(QStringLiteral("note"));
    d["name"] = "Long note";
    const QString id = vault->put_item(d);
    test::ItemsWindow h(vault);
    h.w().selected = id;
    h.w().go(QStringLiteral("all"));
    const QString note = long_note(state.range(0) == 1);
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        h.w().edit(id);
        // The user pasted a long text into the note (a new one each time,
        // so every save stores a change).
        auto boxes = h.w().detail->widget()->findChildren<QPlainTextEdit*>();
        QGuiApplication::clipboard()->setText(note + QString::number(k++));
        boxes[0]->selectAll();
        boxes[0]->paste();
        QPushButton* save = nullptr;
        for (QPushButton* b : h.w().detail->widget()->findChildren<QPushButton*>())
            if (b->text() == QLatin1String("Save"))
                save = b;
        state.ResumeTiming();
        save->click();
        lay_out_and_paint(h.w());
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_editor_save_long_note)->ArgName("lines")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(3);

// What the editor's save must not exceed: the vault file's own save of the
// same change.
void BM_vault_save_long_note(benchmark::State& state)
{
    QTemporaryDir dir;
    auto [vault, key] = test::make_vault(dir.filePath(QStringLiteral("notes.vellkeep")));
    Json d = new_item(QStringLiteral("note"));
    d["name"] = "Long note";
    const QString id = vault->put_item(d);
    const QString note = long_note(state.range(0) == 1);
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        d["notes"] = u8(note + QString::number(k++));
        state.ResumeTiming();
        vault->put_item(d, id);
    }
}
BENCHMARK(BM_vault_save_long_note)->ArgName("lines")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyleSheet(STYLE);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
