#include "vellkeep/items/entryview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/items/itemshost.h"
#include "vellkeep/items/handlers.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/items/kinds.h"
#include "vellkeep/items/listrules.h"
#include "vellkeep/pages/otprows.h"

namespace vk {

namespace {

const QString MASK = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");

// A value starts at the left, under its caption, also when its text runs
// right to left (an Arabic or Hebrew username): plain "left" means the
// text's own start edge.
QLabel* at_left(QLabel* l)
{
    l->setAlignment((l->alignment() & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft | Qt::AlignAbsolute);
    return l;
}

QToolButton* tool(const QString& text, const QString& tip)
{
    auto* b = new QToolButton;
    b->setText(text);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The start of a note that the detail pane shows: the whole note up to
// NOTE_SHOWN characters or NOTE_LINES lines, otherwise its start, cut at a
// line end near the limit when there is one, never inside a character.
constexpr qsizetype NOTE_SHOWN = 2000;
constexpr int NOTE_LINES = 40;

QString note_start(const QString& notes)
{
    qsizetype cut = std::min(notes.size(), NOTE_SHOWN);
    int lines = 0;
    for (qsizetype i = 0; i < cut; ++i)
        if (notes[i] == u'\n' && ++lines == NOTE_LINES)
            return notes.left(i);
    if (cut == notes.size())
        return notes;
    const qsizetype nl = notes.lastIndexOf(u'\n', cut - 1);
    if (nl > cut / 2)
        cut = nl;
    else if (notes[cut - 1].isHighSurrogate())
        --cut;
    return notes.left(cut);
}

QFrame* divider()
{
    auto* f = new QFrame;
    f->setFrameShape(QFrame::HLine);
    f->setStyleSheet(QStringLiteral("color:#1a2740;"));
    return f;
}

// Rows are 50 px high, or as high as their two lines need in the fonts that
// draw them: a name in a script the list's own font lacks comes in a
// fallback font with taller lines, and a row must not lose its second line
// to that. Every row gets the height of the tallest, so the list keeps one
// row height.
class RowHeight {
public:
    explicit RowHeight(const QFont& font) : font_(font), base_(line_height(u'A')) {}

    // The row height for text lines `tallest` px high.
    static int of(qreal tallest)
    {
        // The style's row padding (8 px above and below) and the hairline.
        return std::max(50, int(std::ceil(tallest)) + 8 + 8 + 1);
    }

    // The row's lines each take the height of its tallest line: the line
    // break is drawn in the font of the text before it, so a line after a
    // taller one is as tall.
    qreal text_height(const QString& t)
    {
        int lines = 1;
        qreal line = base_;
        const QChar* p = t.constData();
        const QChar* end = p + t.size();
        for (; p < end; ++p) {
            const char16_t u = p->unicode();
            if (u == u'\n') {
                ++lines;
                continue;
            }
            if (u < 0x300)
                continue;   // Latin, drawn in the list's own font
            char32_t c = u;
            if (QChar::isHighSurrogate(u) && p + 1 < end && QChar::isLowSurrogate(p[1].unicode()))
                c = QChar::surrogateToUcs4(u, (++p)->unicode());
            line = std::max(line, line_height(c));
        }
        return lines * line;
    }

    // The height of a line holding `c` as Qt lays it out (in whichever
    // font it falls back to), remembered per font and character.
    qreal line_height(char32_t c)
    {
        static QHash<QString, QHash<char32_t, qreal>> known;
        QHash<char32_t, qreal>& mine = known[font_.key()];
        const auto it = mine.constFind(c);
        if (it != mine.constEnd())
            return *it;
        QTextLayout lay(QString::fromUcs4(&c, 1), font_);
        lay.beginLayout();
        const QTextLine line = lay.createLine();
        lay.endLayout();
        const qreal h = line.isValid() ? line.height() : base_;
        mine.insert(c, h);
        return h;
    }

private:
    QFont font_;
    qreal base_ = 0;
};

} // namespace

// The line heights of every indexed row in one font, kept while the index
// and the font stay the same.
struct EntryView::Heights {
    // The font the entries' text heights were measured in, and the read of
    // the index last looked through.
    QString font;
    std::shared_ptr<const EntryIndex::Entries> of;
};

EntryView::~EntryView() = default;

EntryView::EntryView(ItemsHost& host, QObject* parent)
    : QObject(parent), host_(host), heights_(std::make_unique<Heights>())
{
}

// ---- list -------------------------------------------------------------

std::vector<const Json*> EntryView::filtered() const
{
    const VaultInterface& v = host_.vault();
    return filter_entries(v.items(), folder_refs(v.folders()), host_.filter(), host_.search());
}

void EntryView::fill_list()
{
    VaultInterface& v = host_.vault();
    const QString& key = host_.filter();
    const std::vector<FolderRef> folders = folder_refs(std::as_const(v).folders());
    host_.list_title()->setText(list_title(key, folders));
    host_.new_btn()->setText(key == QLatin1String("trash") ? QStringLiteral("Empty trash")
                                                           : QStringLiteral("+ New"));
    EntryList* list = host_.items();
    list->ensurePolished();
    // The index is read from the records only after a change; a keystroke
    // scans its texts.
    index_.update(std::as_const(v).items(), v.changes());
    std::vector<std::size_t> rows = index_.pick(folders, key, host_.search());
    const QString sel = host_.selected();
    int found = -1;
    if (!sel.isEmpty())
        for (std::size_t n = 0; n < rows.size(); ++n)
            if (index_.entry(rows[n]).id == sel) {
                found = int(n);
                break;
            }
    const int height = row_height(list->font(), rows);
    {
        const QSignalBlocker block(list);
        list->show_rows(index_.entries(), std::move(rows), height);
    }
    if (found >= 0) {
        // The row change reaches item_selected, which shows the entry.
        const int before = detail_builds_;
        list->setCurrentRow(found);
        if (detail_builds_ == before)
            show_detail();
        return;
    }
    host_.selected().clear();
    show_detail();
}

int EntryView::row_height(const QFont& font, const std::vector<std::size_t>& rows)
{
    // Each entry's text height is measured once; an entry the index takes
    // over after a change keeps its height, so only new texts are measured.
    Heights& h = *heights_;
    const std::shared_ptr<const EntryIndex::Entries> entries = index_.entries();
    const QString key = font.key();
    if (h.font != key) {
        for (const EntryIndex::Entry& e : *entries)
            e.measured = -1;
        h.font = key;
        h.of.reset();
    }
    if (h.of != entries) {
        std::optional<RowHeight> measure;
        for (const EntryIndex::Entry& e : *entries)
            if (e.measured < 0) {
                if (!measure)
                    measure.emplace(font);
                e.measured = float(measure->text_height(e.row));
            }
        h.of = entries;
    }
    float tallest = 0;
    for (std::size_t i : rows)
        tallest = std::max(tallest, index_.entry(i).measured);
    return RowHeight::of(tallest);
}

void EntryView::item_selected(int row)
{
    if (row >= 0)
        host_.selected() = host_.items()->id_at(row);
    else
        host_.selected().clear();
    show_detail();
}

void EntryView::on_search(const QString& t)
{
    host_.search() = search_text(t);
    if (host_.filter().startsWith(QLatin1String("page:")))
        return;
    fill_list();
}

int EntryView::trash_count() const
{
    int n = 0;
    for (const auto& r : std::as_const(host_.vault()).items())
        if (r && in_trash(*r))
            ++n;
    return n;
}

void EntryView::new_menu()
{
    if (host_.filter() == QLatin1String("trash")) {
        const int n = trash_count();
        if (n == 0)
            return;
        if (!host_.ask(QStringLiteral("Empty trash"),
                       QStringLiteral("Permanently delete %1 item(s)?").arg(n)))
            return;
        host_.save_guard([this] { host_.vault().empty_trash(); });
        host_.go(QStringLiteral("trash"));
        return;
    }
    QMenu menu(host_.window());
    for (const auto& [kind, name] : TYPES) {
        const QString k = kind;
        menu.addAction(name, this, quiet_guard([this, k] { edit(QString(), k); }));
    }
    QPushButton* b = host_.new_btn();
    menu.exec(b->mapToGlobal(b->rect().bottomLeft()));
}

// ---- actions ----------------------------------------------------------

void EntryView::open_item(const QString& item_id)
{
    host_.selected() = item_id;
    host_.go(QStringLiteral("all"));
}

void EntryView::toggle_fav(const Json& record)
{
    Json d = member(record, "d");
    d["favorite"] = !is_set(d, "favorite");
    const QString id = member_text(record, "id");
    host_.save_guard([&] { host_.vault().put_item(d, id); });
    fill_list();
    host_.build_nav();
}

void EntryView::clone(const Json& record)
{
    Json d = member(record, "d");
    d["name"] = u8(member_text(d, "name") + QStringLiteral(" (copy)"));
    if (d.is_object())
        d.erase("passwordHistory");
    edit(QString(), member_text(d, "type"), d);
}

void EntryView::forever(const Json& record)
{
    const QString name = member_text(member(record, "d"), "name");
    if (!host_.ask(QStringLiteral("Delete forever"),
                   QStringLiteral("Delete \"") + name + QStringLiteral("\" forever?")))
        return;
    const QString id = member_text(record, "id");
    host_.save_guard([&] { host_.vault().delete_forever(id); });
    host_.selected().clear();
    host_.go(QStringLiteral("trash"));
}

void EntryView::restore(const QString& item_id)
{
    host_.save_guard([&] { host_.vault().trash(item_id, false); });
    host_.go(QStringLiteral("trash"));
}

void EntryView::move_to_trash(const QString& item_id)
{
    host_.save_guard([&] { host_.vault().trash(item_id, true); });
    host_.toast(QStringLiteral("Moved to trash"));
    fill_list();
    host_.build_nav();
}

// ---- detail pane ------------------------------------------------------

void EntryView::set_detail_page(QWidget* page)
{
    // The old page may hold the button whose click got us here: hide it
    // and let the event loop delete it once that click has returned.
    QScrollArea* area = host_.detail();
    if (QWidget* old = area->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    area->setWidget(page);
}

void EntryView::add_field(QWidget* page, QVBoxLayout* body, const QString& label, const QString& value,
                          bool secret, bool mono, const std::optional<QString>& link)
{
    if (value.isEmpty())
        return;
    auto* frame = new QFrame;
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(0, 8, 0, 8);
    fl->setSpacing(2);
    fl->addWidget(lbl(label, QStringLiteral("fieldlabel")));

    auto* h = new QHBoxLayout;
    QLabel* val = at_left(fit_lbl(secret ? MASK : value, QStringLiteral("value"), true, !secret));
    if (mono)
        val->setStyleSheet(QStringLiteral("font-family: Consolas, monospace; font-size: 11pt;"));
    h->addWidget(val, 1);
    if (secret) {
        QToolButton* eye = tool(QStringLiteral("\U0001F441"), QStringLiteral("Show / hide"));
        // Whether the value shows is kept here, not read off the label: a
        // value that itself begins with a bullet must mask again.
        auto shown = std::make_shared<bool>(false);
        QPointer<QLabel> vp(val);
        connect(eye, &QToolButton::clicked, page, [vp, value, shown] {
            if (!vp)
                return;
            *shown = !*shown;
            vp->setText(*shown ? value : MASK);
        });
        h->addWidget(eye);
    }
    if (link) {
        QToolButton* open = tool(QStringLiteral("\u2197"), QStringLiteral("Open in browser"));
        const QString target = *link;
        connect(open, &QToolButton::clicked, page, [target] {
            // The link rule only makes web addresses; the desktop is never
            // handed another scheme.
            const QUrl url(target);
            if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
                QDesktopServices::openUrl(url);
        });
        h->addWidget(open);
    }
    QToolButton* cp = tool(QStringLiteral("\u29c9"), QStringLiteral("Copy"));
    connect(cp, &QToolButton::clicked, page, [this, value, label] { host_.copy(value, label); });
    h->addWidget(cp);
    fl->addLayout(h);
    body->addWidget(frame);
    body->addWidget(divider());
}

void EntryView::show_detail()
{
    ++detail_builds_;
    host_.otp_timer()->stop();
    host_.otp_widgets().clear();

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    auto* pl = new QVBoxLayout(page);
    pl->setContentsMargins(24, 20, 24, 20);

    VaultInterface& v = host_.vault();
    const QString sel = host_.selected();
    const ItemRecord found = sel.isEmpty() ? ItemRecord() : v.get(sel);
    if (!found) {
        pl->addStretch();
        QLabel* empty = lbl(QStringLiteral("Select an item, or press + New."), QStringLiteral("muted"));
        empty->setAlignment(Qt::AlignCenter);
        pl->addWidget(empty);
        pl->addStretch();
        set_detail_page(page);
        return;
    }
    // The pane is built from a copy; the action handlers keep the record's
    // handle, which stays valid (and current) while the vault's list
    // changes, and read it when clicked.
    const Json rec = *found;
    const QString id = member_text(rec, "id");
    const Json& d = member(rec, "d");
    const QString type = member_text(d, "type");
    const bool trashed = in_trash(rec);

    auto* body = new QVBoxLayout;
    body->setSpacing(4);

    auto* head = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    const QString name = member_text(d, "name");
    names->addWidget(at_left(fit_lbl(name.isEmpty() ? QStringLiteral("(no name)") : name, QStringLiteral("h1"))));
    names->addWidget(lbl(kind_name(type), QStringLiteral("muted")));
    head->addLayout(names, 1);
    if (is_set(d, "favorite"))
        head->addWidget(lbl(QStringLiteral("\u2605")));
    body->addLayout(head);

    if (trashed)
        body->addWidget(lbl(QStringLiteral("This item is in the trash."), QStringLiteral("warn")));

    if (type == QLatin1String("login")) {
        const Json& login = member(d, "login");
        add_field(page, body, QStringLiteral("Username"), member_text(login, "username"), false, false, {});
        const QString pw = member_text(login, "password");
        if (!pw.isEmpty()) {
            add_field(page, body, QStringLiteral("Password"), pw, true, true, {});
            body->addWidget(lbl(QStringLiteral("Strength: ") + strength(pw).label, QStringLiteral("muted")));
        }
        const QString key = member_text(login, "totp");
        if (!key.isEmpty()) {
            auto* frame = new QFrame;
            auto* fl = new QVBoxLayout(frame);
            fl->setContentsMargins(0, 8, 0, 8);
            fl->addWidget(lbl(QStringLiteral("Verification code (2FA)"), QStringLiteral("fieldlabel")));
            auto* h = new QHBoxLayout;
            QLabel* code = lbl(QString(), QStringLiteral("code"));
            QLabel* secs = lbl(QString(), QStringLiteral("muted"));
            h->addWidget(code);
            h->addStretch();
            h->addWidget(secs);
            QToolButton* cp = tool(QStringLiteral("\u29c9"), QStringLiteral("Copy code"));
            QPointer<QLabel> cpp(code);
            connect(cp, &QToolButton::clicked, page, [this, cpp] {
                const QString c = otp_copy_text(cpp);
                if (c.isEmpty()) {
                    // No code to copy: say so rather than claim a copy.
                    host_.toast(QStringLiteral("No code to copy - the authenticator key isn't valid."), true);
                    return;
                }
                host_.copy(c, QStringLiteral("Code"));
            });
            h->addWidget(cp);
            fl->addLayout(h);
            body->addWidget(frame);
            host_.otp_widgets().push_back(OtpWidgetRow{key, code, secs, nullptr});
        }
        const Json& uris = member(login, "uris");
        int n = 0;
        if (uris.is_array())
            for (const Json& u : uris) {
                const QString text = value_text(u);
                if (text.isEmpty())
                    continue;
                ++n;
                const QString label = n == 1 ? QStringLiteral("Website") : QStringLiteral("Website %1").arg(n);
                add_field(page, body, label, text, false, false, website_link(text));
            }
    } else if (type == QLatin1String("card")) {
        const Json& card = member(d, "card");
        add_field(page, body, QStringLiteral("Cardholder"), member_text(card, "holder"), false, false, {});
        add_field(page, body, QStringLiteral("Brand"), member_text(card, "brand"), false, false, {});
        add_field(page, body, QStringLiteral("Number"), member_text(card, "number"), true, true, {});
        const QString m = member_text(card, "expMonth"), y = member_text(card, "expYear");
        if (!m.isEmpty() || !y.isEmpty())
            add_field(page, body, QStringLiteral("Expires"), m + u'/' + y, false, false, {});
        add_field(page, body, QStringLiteral("Security code"), member_text(card, "code"), true, true, {});
    }

    const Json& fields = member(d, "fields");
    if (fields.is_array())
        for (const Json& f : fields) {
            const QString fname = member_text(f, "name");
            add_field(page, body, fname.isEmpty() ? QStringLiteral("Field") : fname, member_text(f, "value"),
                      is_set(f, "hidden"), false, {});
        }

    const QString notes = member_text(d, "notes");
    if (!notes.isEmpty()) {
        body->addWidget(lbl(QStringLiteral("Notes"), QStringLiteral("fieldlabel")));
        const QString start = note_start(notes);
        body->addWidget(at_left(fit_lbl(start, QStringLiteral("value"), true, true)));
        if (start.size() < notes.size()) {
            // Laying out megabytes of text would hold the window for
            // seconds on every visit: the pane shows the start, and the
            // whole note stays one click from the clipboard and in the editor.
            body->addWidget(fit_lbl(QStringLiteral("This note is long: the first %L1 of its %L2 characters are shown. "
                                                   "Edit the item to see all of it.")
                                        .arg(cp_len(start))
                                        .arg(cp_len(notes)),
                                    QStringLiteral("muted"), true));
            QToolButton* cp = tool(QStringLiteral("\u29c9  Copy the whole note"), QStringLiteral("Copy"));
            connect(cp, &QToolButton::clicked, page, [this, notes] { host_.copy(notes, QStringLiteral("Notes")); });
            body->addWidget(cp, 0, Qt::AlignLeft);
        }
    }

    body->addSpacing(8);
    body->addWidget(fit_lbl(meta_text(rec, folder_refs(v.folders())), QStringLiteral("muted"), true));
    body->addSpacing(10);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto add_btn = [&](const QString& text, const QString& role, std::function<void()> fn) {
        QPushButton* b = btn(text, {}, role);
        connect(b, &QPushButton::clicked, page, quiet_guard(std::move(fn)));
        actions->addWidget(b);
    };
    if (trashed) {
        add_btn(QStringLiteral("Restore"), QStringLiteral("primary"), [this, id] { restore(id); });
        add_btn(QStringLiteral("Delete forever"), QStringLiteral("danger"), [this, found] { forever(*found); });
    } else {
        add_btn(QStringLiteral("Edit"), QStringLiteral("primary"), [this, id] { edit(id); });
        add_btn(is_set(d, "favorite") ? QStringLiteral("\u2606 Unfavorite") : QStringLiteral("\u2605 Favorite"),
                QString(), [this, found] { toggle_fav(*found); });
        add_btn(QStringLiteral("Clone"), QString(), [this, found] { clone(*found); });
        add_btn(QStringLiteral("Delete"), QStringLiteral("danger"), [this, id] { move_to_trash(id); });
    }
    actions->addStretch(1);
    body->addLayout(actions);

    QFrame* c = card({body});
    c->setMaximumWidth(760);
    pl->addWidget(c);
    pl->addStretch();
    set_detail_page(page);

    if (!host_.otp_widgets().empty())
        start_code_rows(host_.otp_timer(), host_.otp_widgets());
}

} // namespace vk
