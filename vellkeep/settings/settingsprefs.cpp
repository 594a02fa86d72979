// The card "This computer": this computer's preferences, written to
// settings.json at each change. The idle check, the clipboard guard and the
// minimise handler read them each time they act.

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

#include "vellkeep/core/text.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/settings/settings.h"
#include "vellkeep/shell/ui.h"

namespace vk {

QString idle_choice_text(int minutes)
{
    if (minutes == 0)
        return QStringLiteral("Never");
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" minutes");
    return QString::number(minutes / 60) + QStringLiteral(" hour(s)");
}

const std::vector<PrefChoice>& idle_choices()
{
    static const std::vector<PrefChoice> c = [] {
        std::vector<PrefChoice> out;
        for (int m : {1, 5, 15, 30, 60, 240, 0})
            out.push_back({m, idle_choice_text(m)});
        return out;
    }();
    return c;
}

const std::vector<PrefChoice>& clip_choices()
{
    static const std::vector<PrefChoice> c = {
        {10, QStringLiteral("10 seconds")},
        {30, QStringLiteral("30 seconds")},
        {60, QStringLiteral("1 minute")},
        {0, QStringLiteral("Never")},
    };
    return c;
}

namespace {

// The stored value as a choice's value; -1 (matching no choice) when it is
// not a whole number.
int stored_choice(const Json& d, const char* key)
{
    if (!d.is_object() || !d.contains(key))
        return -1;
    const Json& v = d[key];
    if (v.is_number_integer()) {
        const long long n = v.get<long long>();
        return n >= 0 && n <= 1000000 ? int(n) : -1;
    }
    if (v.is_number_float()) {
        const double x = v.get<double>();
        return x >= 0 && x <= 1000000 && std::floor(x) == x ? int(x) : -1;
    }
    return -1;
}

// Writes the preferences; a file that can't be written is left alone, the
// new value in the record still governs this run.
void save_quietly(Prefs& prefs)
{
    guarded(quiet_sink(), [&] { prefs.save(); });
}

QComboBox* choice_box(Prefs& prefs, const char* key, const std::vector<PrefChoice>& choices)
{
    auto* box = new QComboBox;
    for (const PrefChoice& c : choices)
        box->addItem(c.text, c.value);
    const int i = box->findData(stored_choice(prefs.d, key));
    box->setCurrentIndex(i < 0 ? 0 : i);
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [box, &prefs, key](int index) {
        prefs.d[key] = box->itemData(index).toInt();
        save_quietly(prefs);
    });
    return box;
}

} // namespace

void MainWindow::prefs_card(QVBoxLayout* lay)
{
    QComboBox* idle_box = choice_box(prefs, "lockMinutes", idle_choices());
    QComboBox* clip_box = choice_box(prefs, "clipSeconds", clip_choices());

    auto* minimize = new WrapCheck(amp_text(QStringLiteral("Lock when the window is minimized")));
    const Json& d = prefs.d;
    minimize->setChecked(d.is_object() && d.contains("lockOnMinimize") && is_set(d["lockOnMinimize"]));
    Prefs* p = &prefs;
    connect(minimize, &QCheckBox::toggled, minimize, [p](bool on) {
        p->d["lockOnMinimize"] = on;
        save_quietly(*p);
    });

    auto* form = new QFormLayout;
    // A narrow window puts each box under its label instead of cutting it.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->addRow(QStringLiteral("Lock after idle"), idle_box);
    form->addRow(QStringLiteral("Clear copied passwords after"), clip_box);
    form->addRow(QString(), minimize);
    lay->addWidget(card({lbl(QStringLiteral("This computer"), QStringLiteral("h2")), form}));
}

} // namespace vk
