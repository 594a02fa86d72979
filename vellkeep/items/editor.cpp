// The entry editor (a page in the detail pane) and its save.

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>
#include <memory>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/items/entryview.h"
#include "vellkeep/items/itemshost.h"
#include "vellkeep/items/handlers.h"
#include "vellkeep/shell/textbox.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/items/kinds.h"
#include "vellkeep/items/listrules.h"
#include "vellkeep/tools/otp.h"

namespace vk {

struct EntryView::Editor {
    Json rec;
    QString item_id;
    QString kind;
    // The custom fields the editor opened with, so the box reads back
    // faithfully (values holding line breaks stay whole).
    Json loaded_fields;
    // The notes as loaded and as their box gave them back, so notes the
    // user left alone keep their own line breaks (the box turns CR LF and
    // the Unicode separators into line feeds).
    QString notes_loaded, notes_shown;
    QPointer<QLineEdit> name;
    QPointer<QComboBox> folder;
    QPointer<QLineEdit> username, password, totp;
    QPointer<TextBox> uris;
    QPointer<QLineEdit> holder, brand, number, exp_month, exp_year, code;
    QPointer<TextBox> notes, fields;
    QPointer<QCheckBox> favorite;
    QPointer<QLabel> warn;
};

namespace {

// A single-line field holding `text`. No length limit: a line edit cuts
// its text at 32767 characters unless told otherwise, and a save would
// then store the cut value.
QLineEdit* unlimited(QLineEdit* e, const QString& text)
{
    e->setMaxLength(std::numeric_limits<int>::max());
    e->setText(text);
    return e;
}

QLineEdit* line(const QString& text) { return unlimited(new QLineEdit, text); }

TextBox* box(const QString& text, int height, const QString& placeholder = QString())
{
    auto* e = new TextBox;
    e->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    e->set_text(text);
    e->setFixedHeight(height);
    if (!placeholder.isEmpty())
        e->setPlaceholderText(placeholder);
    return e;
}

} // namespace

void EntryView::edit(const QString& item_id, const QString& kind, std::optional<Json> preset)
{
    // 1. From a page or the Trash the editor goes back to the "all" list.
    const QString& f = host_.filter();
    if (f.startsWith(QLatin1String("page:")) || f == QLatin1String("trash")) {
        host_.filter() = QStringLiteral("all");
        host_.pages()->setCurrentWidget(host_.p_vault());
        host_.searchbox()->show();
        host_.title()->hide();
        fill_list();
        // The side bar marks the list now shown, not the page left.
        host_.build_nav();
    }

    // 2. The working record.
    auto e = std::make_shared<Editor>();
    bool existing = false;
    if (!item_id.isEmpty()) {
        if (const ItemRecord r = host_.vault().get(item_id)) {
            e->rec = member(*r, "d");
            existing = true;
        }
    }
    if (!existing) {
        if (preset) {
            e->rec = std::move(*preset);
        } else if (!kind.isEmpty()) {
            const QString key = host_.filter();
            QString folder;
            if (key.startsWith(QLatin1String("folder:")) && key != QLatin1String("folder:none"))
                folder = key.mid(7);
            e->rec = new_item(kind, folder);
        } else {
            // An id that names no entry and no kind to start one: nothing
            // to edit.
            show_detail();
            return;
        }
    }
    if (!e->rec.is_object())
        e->rec = Json::object();
    e->item_id = existing ? item_id : QString();
    e->kind = member_text(e->rec, "type");
    if (e->kind.isEmpty() && !kind.isEmpty()) {
        e->kind = kind;
        e->rec["type"] = u8(kind);
    }
    const Json& d = e->rec;

    // 3. No code refresh while the editor shows.
    host_.otp_timer()->stop();

    // 4-5. Page and form.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    auto* pl = new QVBoxLayout(page);
    pl->setContentsMargins(24, 20, 24, 20);
    auto* form = new QFormLayout;
    // Beside a narrow pane (a laptop screen) a field that doesn't fit next
    // to its caption goes under it instead of running out of the pane.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setLabelAlignment(Qt::AlignRight);
    form->setSpacing(10);

    e->name = line(member_text(d, "name"));
    form->addRow(QStringLiteral("Name"), e->name);

    e->folder = new QComboBox;
    // As wide as the form, not as the longest folder name: a long name
    // ends in "…" in the box and shows whole in its list.
    e->folder->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    e->folder->setMinimumContentsLength(12);
    e->folder->addItem(QStringLiteral("No folder"), QString());
    const QString fid = member_text(d, "folderId");
    int current = 0;
    for (const FolderRef& fr : folder_refs(host_.vault().folders())) {
        e->folder->addItem(fr.name, fr.id);
        if (current == 0 && !fid.isEmpty() && fr.id == fid)
            current = e->folder->count() - 1;
    }
    e->folder->setCurrentIndex(current);
    form->addRow(QStringLiteral("Folder"), e->folder);

    if (e->kind == QLatin1String("login")) {
        const Json& login = member(d, "login");
        e->username = line(member_text(login, "username"));
        form->addRow(QStringLiteral("Username"), e->username);

        e->password = unlimited(pw_field(), member_text(login, "password"));
        auto* pwrow = new QHBoxLayout;
        pwrow->addWidget(e->password, 1);
        QPushButton* gen = btn(QStringLiteral("\U0001F3B2 Generate"));
        pwrow->addWidget(gen);
        form->addRow(QStringLiteral("Password"), pwrow);
        QWidget* meter = new Meter(e->password);
        form->addRow(QString(), meter);
        emit e->password->textChanged(e->password->text());
        QPointer<QLineEdit> pw = e->password;
        connect(gen, &QPushButton::clicked, page, quiet_guard([this, pw] {
                    if (!pw)
                        return;
                    const Json o = host_.gen_opts();
                    auto flag = [&](const char* k) { return !o.contains(k) || is_set(o, k); };
                    const int length = o.contains("length") && o["length"].is_number() ? o["length"].get<int>() : 20;
                    pw->setText(generate(length, flag("upper"), flag("lower"), flag("digits"), flag("symbols"),
                                         flag("avoid_ambiguous")));
                    pw->setEchoMode(QLineEdit::Normal);
                }));

        e->totp = line(member_text(login, "totp"));
        e->totp->setPlaceholderText(QStringLiteral("Setup key or otpauth:// link"));
        e->totp->setStyleSheet(QStringLiteral("font-family: Consolas, monospace;"));
        auto* totprow = new QHBoxLayout;
        totprow->addWidget(e->totp, 1);
        QPushButton* scan = btn(QStringLiteral("\U0001F4F7 Scan QR"));
        totprow->addWidget(scan);
        form->addRow(QStringLiteral("Authenticator key"), totprow);
        std::weak_ptr<Editor> we = e;
        connect(scan, &QPushButton::clicked, page, quiet_guard([this, we] {
                    if (auto ed = we.lock())
                        if (ed->totp && ed->name && ed->username)
                            host_.scan_into(ed->totp, ed->name, ed->username);
                }));

        e->uris = box(uris_to_text(member(login, "uris")), 60,
                      QStringLiteral("One website per line, e.g. https://example.com"));
        form->addRow(QStringLiteral("Websites"), e->uris);
    } else if (e->kind == QLatin1String("card")) {
        const Json& card = member(d, "card");
        e->holder = line(member_text(card, "holder"));
        form->addRow(QStringLiteral("Cardholder"), e->holder);
        e->brand = line(member_text(card, "brand"));
        form->addRow(QStringLiteral("Brand"), e->brand);
        e->number = unlimited(pw_field(), member_text(card, "number"));
        form->addRow(QStringLiteral("Number"), e->number);
        e->exp_month = line(member_text(card, "expMonth"));
        form->addRow(QStringLiteral("Exp. month"), e->exp_month);
        e->exp_year = line(member_text(card, "expYear"));
        form->addRow(QStringLiteral("Exp. year"), e->exp_year);
        e->code = unlimited(pw_field(), member_text(card, "code"));
        form->addRow(QStringLiteral("Security code"), e->code);
    }

    e->notes_loaded = member_text(d, "notes");
    e->notes = box(e->notes_loaded, e->kind == QLatin1String("note") ? 220 : 90);
    e->notes_shown = e->notes->text();
    form->addRow(QStringLiteral("Notes"), e->notes);
    e->loaded_fields = member(d, "fields");
    e->fields = box(fields_to_text(e->loaded_fields), 60,
                    QStringLiteral("Extra fields, one per line:  PIN [hidden]: 1234"));
    form->addRow(QStringLiteral("Custom fields"), e->fields);
    e->favorite = check(QStringLiteral("Favorite"));
    e->favorite->setChecked(is_set(d, "favorite"));
    form->addRow(QString(), e->favorite);

    // 6-9. Warning line, heading, buttons, card.
    e->warn = lbl(QString(), QStringLiteral("warn"), true);
    e->warn->hide();
    QLabel* heading = lbl((existing ? QStringLiteral("Edit ") : QStringLiteral("New ")) +
                                     kind_name(e->kind).toLower(),
                                 QStringLiteral("h2"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    QPushButton* save = btn(QStringLiteral("Save"), {}, QStringLiteral("primary"));
    QPushButton* cancel = btn(QStringLiteral("Cancel"));
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addStretch(1);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(heading);
    body->addLayout(form);
    body->addWidget(e->warn);
    body->addLayout(buttons);
    QFrame* c = card({body});
    c->setMaximumWidth(760);
    pl->addWidget(c);
    pl->addStretch();

    // The page's own handlers keep the editor state alive with the page.
    auto do_save = quiet_guard([this, e] { save_editor(*e); });
    connect(save, &QPushButton::clicked, page, do_save);
    connect(cancel, &QPushButton::clicked, page, quiet_guard([this] { show_detail(); }));
    auto* sc = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), page);
    connect(sc, &QShortcut::activated, page, do_save);

    // 10-11.
    set_detail_page(page);
    e->name->setFocus();
}

void EntryView::save_editor(Editor& e)
{
    if (!e.name)
        return;
    Json& r = e.rec;
    // 1. Name.
    const QString name = strip(e.name->text());
    if (name.isEmpty()) {
        e.warn->setText(QStringLiteral("Give it a name."));
        e.warn->show();
        return;
    }
    // 2. Common values.
    r["name"] = u8(name);
    r["folderId"] = u8(e.folder->currentData().toString());
    const QString notes = e.notes->text();
    r["notes"] = u8(notes == e.notes_shown ? e.notes_loaded : notes);
    r["favorite"] = e.favorite->isChecked();
    // 3. Custom fields.
    r["fields"] = parse_fields(e.fields->text(), e.loaded_fields);
    // 4. Login.
    if (e.kind == QLatin1String("login")) {
        const QString key = strip(e.totp->text());
        if (!key.isEmpty()) {
            try {
                parse_totp(key);
            } catch (const VaultError& err) {
                e.warn->setText(QString::fromUtf8(err.what()));
                e.warn->show();
                return;
            }
        }
        Json login = Json::object();
        login["username"] = u8(e.username->text());
        login["password"] = u8(e.password->text());
        login["totp"] = u8(key);
        login["uris"] = parse_uris(e.uris->text());
        r["login"] = std::move(login);
    }
    // 5. Card.
    if (e.kind == QLatin1String("card")) {
        Json card = Json::object();
        card["holder"] = u8(e.holder->text());
        card["brand"] = u8(e.brand->text());
        card["number"] = u8(e.number->text());
        card["expMonth"] = u8(e.exp_month->text());
        card["expYear"] = u8(e.exp_year->text());
        card["code"] = u8(e.code->text());
        r["card"] = std::move(card);
    }
    // 6. Store.
    QString stored;
    const Json d = r;
    const QString id = e.item_id;
    host_.save_guard([&] { stored = host_.vault().put_item(d, id); });
    host_.selected() = stored;
    // 7. Refresh; this replaces the editor page. The list refill shows the
    // stored entry already: a second build of its pane (the whole note
    // once more) would only double the cost of a save.
    host_.toast(QStringLiteral("Saved"));
    const int before = detail_builds_;
    fill_list();
    host_.build_nav();
    if (detail_builds_ == before)
        show_detail();
}

} // namespace vk
