// The password generator page ("page:gen") in its two modes, random
// characters and sentence, with the mode switch they share. The options
// live in the vault settings and change there in memory; the vault's next
// save stores them.

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <memory>
#include <mutex>

#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultiface.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/pages/gensettings.h"
#include "vellkeep/pages/pagekit.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/tools/generator.h"
#include "vellkeep/tools/sentencepw.h"

namespace vk {

namespace {

const char* const NO_PASSWORD = "No password to copy.";
const char* const NO_SENTENCE = "No password to copy - type a sentence first.";

// Only the exact text "sentence" shows the sentence page.
bool sentence_mode(VaultInterface& v)
{
    // The lock is held until the return, because m refers into the settings and is read in the
    // last line.
    std::lock_guard lock(v.mutex());
    const Json& m = member(v.settings(), "genMode");
    // The type is tested first because get<std::string> throws on a value that is not text.
    return m.is_string() && m.get<std::string>() == "sentence";
}

} // namespace

GeneratorOptions MainWindow::gen_opts()
{
    // A sync pass may change the settings from its worker.
    std::lock_guard lock(v->mutex());
    return gen_options_of(member(v->settings(), "gen"));
}

// Builds the row of mode buttons that both pages put at the top of their card. A click stores the
// chosen mode and then opens the page again through go(), where page_gen reads the mode to decide
// which page to build.
QHBoxLayout* MainWindow::gen_modes()
{
    QString mode;
    {
        // The mode is copied out under the lock, so the buttons can be built after it is released.
        std::lock_guard lock(v->mutex());
        mode = gen_mode_of(v->settings());
    }
    auto* h = new QHBoxLayout;
    h->setSpacing(4);
    const std::pair<const char*, const char*> segs[] = {{"Random characters", "chars"}, {"Sentence", "sentence"}};
    for (const auto& [text, key] : segs) {
        const QString k = QString::fromLatin1(key);
        QPushButton* b = btn(QString::fromLatin1(text), quiet([this, k] {
                                 {
                                     // This lock ends with its block, before go() is called:
                                     // building the page again takes the same mutex.
                                     std::lock_guard lock(v->mutex());
                                     if (gen_mode_of(v->settings()) == k)
                                         return;
                                     v->settings()["genMode"] = u8(k);
                                 }
                                 go(QStringLiteral("page:gen"));
                             }),
                             QStringLiteral("seg"));
        b->setCheckable(true);
        b->setChecked(mode == k);
        h->addWidget(b);
    }
    h->addStretch(1);
    return h;
}

// Entry point for both modes: it hands over to page_sentence or builds the random page itself. On
// the random page everything runs through regen, which reads the widgets, stores the options,
// makes a password and shows it. The slider, the check boxes and the New password button all call
// it.
void MainWindow::page_gen(QVBoxLayout* lay)
{
    if (sentence_mode(*v))
        return page_sentence(lay);
    title->setText(QStringLiteral("Password generator"));
    const GeneratorOptions o = gen_opts();

    QLabel* out = output_label();
    // The meter follows this field, which is never shown.
    auto* feed = new QLineEdit;
    auto* meter = new Meter(feed);
    // The meter becomes the field's parent, so the hidden field lives as long as the meter that
    // follows it.
    feed->setParent(meter);
    feed->hide();

    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(8, 64);
    // QSlider clamps to its range, so a length of 80 would put the slider at 64. The regen call at
    // the end of this function then brings the label and the stored option in line with the
    // slider.
    slider->setValue(o.length);
    QLabel* len = lbl(QStringLiteral("Length: ") + QString::number(o.length));

    // The order matters: regen reads the boxes back by position, 0 for upper case up to 4 for
    // look-alikes. A new box belongs at the end, or the indexes there must change too.
    const std::pair<const char*, bool> boxes[] = {
        {"A\u2013Z", o.upper},
        {"a\u2013z", o.lower},
        {"0\u20139", o.digits},
        {"!@#$%^&*", o.symbols},
        {"Avoid look-alikes (I l 1 O 0)", o.avoid_ambiguous},
    };
    std::vector<QCheckBox*> checks;
    for (const auto& [text, on] : boxes) {
        checks.push_back(check(QString::fromUtf8(text), on));
    }

    // The lambdas hold guarded pointers, which turn null when their widget is deleted, so a late
    // call finds that out instead of touching freed memory.
    QPointer<QLabel> outp = out;
    QPointer<QLineEdit> feedp = feed;
    QPointer<QLabel> lenp = len;
    QPointer<QSlider> sliderp = slider;
    std::vector<QPointer<QCheckBox>> checkp(checks.begin(), checks.end());
    auto regen = quiet([this, outp, feedp, lenp, sliderp, checkp] {
        if (!outp || !feedp || !lenp || !sliderp)
            return;
        // All boxes must still exist, since the options are stored as one whole record.
        for (const auto& c : checkp)
            if (!c)
                return;
        GeneratorOptions n;
        n.length = sliderp->value();
        n.upper = checkp[0]->isChecked();
        n.lower = checkp[1]->isChecked();
        n.digits = checkp[2]->isChecked();
        n.symbols = checkp[3]->isChecked();
        n.avoid_ambiguous = checkp[4]->isChecked();
        {
            // The lock covers the store alone; the password is made and shown after it is
            // released.
            std::lock_guard lock(v->mutex());
            v->settings()["gen"] = gen_record(n);
        }
        const QString pw = generate(n.length, n.upper, n.lower, n.digits, n.symbols, n.avoid_ambiguous);
        outp->setText(pw);
        // Setting the hidden field's text is what moves the meter, so it must get the same
        // password as the label.
        feedp->setText(pw);
        lenp->setText(QStringLiteral("Length: ") + QString::number(sliderp->value()));
    });
    // Connected after the slider and boxes have their starting values, so filling them in does not
    // call regen. The label is the context object, so the connections end when it is deleted.
    connect(slider, &QSlider::valueChanged, out, [regen](int) { regen(); });
    for (QCheckBox* c : checks)
        connect(c, &QCheckBox::toggled, out, [regen](bool) { regen(); });

    auto* opts = new QHBoxLayout;
    for (QCheckBox* c : checks)
        opts->addWidget(c);
    opts->addStretch(1);

    QPushButton* copy = btn(QStringLiteral("\u29C9 Copy"), quiet([this, outp] {
                                // The text is read at the moment of the click, so the copy is the
                                // password then on show.
                                if (outp)
                                    copy_or_say(*this, outp->text(), QStringLiteral("Password"),
                                                QString::fromLatin1(NO_PASSWORD));
                            }),
                            QStringLiteral("primary"));
    QPushButton* again = btn(QStringLiteral("\u21BB New password"), regen);

    lay->addWidget(card({gen_modes(), out, meter, row({copy, again}), len, slider, opts,
                         lbl(QStringLiteral("Made on this PC with the operating system's secure random generator."),
                             QStringLiteral("muted"))}));
    // Fills the label and meter for the first time. It also writes the options back to the
    // settings, so just opening the page stores them.
    regen();
}

// Builds the sentence page around three lambdas: make puts a generated sentence in the box, typed
// reacts to changes of its text, and opts stores the check boxes. Each ends in show, which derives
// the password and its rating from what the widgets hold at that moment.
void MainWindow::page_sentence(QVBoxLayout* lay)
{
    title->setText(QStringLiteral("Password generator"));
    bool swaps = true, punct = true;
    {
        // The two options are copied to locals under the lock; the references into the settings
        // must not be used after this block.
        std::lock_guard lock(v->mutex());
        Json& s = v->settings();
        if (!s.contains("sentence"))
            s["sentence"] = Json{{"swaps", true}, {"punct", true}};
        const Json& rec = s["sentence"];
        const Json& sw = member(rec, "swaps");
        const Json& pu = member(rec, "punct");
        // A null value counts as on, so an option has to be stored as something else before it can
        // be off.
        swaps = sw.is_null() || is_set(sw);
        punct = pu.is_null() || is_set(pu);
    }

    auto* box = new QPlainTextEdit;
    box->setFixedHeight(84);
    box->setPlaceholderText(QStringLiteral("Type a sentence you will remember, or press New sentence"));
    QLabel* out = output_label();
    // This field gets no text here: the meter is set through show_bits instead, as a sentence
    // password is not rated by its characters alone.
    auto* never = new QLineEdit;
    auto* meter = new Meter(never);
    never->setParent(meter);
    never->hide();

    // bits is the strength of a generated sentence, or 0 when the text in the box was typed. busy
    // is true while make itself is changing the box.
    struct State {
        int bits = 0;
        bool busy = false;
    };
    // Shared by the lambdas, which outlive this function, so they all see the same bits and busy.
    auto st = std::make_shared<State>();

    auto* swap_box = check(QStringLiteral("Swap and \u2192 &, at \u2192 @, to \u2192 2, for \u2192 4"));
    // Set before the toggled signals are connected, so the starting state does not run opts.
    swap_box->setChecked(swaps);
    auto* punct_box = check(QStringLiteral("Keep punctuation ( . , ! ? )"));
    punct_box->setChecked(punct);

    QPointer<QPlainTextEdit> boxp = box;
    QPointer<QLabel> outp = out;
    QPointer<Meter> meterp = meter;
    QPointer<QCheckBox> swapp = swap_box, punctp = punct_box;
    auto show = [st, boxp, outp, meterp, swapp, punctp] {
        if (!boxp || !outp || !meterp || !swapp || !punctp)
            return;
        const QString p = to_password(boxp->toPlainText(), swapp->isChecked(), punctp->isChecked());
        outp->setText(p);
        // Three cases: an empty password rates 0 with no caption, a generated sentence keeps the
        // bits it was made with, and typed text is estimated from the password.
        if (p.isEmpty())
            meterp->show_bits(0, QString());
        else if (st->bits != 0)
            meterp->show_bits(st->bits, generated_sentence_caption(st->bits));
        else
            meterp->show_bits(typed_sentence_bits(p), typed_sentence_caption(p));
    };
    auto typed = [st, show] {
        // One changed letter makes a generated sentence a typed one: bits of, say, 50 drop to 0
        // and show estimates the password instead.
        if (!st->busy)
            st->bits = 0;
        show();
    };
    auto make = [st, boxp, show] {
        if (!boxp)
            return;
        const auto [sentence, bits] = make_sentence();
        // setPlainText emits textChanged before it returns, so typed runs inside that call. busy
        // tells it that the change is not the user's.
        st->busy = true;
        boxp->setPlainText(sentence);
        st->busy = false;
        // The show that ran during setPlainText still used the old bits, so the new ones are set
        // here and show runs once more.
        st->bits = bits;
        show();
    };
    auto opts = quiet([this, swapp, punctp, show] {
        if (!swapp || !punctp)
            return;
        {
            std::lock_guard lock(v->mutex());
            Json& rec = v->settings()["sentence"];
            // Indexing a list or a text by key would throw, so anything that is not an object is
            // replaced by an empty one first.
            if (!rec.is_object())
                rec = Json::object();
            rec["swaps"] = swapp->isChecked();
            rec["punct"] = punctp->isChecked();
        }
        // The password changes with the options but the sentence does not, so bits stays as it is
        // and a generated sentence keeps its rating.
        show();
    });
    connect(box, &QPlainTextEdit::textChanged, out, quiet(typed));
    connect(swap_box, &QCheckBox::toggled, out, [opts](bool) { opts(); });
    connect(punct_box, &QCheckBox::toggled, out, [opts](bool) { opts(); });

    QPushButton* newb = btn(QStringLiteral("\u21BB New sentence"), quiet(make));
    QPushButton* copy = btn(QStringLiteral("\u29C9 Copy password"), quiet([this, outp] {
                                if (outp)
                                    copy_or_say(*this, outp->text(), QStringLiteral("Password"),
                                                QString::fromLatin1(NO_SENTENCE));
                            }),
                            QStringLiteral("primary"));
    // Made by the same function as the real password, so the two follow the same rules. Both
    // options are fixed to on, so the example does not change with the check boxes.
    const QString example = to_password(
        QStringLiteral("My 3 green trucks jumped over 7 lazy fences at Grandma\u2019s barn!"), true, true);
    lay->addWidget(card({gen_modes(), lbl(QStringLiteral("Your sentence"), QStringLiteral("fieldlabel")), box,
                         row({newb}), lbl(QStringLiteral("Password - the first letter of each word:"), QStringLiteral("muted")),
                         out, meter, row({copy}), swap_box, punct_box,
                         lbl(QStringLiteral("Remember the sentence, not the password: say it to yourself and type the "
                                            "first letters. Numbers stay whole, capitals stay capitals. The sentence "
                                            "is never saved. Example: \u201CMy 3 green trucks jumped over 7 lazy fences "
                                            "at Grandma\u2019s barn!\u201D \u2192 ")
                                 + example,
                             QStringLiteral("muted"), true)}));
    // Runs after the signals are connected, so the page opens with a generated sentence, its
    // password and its rating already in place.
    make();
}

} // namespace vk
