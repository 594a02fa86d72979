// The CSV reader: LastPass, Bitwarden, browser and any other CSV export
// with a password column, found by its header row.

#include <array>
#include <cstdint>
#include <optional>

#include <QStringDecoder>
#include <QStringTokenizer>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/transfer/host.h"
#include "vellkeep/transfer/readhelp.h"
#include "vellkeep/transfer/transfer.h"

namespace vk {

namespace {

const char* const UNRECOGNIZED =
    "Unrecognized file. Use a LastPass .csv, a Bitwarden .json/.csv, a browser password .csv, "
    "or a Keystead (Tessary/Morrowick) backup.";
const char* const NO_PASSWORD_COLUMN = "This CSV has no \"password\" column.";

enum Role { NAME, URL, USER, PW, TOTP, NOTES, FOLDER, FAV, TYPE, ROLES };

// Header names of each role, most preferred first.
const std::array<std::vector<const char*>, ROLES> HEADERS = {{
    {"name", "title"},
    {"login_uri", "url", "website", "uri"},
    {"login_username", "username", "user", "email", "login"},
    {"login_password", "password"},
    {"login_totp", "totp", "otpauth"},
    {"notes", "note", "extra", "comments"},
    {"folder", "grouping", "group"},
    {"favorite", "fav"},
    {"type"},
}};

using Row = std::vector<QString>;

// The most cells of a row that are looked at: columns past it are never
// recognised in a header and are ignored in the other rows.
constexpr size_t CSV_MAX_CELLS = 10000;

bool blank(const Row& r)
{
    for (const QString& c : r)
        if (!strip(c).isEmpty())
            return false;
    return true;
}

struct Columns {
    std::array<qsizetype, ROLES> at;

    explicit Columns(const Row& header)
    {
        QStringList names;
        for (const QString& c : header)
            names << lower(strip(c));
        for (int role = 0; role < ROLES; ++role) {
            at[role] = -1;
            for (const char* name : HEADERS[role]) {
                const qsizetype i = names.indexOf(QLatin1String(name));
                if (i >= 0) {
                    at[role] = i;
                    break;
                }
            }
        }
    }

    QString raw(const Row& r, Role role) const
    {
        const qsizetype i = at[role];
        return i >= 0 && i < qsizetype(r.size()) ? r[size_t(i)] : QString();
    }
    QString cell(const Row& r, Role role) const { return strip(raw(r, role)); }
};

// Firefox's own account record (its password is a sync-key record, not a
// website login).
bool firefox_account(const QString& url)
{
    return url.startsWith(QLatin1String("chrome://FirefoxAccounts"), Qt::CaseInsensitive);
}

Json note_entry(const Columns& col, const Row& r, const std::string& folder)
{
    Json d = new_item(QStringLiteral("note"), qs(folder));
    const QString name = col.cell(r, NAME);
    d["name"] = name.isEmpty() ? std::string("Note") : u8(name);
    d["notes"] = u8(col.cell(r, NOTES));
    d["favorite"] = col.cell(r, FAV) == QLatin1String("1");
    return d;
}

Json login_entry(const Columns& col, const Row& r, const std::string& folder)
{
    Json d = new_item(QStringLiteral("login"), qs(folder));
    Json uris = Json::array();
    QString first;
    const QString cell = col.cell(r, URL);
    for (QStringView piece : QStringTokenizer{cell, u','}) {
        const QString u = strip(piece.toString());
        if (u.isEmpty())
            continue;
        importing::Budget::check_uris(uris.size() + 1);
        if (uris.empty())
            first = u;
        uris.push_back(u8(u));
    }
    QString name = col.cell(r, NAME);
    if (name.isEmpty())
        name = _host(first);
    if (name.isEmpty())
        name = QStringLiteral("Imported login");
    d["name"] = u8(name);
    d["notes"] = u8(col.cell(r, NOTES));
    d["favorite"] = col.cell(r, FAV) == QLatin1String("1");
    // The login record new_item made has these members in this order:
    // filled in place rather than made again.
    Json& login = d["login"];
    login["username"] = u8(col.cell(r, USER));
    login["password"] = u8(col.raw(r, PW));
    login["totp"] = u8(col.cell(r, TOTP));
    login["uris"] = std::move(uris);
    return d;
}

} // namespace

namespace {

// The cell being read: while it is one run of the text it is only where
// that run is (no copy is made until a cell is done); text added that does
// not follow on is gathered in a buffer.
class Cell {
public:
    bool isEmpty() const { return gathered_ ? buf_.isEmpty() : n_ == 0; }
    void add(const char* p, qsizetype k)
    {
        if (k == 0)
            return;
        if (!gathered_ && (n_ == 0 || at_ + n_ == p)) {
            if (n_ == 0)
                at_ = p;
            n_ += k;
            return;
        }
        if (!gathered_) {
            buf_ = QByteArray(at_, n_);
            gathered_ = true;
        }
        buf_.append(p, k);
    }
    // The cell's characters; a byte-order mark that starts it is one of
    // them (QString::fromUtf8 would drop it).
    QString text() const
    {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return utf8(gathered_ ? QByteArrayView(buf_) : QByteArrayView(at_, n_));
    }
    void clear()
    {
        at_ = nullptr;
        n_ = 0;
        buf_.clear();
        gathered_ = false;
    }

private:
    const char* at_ = nullptr;
    qsizetype n_ = 0;
    QByteArray buf_;
    bool gathered_ = false;
};

// Runs on_row(cells, more) for every row of the UTF-8 text `text` in order.
// At most `keep` cells of a row are held; `more` tells whether a cell past
// them held more than white space. One row is held at a time.
template <class OnRow>
void each_csv_row(QByteArrayView text, size_t keep, OnRow on_row)
{
    Row row;
    Cell cell;
    bool in_row = false;
    bool more = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    auto end_cell = [&] {
        if (row.size() < keep)
            row.push_back(cell.text());
        else if (!more && !cell.isEmpty() && !strip(cell.text()).isEmpty())
            more = true;
        cell.clear();
    };
    auto end_row = [&] {
        on_row(row, more);
        row.clear();
        more = false;
        in_row = false;
    };
    // Text is added to the cell a run at a time, never a character at a
    // time, so a long cell is built with few copies.
    auto take_until = [&](auto stop) {
        const char* q = p;
        while (q < end && !stop(*q))
            ++q;
        cell.add(p, q - p);
        p = q;
    };
    auto cell_end = [](char c) { return c == ',' || c == '\n'; };
    while (p < end) {
        if (*p == '\n') {
            if (in_row)
                end_cell();
            end_row();
            ++p;
            continue;
        }
        in_row = true;
        if (*p == '"' && cell.isEmpty()) {
            // A quoted cell: up to the next quote that is not doubled.
            ++p;
            for (;;) {
                take_until([](char c) { return c == '"'; });
                if (p >= end)
                    break;
                if (p + 1 < end && p[1] == '"') {
                    cell.add(p, 1);
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            // Whatever follows the closing quote up to the next comma or
            // line end still belongs to the cell.
            take_until(cell_end);
            continue;
        }
        if (*p == ',') {
            end_cell();
            ++p;
            continue;
        }
        take_until(cell_end);
    }
    if (in_row) {
        end_cell();
        end_row();
    }
}

} // namespace

std::vector<std::vector<QString>> parse_csv(const QString& text)
{
    std::vector<Row> rows;
    each_csv_row(text.toUtf8(), SIZE_MAX, [&](const Row& r, bool) { rows.push_back(r); });
    return rows;
}

std::vector<Json> read_csv_entries(const QString& text)
{
    std::vector<Json> out;
    importing::each_csv_entry(text.toUtf8(), [&](Json&& d) { out.push_back(std::move(d)); });
    return out;
}

void importing::each_csv_entry(QByteArrayView text, const std::function<void(Json&&)>& sink)
{
    // Rows are read one at a time and only their entries kept, so a file of
    // empty lines or of endless commas costs no more than its text.
    std::optional<Columns> col;
    importing::Budget budget;
    bool second = false;
    each_csv_row(text, CSV_MAX_CELLS, [&](const Row& r, bool more) {
        if (!more && blank(r))
            return;
        if (!col) {
            col.emplace(r);
            return;
        }
        second = true;
        if (col->at[PW] < 0)
            throw VaultError(NO_PASSWORD_COLUMN);
        const std::string folder = importing::folder_norm(Json(u8(col->raw(r, FOLDER))));
        const QString url = col->cell(r, URL);
        const QString type = col->cell(r, TYPE);
        if (url == QLatin1String("http://sn") ||
            (!type.isEmpty() && type.compare(QLatin1String("login"), Qt::CaseInsensitive) != 0)) {
            budget.take_entries(1);
            sink(note_entry(*col, r, folder));
        } else if (!firefox_account(url)) {
            budget.take_entries(1);
            sink(login_entry(*col, r, folder));
        }
    });
    if (!second)
        throw VaultError(UNRECOGNIZED);
}

} // namespace vk
