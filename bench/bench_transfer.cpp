// Import and export at the scale of a large vault: reading a 10,000-row CSV
// (target under 200 ms) and a 10,000-item Bitwarden export (under 300 ms),
// a small picked file (its cost is its size, not the 64 MiB limit), a CSV
// of a million blank lines or of a million empty cells (held one row at a
// time),
// committing 10,000 entries into 1,000 folders (under 300 ms plus one save),
// opening the preview of 10,000 rows (under 1 s) and ticking all of them;
// the peak memory of reading, previewing and committing large files (at
// most 8 times the file plus 100 MB) beside what a vault of such an import
// holds, and how the time of reading and committing grows from 10,000 to
// 100,000 entries (slope at most 1.05).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/widgetbench.h"
#include "tests/items/memvault.h"
#include "tests/mainwin/fakevault.h"
#include "tests/support/procstatus.h"
#include "tests/support/temphome.h"
#include "tests/support/testprompter.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/transfer/transfer.h"

using namespace vk;
using namespace vk::test;

namespace {

const int N = 10000;

QString lastpass_csv()
{
    QString t = QStringLiteral("url,username,password,totp,extra,name,grouping,fav\n");
    for (int i = 0; i < N; ++i)
        t += QStringLiteral("https://site%1.example.com/login,user%1@example.com,\"Pa,ss%1!\",,\"Some notes\nover two "
                            "lines\",Site %1,Group %2,%3\n")
                 .arg(i)
                 .arg(i % 100)
                 .arg(i % 9 == 0 ? 1 : 0);
    return t;
}

QString bitwarden_json()
{
    Json folders = Json::array();
    for (int f = 0; f < 100; ++f)
        folders.push_back(Json{{"id", "folder-" + std::to_string(f)}, {"name", "Folder " + std::to_string(f)}});
    Json items = Json::array();
    for (int i = 0; i < N; ++i) {
        const std::string n = std::to_string(i);
        items.push_back(Json{{"passwordHistory", nullptr},
                             {"revisionDate", "2024-03-01T12:00:00.000Z"},
                             {"creationDate", "2024-03-01T12:00:00.000Z"},
                             {"id", "item-" + n},
                             {"organizationId", nullptr},
                             {"folderId", "folder-" + std::to_string(i % 100)},
                             {"type", 1},
                             {"reprompt", 0},
                             {"name", "Site " + n},
                             {"notes", "Notes " + n},
                             {"favorite", i % 9 == 0},
                             {"fields", Json::array({Json{{"name", "PIN"}, {"value", n}, {"type", 1}, {"linkedId", nullptr}}})},
                             {"login", Json{{"fido2Credentials", Json::array()},
                                            {"uris", Json::array({Json{{"match", nullptr}, {"uri", "https://site" + n + ".example.com"}}})},
                                            {"username", "user" + n},
                                            {"password", "Pass-" + n + "!"},
                                            {"totp", nullptr}}},
                             {"collectionIds", nullptr}});
    }
    return qs(dump_json(Json{{"encrypted", false}, {"folders", folders}, {"items", items}}, JSON_EXPORT));
}

// 10,000 import entries spread over 1,000 folders.
std::vector<ImportEntry> entries_in_folders()
{
    std::vector<ImportEntry> out;
    out.reserve(N);
    for (int i = 0; i < N; ++i) {
        Json d = new_item(QStringLiteral("login"));
        d["name"] = "Site " + std::to_string(i);
        d["login"]["username"] = "user" + std::to_string(i);
        d["login"]["uris"] = Json::array({"https://site" + std::to_string(i) + ".example.com"});
        d["_folder"] = "Folder " + std::to_string(i % 1000);
        out.push_back(std::move(d));
    }
    return out;
}

void BM_read_csv(benchmark::State& state)
{
    const QString text = lastpass_csv();
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_import(text));
}
BENCHMARK(BM_read_csv)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_read_bitwarden(benchmark::State& state)
{
    const QString text = bitwarden_json();
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_import(text));
}
BENCHMARK(BM_read_bitwarden)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// A picked file of 2 KiB read from disk as text.
void BM_read_small_file(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.csv"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(lastpass_csv().left(2048).toUtf8());
    f.close();
    for (auto _ : state)
        benchmark::DoNotOptimize(read_import_utf8(path));
}
BENCHMARK(BM_read_small_file)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

// One entry behind a million blank lines, and one behind a row of a million
// empty cells.
void BM_read_csv_blank_lines(benchmark::State& state)
{
    const QString text = QStringLiteral("\n").repeated(1000000) + QStringLiteral("name,password\nA,p\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_import(text));
}
BENCHMARK(BM_read_csv_blank_lines)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_read_csv_empty_cells(benchmark::State& state)
{
    const QString text = QStringLiteral("name,password\n") + QString(1000000, QLatin1Char(',')) + QStringLiteral("x\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_import(text));
}
BENCHMARK(BM_read_csv_empty_cells)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// The commit alone, on an in-memory vault whose save costs nothing.
void BM_commit(benchmark::State& state)
{
    const std::vector<ImportEntry> in = entries_in_folders();
    for (auto _ : state) {
        state.PauseTiming();
        auto v = std::make_unique<MemVault>();
        state.ResumeTiming();
        add_imported(*v, in);
        state.PauseTiming();
        v.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_commit)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// The same into a vault file: the commit and its one save.
void BM_commit_and_save(benchmark::State& state)
{
    const std::vector<ImportEntry> in = entries_in_folders();
    QTemporaryDir dir;
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto v = make_vault(dir.filePath(QStringLiteral("v%1.vellkeep").arg(k++))).first;
        state.ResumeTiming();
        add_imported(*v, in);
        state.PauseTiming();
        v.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_commit_and_save)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

struct Window {
    TempHome home;
    Prefs prefs;
    TestPrompter prompter;
    std::unique_ptr<MainWindow> w;
    Window()
    {
        auto v = std::make_shared<FakeVault>();
        for (int i = 0; i < 2000; ++i)
            v->add_entry(QString("e%1").arg(i), login(QString("Site %1").arg(i * 5), "pw", QString(), false, ""),
                         Json(nullptr), 1700000000);
        w = std::make_unique<MainWindow>(v, prefs, nullptr);
    }
};

Window& window()
{
    static Window* w = new Window;
    return *w;
}

// From the call to the preview shown on screen with its 10,000 rows.
void BM_preview_open(benchmark::State& state)
{
    Window& win = window();
    const std::vector<ImportEntry> in = entries_in_folders();
    win.prompter.on_dialog = [](QDialog& d) {
        d.show();
        QCoreApplication::processEvents();
        return int(QDialog::Rejected);
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(win.w->pick_import(in, QStringLiteral("/tmp/export.csv")));
}
BENCHMARK(BM_preview_open)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// "Untick all shown" then "Tick all shown" over 10,000 rows.
void BM_preview_tick_all(benchmark::State& state)
{
    Window& win = window();
    const std::vector<ImportEntry> in = entries_in_folders();
    win.prompter.on_dialog = [&state](QDialog& d) {
        QPushButton *tick = nullptr, *untick = nullptr;
        for (QPushButton* b : d.findChildren<QPushButton*>()) {
            if (b->text() == QLatin1String("Tick all shown"))
                tick = b;
            if (b->text() == QLatin1String("Untick all shown"))
                untick = b;
        }
        for (auto _ : state) {
            untick->click();
            tick->click();
        }
        return int(QDialog::Rejected);
    };
    win.w->pick_import(in, QStringLiteral("/tmp/export.csv"));
}
BENCHMARK(BM_preview_tick_all)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One keystroke in the preview's search over 10,000 rows (a word that
// hides most of them), and the search emptied again.
void BM_preview_search(benchmark::State& state)
{
    Window& win = window();
    const std::vector<ImportEntry> in = entries_in_folders();
    win.prompter.on_dialog = [&state](QDialog& d) {
        d.show();
        QCoreApplication::processEvents();
        QLineEdit* search = d.findChild<QLineEdit*>();
        for (auto _ : state) {
            search->setText(QStringLiteral("site 12"));
            QCoreApplication::processEvents();
            search->clear();
            QCoreApplication::processEvents();
        }
        return int(QDialog::Rejected);
    };
    win.w->pick_import(in, QStringLiteral("/tmp/export.csv"));
}
BENCHMARK(BM_preview_search)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// ---- memory and growth at scale ----

// The growth of the resident set's peak since construction: freed memory
// goes back to the system first and the kernel's high-water mark is reset
// to the current size, so earlier cases in the same process don't count.
class PeakGrowth {
public:
    PeakGrowth()
    {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        base_ = test::status_kib("VmRSS:");
    }
    double mb() const { return double(test::status_kib("VmHWM:") - base_) / 1024.0; }
    // The growth of the resident set itself: what is still held, once
    // freed memory has gone back to the system.
    double held_mb() const
    {
        malloc_trim(0);
        return double(test::status_kib("VmRSS:") - base_) / 1024.0;
    }

private:
    long base_ = 0;
};

// Writes `text` as the picked file and returns its path.
QString picked(QTemporaryDir& dir, const QByteArray& text, const QString& name = QStringLiteral("export.csv"))
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    return path;
}

// Rows as a browser exports them, with one address each; with `folders`,
// one folder for every 10 rows, in the order of a LastPass export.
QByteArray browser_csv(int rows, bool folders = false)
{
    QByteArray t("name,url,username,password,note,grouping\n");
    for (int i = 0; i < rows; ++i)
        t += QStringLiteral("Site %1,https://login.site%1.example.com/signin,user%1@example.com,Pw-%1-x9!Q,,%2\n")
                 .arg(i)
                 .arg(folders ? QStringLiteral("Group %1").arg((i * 7919) % (rows / 10)) : QString())
                 .toUtf8();
    return t;
}

// The shortest rows that still make entries: about 12 bytes each.
QByteArray tiny_csv()
{
    QByteArray t("name,password\n");
    for (int i = 0; i < 499000; ++i)
        t += "n" + QByteArray::number(i % 10000) + ",p" + QByteArray::number(i % 1000) + "\n";
    return t;
}

// One cell that fills the whole 64 MiB a picked file may have.
QByteArray one_cell_csv()
{
    QByteArray t("name,password,notes\nA,p,");
    t += QByteArray(int(IMPORT_MAX_BYTES) - int(t.size()) - 1, 'x');
    t += "\n";
    return t;
}

// Reading the picked file, the preview (every row ticked, accepted) and
// the commit, with the peak of each step since the file was picked, in MB
// and as a multiple of the file's size; `bound_mb` is 8 x file + 100 MB.
// `vault_MB` is what the vault's new records hold once the import is done
// (what closing the vault gives back): the part of the commit's peak that
// is the vault's own.
void import_memory(benchmark::State& state, const QByteArray& file)
{
    QTemporaryDir dir;
    const QString path = picked(dir, file);
    Window& win = window();
    win.prompter.on_dialog = [](QDialog&) { return int(QDialog::Accepted); };
    const double file_mb = double(file.size()) / (1024.0 * 1024.0);
    for (auto _ : state) {
        auto v = std::make_unique<MemVault>();
        const PeakGrowth peak;
        std::optional<std::vector<ImportEntry>> entries = parse_import(read_import_utf8(path));
        state.counters["read_MB"] = peak.mb();
        // The entries move on as the import page hands them.
        std::optional<std::vector<ImportEntry>> chosen = win.w->pick_import(std::move(*entries), path);
        entries.reset();
        state.counters["preview_MB"] = peak.mb();
        add_imported(*v, std::move(*chosen));
        chosen.reset();
        state.counters["commit_MB"] = peak.mb();
        const double held = peak.held_mb();
        v.reset();
        state.counters["vault_MB"] = held - peak.held_mb();
        state.counters["peak_x_file"] = peak.mb() / file_mb;
        state.counters["bound_MB"] = 8 * file_mb + 100;
        state.counters["file_MB"] = file_mb;
    }
}

void BM_import_memory_tiny_rows(benchmark::State& state) { import_memory(state, tiny_csv()); }
BENCHMARK(BM_import_memory_tiny_rows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_import_memory_one_cell(benchmark::State& state) { import_memory(state, one_cell_csv()); }
BENCHMARK(BM_import_memory_one_cell)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_import_memory_browser_rows(benchmark::State& state) { import_memory(state, browser_csv(100000)); }
BENCHMARK(BM_import_memory_browser_rows)->Unit(benchmark::kMillisecond)->Iterations(1);

// Opening a vault file that holds the entries of the tiny-rows file (made
// by importing it): the peak of the open, what the process holds with the
// vault open (`held_MB`) and what closing it gives back (`vault_MB`): the
// vault's own records, which no commit of that file can go below while a
// vault holds its records as JSON.
void BM_vault_open_memory_tiny_rows(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.vellkeep"));
    // The file is made in a child process, so that none of the memory the
    // import used is in this one's heap for the open to reuse.
    const pid_t child = fork();
    if (child == 0) {
        add_imported(*make_vault(path).first, parse_import(read_import_utf8(picked(dir, tiny_csv()))));
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("the vault file could not be made");
        return;
    }
    for (auto _ : state) {
        const PeakGrowth peak;
        std::shared_ptr<Vault> v = Vault::open(path, PASSWORD);
        state.counters["open_MB"] = peak.mb();
        state.counters["entries"] = double(v->items().size());
        const double held = peak.held_mb();
        state.counters["held_MB"] = held;
        v.reset();
        // A large vault's records are freed on a thread of their own.
        detail::finish_forgetting();
        state.counters["vault_MB"] = held - peak.held_mb();
    }
}
BENCHMARK(BM_vault_open_memory_tiny_rows)->Unit(benchmark::kMillisecond)->Iterations(1);

// The Bitwarden export of `n` logins with one address each.
QByteArray bitwarden_export(int n)
{
    QByteArray t(R"({"encrypted": false, "folders": [{"id": "f1", "name": "Work"}], "items": [)");
    for (int i = 0; i < n; ++i) {
        if (i)
            t += ",\n";
        t += QStringLiteral(R"({"id": "i%1", "folderId": %2, "type": 1, "name": "Site %1", "notes": null, )"
                            R"("favorite": false, "login": {"uris": [{"match": null, "uri": "https://site%1.example.com"}], )"
                            R"("username": "user%1", "password": "Pw-%1-x9!Q", "totp": null}})")
                 .arg(i)
                 .arg(i % 2 ? QStringLiteral("\"f1\"") : QStringLiteral("null"))
                 .toUtf8();
    }
    return t + "]}";
}

enum GrowthCase { CSV_MEMORY, CSV_VAULT_FILE, BITWARDEN_MEMORY, CSV_FOLDERS_MEMORY };

// Reading a picked export and committing all of it, at 10,000 and at
// 100,000 entries in the same iteration (after one untimed round); `slope`
// is the growth of time against size on a log-log scale (1 is linear).
// The vault-file case includes its one save.
void BM_import_growth(benchmark::State& state)
{
    const auto kind = GrowthCase(state.range(0));
    QTemporaryDir dir;
    const int sizes[] = {10000, 100000};
    QString paths[2];
    for (int k = 0; k < 2; ++k)
        paths[k] = picked(dir,
                          kind == BITWARDEN_MEMORY ? bitwarden_export(sizes[k])
                                                   : browser_csv(sizes[k], kind == CSV_FOLDERS_MEMORY),
                          QStringLiteral("export%1").arg(k));
    int files = 0;
    auto once = [&](const QString& path) {
        std::shared_ptr<VaultInterface> v;
        if (kind == CSV_VAULT_FILE)
            v = make_vault(dir.filePath(QStringLiteral("v%1.vellkeep").arg(files++))).first;
        else
            v = std::make_shared<MemVault>();
        // Both sizes start from a heap given back to the system, so neither
        // reuses pages the other had touched.
        malloc_trim(0);
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        std::vector<ImportEntry> entries = parse_import(read_import_utf8(path));
        const auto t1 = Clock::now();
        add_imported(*v, std::move(entries));
        const auto t2 = Clock::now();
        return std::pair{std::chrono::duration<double, std::milli>(t1 - t0).count(),
                         std::chrono::duration<double, std::milli>(t2 - t1).count()};
    };
    auto slope = [](double small, double large) { return std::log(large / small) / std::log(10.0); };
    once(paths[0]);
    for (auto _ : state) {
        const auto [read10, commit10] = once(paths[0]);
        const auto [read100, commit100] = once(paths[1]);
        state.counters["ms_10k"] = read10 + commit10;
        state.counters["ms_100k"] = read100 + commit100;
        state.counters["slope"] = slope(read10 + commit10, read100 + commit100);
        state.counters["read_slope"] = slope(read10, read100);
        state.counters["commit_slope"] = slope(commit10, commit100);
        state.counters["read_ms_100k"] = read100;
        state.counters["commit_ms_100k"] = commit100;
    }
}
BENCHMARK(BM_import_growth)
    ->ArgName("case")
    ->Arg(CSV_MEMORY)
    ->Arg(CSV_VAULT_FILE)
    ->Arg(BITWARDEN_MEMORY)
    ->Arg(CSV_FOLDERS_MEMORY)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

} // namespace

VK_WIDGET_BENCH_MAIN()
