/*
 * Turns stored JSON records into what the entry list, the detail pane and the editor show, and
 * turns edited text back into JSON. Lists are made in two ways that share the trash test, the sort
 * key and the search rules: the free functions filter and sort the records on each call, while
 * EntryIndex keeps prepared, sorted entries that update() refreshes and pick() only scans. Both
 * hand out raw pointers into the caller's records, so those must outlive the results. The text
 * helpers at the end work in pairs, one writing the editor's box and one reading it back.
 */
#include "vellkeep/items/listrules.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vellkeep/core/parallel.h"
#include "vellkeep/core/text.h"
#include "vellkeep/items/kinds.h"

namespace vk {

namespace {

// One null value lives for the whole run, so member() can return a reference for an absent key and
// look-ups can be chained without testing each step. It is only read, also from parallel slices.
const Json& null_json()
{
    static const Json n;
    return n;
}

const QString BULLET4 = QStringLiteral(" \u2022\u2022\u2022\u2022 ");

bool is_boundary(char16_t c)
{
    switch (c) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// Length of the line boundary at s[i] (2 for CR LF), 0 when none.
qsizetype boundary_at(const QString& s, qsizetype i)
{
    // An index at or past the end counts as no boundary, so callers may ask right after the last
    // character they consumed.
    if (i >= s.size() || !is_boundary(s.at(i).unicode()))
        return 0;
    // CR LF must count as one boundary of length 2; taken singly, "a\r\nb" would split into "a",
    // an empty line and "b".
    if (s.at(i) == u'\r' && i + 1 < s.size() && s.at(i + 1) == u'\n')
        return 2;
    return 1;
}

QString local_time(std::int64_t secs, const char* fmt)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime).toString(QString::fromLatin1(fmt));
}

// A stored number as whole seconds. Fractions round down, also below zero (-1.5 gives -2, where a
// plain cast gives -1), and anything that is no number gives 0.
std::int64_t whole(const Json& v)
{
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_unsigned())
        return std::int64_t(v.get<std::uint64_t>());
    if (v.is_number_float())
        return std::int64_t(std::floor(v.get<double>()));
    return 0;
}

// One custom field line read into a record.
Json field_from_line(const QString& line)
{
    // The first colon divides name and value, so later ones stay in the value: "PIN [hidden]:
    // 12:34" gives the name "PIN", hidden true and the value "12:34". The caller passes only lines
    // that hold a colon.
    const qsizetype colon = line.indexOf(u':');
    QString name = line.left(colon);
    const QString value = line.mid(colon + 1);
    const bool hidden = name.contains(QStringLiteral("[hidden]"));
    name.remove(QStringLiteral("[hidden]"));
    Json f = Json::object();
    f["name"] = u8(strip(name));
    f["value"] = u8(strip(value));
    f["hidden"] = hidden;
    return f;
}

// The counterpart of field_from_line: both must agree on the "[hidden]" mark and on the colon. The
// result is never empty, since ": " is there even without a name or a value; parse_fields relies
// on that when it looks at the last character.
QString field_line(const Json& f)
{
    QString line = value_text(member(f, "name"));
    if (is_set(f, "hidden"))
        line += QStringLiteral(" [hidden]");
    line += QStringLiteral(": ");
    line += value_text(member(f, "value"));
    return line;
}

} // namespace

const Json& json_null() { return null_json(); }

QString value_text(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::string:
        return qs(v.get_ref<const std::string&>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
    case Json::value_t::boolean:
        // A number or a truth value reads as its JSON text: 7, 7.5, true.
        return qs(v.dump());
    default:
        return QString();
    }
}


// The match lower-cases only the stored values, not the search text, so typed text has to pass
// through here first; an upper-case letter left in it would not be found in any ASCII value.
QString search_text(const QString& typed) { return lower(strip(typed)); }

namespace {

bool is_ascii(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// The search text in both forms the match needs.
struct Needle {
    // The order of these members matters: they are initialised as declared, and `ascii` is
    // computed from `utf8`.
    QString text;
    std::string utf8;
    bool ascii;
    explicit Needle(const QString& s) : text(s), utf8(u8(s)), ascii(is_ascii(utf8)) {}
};

// lower(value) contains the needle. Plain ASCII values are lower-cased
// byte-wise, which is exact for them; everything else takes the full
// Unicode mapping.
bool value_hit(const Json& v, const Needle& n)
{
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (s.empty())
            return false;
        // An ASCII value cannot contain a search text with a character beyond ASCII, so that case
        // ends without a scan. Otherwise only the value's bytes are lowered during the comparison,
        // which avoids making a string for each value.
        if (is_ascii(s)) {
            if (!n.ascii)
                return false;
            return std::search(s.begin(), s.end(), n.utf8.begin(), n.utf8.end(),
                               [](char a, char b) { return ascii_lower(a) == b; }) != s.end();
        }
    }
    // Reached by non-ASCII texts and by values that are no text: a stored number 2024 is found by
    // "02". Lists, records and null have empty text and do not match.
    const QString t = value_text(v);
    return !t.isEmpty() && lower(t).contains(n.text);
}

// The values read here must stay the same as those search_hay() joins, or the index and the direct
// filters would find different entries. Absent members come back as null, so an entry without a
// login or a card needs no test of its own.
bool matches(const Json& d, const Needle& n)
{
    if (value_hit(member(d, "name"), n) || value_hit(member(d, "notes"), n))
        return true;
    const Json& login = member(d, "login");
    if (value_hit(member(login, "username"), n))
        return true;
    const Json& uris = member(login, "uris");
    if (uris.is_array())
        for (const Json& u : uris)
            if (value_hit(u, n))
                return true;
    return value_hit(member(member(d, "card"), "holder"), n);
}

// Whether a stored value is exactly the text `t`.
bool text_is(const Json& v, const std::string& t) { return v.is_string() && v.get_ref<const std::string&>() == t; }

// The trash test of the vault's own lists (records.h), without building a
// look-up key for every entry.
bool trashed(const Json& rec)
{
    const Json& v = member(rec, "deleted");
    // Absent, null, false and a numeric 0 mean not in the trash. Every other value means trashed,
    // be it a time stamp, true or even an empty text.
    return !(v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v == 0));
}

// The list's sort key as UTF-8: byte order of UTF-8 is code point order.
std::string sort_key(const Json& d)
{
    // Lower-casing makes "apple" sort before "Zoo". The later comparison of std::string takes
    // bytes as unsigned, so names that start beyond ASCII, such as "é", come after "z". An entry
    // without a name has an empty key and sorts first.
    const Json& name = member(d, "name");
    if (name.is_string() && is_ascii(name.get_ref<const std::string&>())) {
        std::string k = name.get_ref<const std::string&>();
        for (char& c : k)
            c = ascii_lower(c);
        return k;
    }
    return u8(lower(value_text(name)));
}

} // namespace

// Builds the two search forms anew on each call; a loop over many entries does better with one
// Needle kept outside it, as the list functions do.
bool search_match(const Json& d, const QString& search) { return matches(d, Needle(search)); }

namespace {

// Picks the entries of a view, makes `make(record)` of each and sorts the
// results by the list's sort key (stable).
template <class Payload, class Make>
std::vector<Payload> pick(const std::vector<const Json*>& records, const std::vector<FolderRef>& folders,
                          const QString& view_key, const QString& search, Make make)
{
    // The view key is decoded once into flags that exclude each other. A key that sets no flag,
    // such as "all", lists every entry outside the trash. EntryIndex::pick decodes the key in the
    // same way, so a new kind of view must be added in both places.
    QSet<QString> folder_ids;
    for (const FolderRef& f : folders)
        folder_ids.insert(f.id);
    const bool trash = view_key == QLatin1String("trash");
    const bool fav = view_key == QLatin1String("fav");
    const bool type = !fav && view_key.startsWith(QLatin1String("type:"));
    // "folder:none" is tested before the general "folder:" prefix; otherwise it would be taken for
    // a folder whose id is "none".
    const bool none = !fav && !type && view_key == QLatin1String("folder:none");
    const bool folder = !fav && !type && !none && view_key.startsWith(QLatin1String("folder:"));
    // The part after the first colon: "type:login" gives "login". Without a colon indexOf gives -1
    // and the whole key remains, which does no harm since `rest` is used only for the two prefixed
    // views.
    const QString rest = view_key.mid(view_key.indexOf(u':') + 1);
    const std::string rest_utf8 = u8(rest);

    const Needle needle(search);
    // The key is computed once per entry and kept beside its payload, so the sort does not derive
    // it again at each comparison.
    struct Keyed {
        std::string key;
        Payload p;
    };
    // A large list is read in slices on several cores (the records are only
    // read); the slices are joined in stored order before the sort.
    constexpr std::size_t SLICE = 2048;
    const std::size_t n = records.size();
    // Fewer than 4096 records stay in one slice. From there the count rounds up: 5000 records give
    // (5000 + 2047) / 2048 = 3 slices, covering 0-1666, 1666-3333 and 3333-5000, each end
    // exclusive.
    const std::size_t slices = n < 2 * SLICE ? 1 : (n + SLICE - 1) / SLICE;
    std::vector<std::vector<Keyed>> parts(slices);
    parallel_ranges(slices, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t s = first; s < last; ++s) {
            const std::size_t from = n * s / slices, to = n * (s + 1) / slices;
            // Each slice appends only to its own vector, so no lock is needed. `make` is called
            // from here too and must therefore be fit to run on several threads at once.
            std::vector<Keyed>& out = parts[s];
            out.reserve(to - from);
            for (std::size_t i = from; i < to; ++i) {
                const Json* rec = records[i];
                // The trash view takes only trashed records and every other view only the rest, so
                // a trashed favorite does not show among the favorites.
                if (trashed(*rec) != trash)
                    continue;
                const Json& d = member(*rec, "d");
                if (fav && !is_set(member(d, "favorite")))
                    continue;
                if (type && !text_is(member(d, "type"), rest_utf8))
                    continue;
                // An entry belongs to "No folder" when its folder id matches no known folder. That
                // covers an absent id as well as the id of a folder that is gone.
                if (none && folder_ids.contains(member_text(d, "folderId")))
                    continue;
                if (folder && member_text(d, "folderId") != rest)
                    continue;
                // An empty search text lists everything. It must not reach matches(), where it
                // would be found only in entries that have at least one non-empty searched value.
                if (!search.isEmpty() && !matches(d, needle))
                    continue;
                out.push_back({sort_key(d), make(*rec)});
            }
        }
    });
    std::vector<Keyed> out;
    if (slices == 1) {
        out = std::move(parts.front());
    } else {
        std::size_t total = 0;
        for (const auto& part : parts)
            total += part.size();
        out.reserve(total);
        for (auto& part : parts)
            std::move(part.begin(), part.end(), std::back_inserter(out));
    }
    // Code point order, no collation; equal names keep the vault's order.
    std::stable_sort(out.begin(), out.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<Payload> result;
    result.reserve(out.size());
    for (Keyed& k : out)
        result.push_back(std::move(k.p));
    return result;
}

// Drops empty handles, because pick() follows each pointer without a test. The result points into
// the records owned by `items`, and the order stays as stored.
std::vector<const Json*> handles(const RecordList& items)
{
    std::vector<const Json*> recs;
    recs.reserve(items.size());
    for (const auto& r : items)
        if (r)
            recs.push_back(r.get());
    return recs;
}

} // namespace

std::vector<const Json*> filter_entries(const std::vector<const Json*>& records,
                                        const std::vector<FolderRef>& folders,
                                        const QString& view_key, const QString& search)
{
    // The record must be taken and returned by reference: the address is the result, and a copy
    // would leave it dangling.
    return pick<const Json*>(records, folders, view_key, search, [](const Json& r) { return &r; });
}

std::vector<const Json*> filter_entries(const RecordList& items, const std::vector<FolderRef>& folders,
                                        const QString& view_key, const QString& search)
{
    return filter_entries(handles(items), folders, view_key, search);
}

std::vector<ListRow> list_rows(const RecordList& items, const std::vector<FolderRef>& folders,
                               const QString& view_key, const QString& search)
{
    // The row texts are made while the record is at hand, in the one pass.
    return pick<ListRow>(handles(items), folders, view_key, search, [](const Json& r) {
        return ListRow{&r, member_text(r, "id"), row_text(member(r, "d"))};
    });
}

namespace {

// The searched values of an entry (those `matches` reads), each lower-cased
// on its own, joined by U+0000. A search text without U+0000 occurs in the
// joined text exactly when it occurs in one of the values.
QString search_hay(const Json& d)
{
    QString hay;
    hay.reserve(160);
    auto add = [&hay](const Json& v) {
        if (v.is_string() && is_ascii(v.get_ref<const std::string&>())) {
            // Plain ASCII lower-cases byte by byte, exactly as lower() does.
            const std::string& a = v.get_ref<const std::string&>();
            if (a.empty())
                return;
            // The separator goes only between non-empty values. The name "Mail" and the user name
            // "Ann" give "mail", U+0000, "ann", so a search for "lann" finds nothing across the
            // seam.
            if (!hay.isEmpty())
                hay += QChar(0);
            const qsizetype at = hay.size();
            hay.resize(at + qsizetype(a.size()));
            // The pointer is taken after the resize, since growing the string may move its buffer.
            QChar* out = hay.data() + at;
            for (std::size_t k = 0; k < a.size(); ++k)
                out[k] = QChar(char16_t(static_cast<unsigned char>(ascii_lower(a[k]))));
            return;
        }
        const QString t = value_text(v);
        if (t.isEmpty())
            return;
        if (!hay.isEmpty())
            hay += QChar(0);
        hay += lower(t);
    };
    add(member(d, "name"));
    add(member(d, "notes"));
    const Json& login = member(d, "login");
    add(member(login, "username"));
    const Json& uris = member(login, "uris");
    if (uris.is_array())
        for (const Json& u : uris)
            add(u);
    add(member(member(d, "card"), "holder"));
    return hay;
}

} // namespace

namespace {

// A digest of everything an index entry is made from: the record's id and
// trash mark and the members of its data the row, the views and the search
// read. Values that are no text, number or truth value count by their kind
// alone (their text is empty whatever they hold).
class Digest {
public:
    // Feeds one value after the other into a running 64-bit state, so the order of the calls
    // counts: the same texts swapped between name and notes give another digest. Digests are
    // compared only with earlier ones of the same run and are not meant to be stored, as std::hash
    // may differ elsewhere.
    void text(std::string_view s) { mix(std::hash<std::string_view>{}(s) ^ s.size()); }
    void value(const Json& v)
    {
        // The kind goes in before the content, so the number 1, the text "1" and true do not feed
        // the same sequence.
        mix(std::uint64_t(v.type()) + 0x51);
        switch (v.type()) {
        case Json::value_t::string:
            text(v.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            mix(v.get<bool>() ? 3 : 5);
            break;
        case Json::value_t::number_integer:
            mix(std::uint64_t(v.get<std::int64_t>()));
            break;
        case Json::value_t::number_unsigned:
            mix(v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float: {
            const double x = v.get<double>();
            std::uint64_t bits = 0;
            // The bits are hashed rather than a rounded number, so 7.25 and 7.5 count as
            // different. Copying them with memcpy is the permitted way to read a double as an
            // integer.
            std::memcpy(&bits, &x, sizeof bits);
            mix(bits);
            break;
        }
        case Json::value_t::array:
            // Only the length of a list is mixed in here; entry_digest adds the website items one
            // by one.
            mix(v.size());
            break;
        default:
            break;
        }
    }
    std::uint64_t result() const { return h_; }

private:
    void mix(std::uint64_t x)
    {
        h_ ^= x + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2);
        h_ *= 0xff51afd7ed558ccdULL;
        h_ ^= h_ >> 33;
    }
    std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

// This must cover each member that make_entry(), row_text(), search_hay() and sort_key() read. If
// one of them starts to read another member without it being added here, a change to that member
// leaves the digest as it was and the old entry stays in use.
std::uint64_t entry_digest(const Json& rec)
{
    Digest g;
    g.value(member(rec, "id"));
    g.value(member(rec, "deleted"));
    const Json& d = member(rec, "d");
    for (const Json* v : {&member(d, "name"), &member(d, "notes"), &member(d, "type"), &member(d, "favorite"),
                          &member(d, "folderId")})
        g.value(*v);
    const Json& login = member(d, "login");
    g.value(member(login, "username"));
    const Json& uris = member(login, "uris");
    g.value(uris);
    if (uris.is_array())
        for (const Json& u : uris)
            g.value(u);
    const Json& card = member(d, "card");
    // Brand and number are not searched, but the row text of a card shows them, so a change to
    // either has to renew the entry.
    for (const Json* v : {&member(card, "holder"), &member(card, "brand"), &member(card, "number")})
        g.value(*v);
    return g.result();
}

// Reads all that a view, a search or a row needs in one go. The entry keeps the record's address
// without owning the record.
EntryIndex::Entry make_entry(const Json& rec)
{
    const Json& d = member(rec, "d");
    EntryIndex::Entry e;
    e.rec = &rec;
    e.id = member_text(rec, "id");
    e.row = row_text(d);
    e.folder_id = member_text(d, "folderId");
    const Json& type = member(d, "type");
    // Kept apart from the text itself so that a missing type differs from a stored empty one: the
    // view key "type:" lists only the latter.
    e.type_is_text = type.is_string();
    if (e.type_is_text)
        e.type = type.get_ref<const std::string&>();
    e.trashed = trashed(rec);
    e.favorite = is_set(member(d, "favorite"));
    e.hay = search_hay(d);
    return e;
}

} // namespace

// Works in stages: decide whether anything can have changed, find each record's former place,
// renew the entries whose digest differs, settle the order, then build a new list and replace the
// old state. The old vectors are read up to the last stage, so they must not be touched earlier.
bool EntryIndex::update(const RecordList& items, std::uint64_t changes)
{
    const std::size_t n = items.size();
    bool same_list = valid_ && n == recs_.size();
    // Compares addresses only; the remembered pointers are not followed, as their records may be
    // gone by now.
    for (std::size_t i = 0; same_list && i < n; ++i)
        same_list = items[i].get() == recs_[i];
    // Both tests are needed: an edit in place keeps every address and shows only in the change
    // number, while another list may come with the same number.
    if (same_list && changes == changes_)
        return false;

    // Where each record stood last time (the same list: where it stands).
    std::unordered_map<const Json*, std::size_t> was;
    // The map is needed only when records were added, removed or moved. With the same list, a
    // record's index is its former place. If an address occurs twice, emplace keeps the first
    // place.
    if (valid_ && !same_list) {
        was.reserve(recs_.size());
        for (std::size_t j = 0; j < recs_.size(); ++j)
            if (recs_[j])
                was.emplace(recs_[j], j);
    }
    auto old_slot = [&](std::size_t i) -> std::ptrdiff_t {
        if (!valid_)
            return -1;
        if (same_list)
            return std::ptrdiff_t(i);
        const auto it = was.find(items[i].get());
        return it == was.end() ? -1 : std::ptrdiff_t(it->second);
    };

    // Every record's digest; an entry is made again only where it moved.
    const std::shared_ptr<const Entries> old = entries_;
    std::vector<std::uint64_t> digests(n);
    std::vector<std::string> keys(n);
    std::vector<std::ptrdiff_t> reuse(n, -1);
    std::vector<Entry> made(n);
    // One char for each flag, not vector<bool>: that packs several flags into one byte, and
    // parallel ranges writing neighbouring flags would disturb each other.
    std::vector<char> fresh(n, 0);
    parallel_ranges(n, 2048, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (!items[i])
                continue;
            const Json& rec = *items[i];
            digests[i] = entry_digest(rec);
            const std::ptrdiff_t j = old_slot(i);
            // An address alone proves nothing, since a record can be edited in place or a new one
            // can take a freed address. The digest has to agree as well before the old key and
            // entry are taken over.
            if (j >= 0 && digests_[std::size_t(j)] == digests[i]) {
                keys[i] = keys_[std::size_t(j)];
                reuse[i] = std::ptrdiff_t(pos_[std::size_t(j)]);
                continue;
            }
            keys[i] = sort_key(member(rec, "d"));
            made[i] = make_entry(rec);
            fresh[i] = 1;
        }
    });
    // The same records with the same sort keys keep their order.
    bool same_order = same_list;
    for (std::size_t i = 0; same_order && i < n; ++i)
        same_order = !fresh[i] || keys[i] == keys_[i];
    std::vector<std::size_t> order;
    if (same_order) {
        order.resize(old->size());
        // Turns pos_ round: it gives the position of each record, and `order` needs the record at
        // each position. The same list has the same number of non-empty handles, so the old size
        // fits and each place is filled.
        for (std::size_t i = 0; i < n; ++i)
            if (items[i])
                order[pos_[i]] = i;
    } else {
        order.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            if (items[i])
                order.push_back(i);
        // Code point order, no collation; equal names keep the vault's order.
        std::stable_sort(order.begin(), order.end(),
                         [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    }

    auto entries = std::make_shared<Entries>(order.size());
    std::vector<std::size_t> pos(n, 0);
    std::size_t count = 0;
    for (std::size_t p = 0; p < order.size(); ++p) {
        const std::size_t i = order[p];
        pos[i] = p;
        if (fresh[i]) {
            (*entries)[p] = std::move(made[i]);
            ++count;
        } else {
            (*entries)[p] = (*old)[std::size_t(reuse[i])];
        }
    }
    recs_.clear();
    recs_.reserve(n);
    for (const auto& r : items)
        recs_.push_back(r.get());
    digests_ = std::move(digests);
    keys_ = std::move(keys);
    pos_ = std::move(pos);
    entries_ = std::move(entries);
    made_ = count;
    changes_ = changes;
    valid_ = true;
    ++builds_;
    return true;
}

void EntryIndex::clear()
{
    // Fresh empty vectors are assigned because clear() on a vector would keep its capacity. A list
    // handed out by entries() lives on until its last holder lets go of it.
    entries_ = std::make_shared<const Entries>();
    recs_ = std::vector<const Json*>();
    digests_ = std::vector<std::uint64_t>();
    keys_ = std::vector<std::string>();
    pos_ = std::vector<std::size_t>();
    // Without this, an update with the same change number and an empty list would still count as
    // up to date.
    valid_ = false;
}

// Needs no sort: the entries already stand in display order, and the positions are collected in
// ascending order. The positions refer to the list as last read, so they must be used before the
// next update() or clear().
std::vector<std::size_t> EntryIndex::pick(const std::vector<FolderRef>& folders, const QString& view_key,
                                          const QString& search) const
{
    QSet<QString> folder_ids;
    for (const FolderRef& f : folders)
        folder_ids.insert(f.id);
    const bool trash = view_key == QLatin1String("trash");
    const bool fav = view_key == QLatin1String("fav");
    const bool type = !fav && view_key.startsWith(QLatin1String("type:"));
    const bool none = !fav && !type && view_key == QLatin1String("folder:none");
    const bool folder = !fav && !type && !none && view_key.startsWith(QLatin1String("folder:"));
    const QString rest = view_key.mid(view_key.indexOf(u':') + 1);
    const std::string rest_utf8 = u8(rest);
    // A search text holding the joining character could match across two
    // values: such a search reads the records themselves.
    const bool joined = !search.contains(QChar(0));
    const Needle needle(search);

    auto wanted = [&](const Entry& e) {
        if (e.trashed != trash)
            return false;
        if (fav && !e.favorite)
            return false;
        if (type && !(e.type_is_text && e.type == rest_utf8))
            return false;
        if (none && folder_ids.contains(e.folder_id))
            return false;
        if (folder && e.folder_id != rest)
            return false;
        if (search.isEmpty())
            return true;
        // `hay` is already lower-cased, so an exact comparison is enough, provided the search text
        // has been lower-cased too.
        if (joined)
            return QStringView(e.hay).contains(QStringView(search));
        return matches(member(*e.rec, "d"), needle);
    };
    // A large list is scanned in slices on several cores, joined in order.
    constexpr std::size_t SLICE = 16384;
    const Entries& entries = *entries_;
    const std::size_t n = entries.size();
    const std::size_t slices = n < 2 * SLICE ? 1 : (n + SLICE - 1) / SLICE;
    std::vector<std::vector<std::size_t>> parts(slices);
    parallel_ranges(slices, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t s = first; s < last; ++s) {
            const std::size_t from = n * s / slices, to = n * (s + 1) / slices;
            std::vector<std::size_t>& out = parts[s];
            out.reserve(to - from);
            for (std::size_t i = from; i < to; ++i)
                if (wanted(entries[i]))
                    out.push_back(i);
        }
    });
    if (slices == 1)
        return std::move(parts.front());
    std::vector<std::size_t> out;
    std::size_t total = 0;
    for (const auto& part : parts)
        total += part.size();
    out.reserve(total);
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<FolderRef> folder_refs(const RecordList& folders)
{
    std::vector<FolderRef> out;
    out.reserve(folders.size());
    for (const auto& f : folders)
        if (f)
            out.push_back({member_text(*f, "id"), member_text(*f, "name")});
    return out;
}

QString folder_name_for_key(const std::vector<FolderRef>& folders, const QString& view_key)
{
    // Compares the whole key, prefix included, so "all" or "type:login" cannot hit a folder.
    for (const FolderRef& f : folders)
        if (QStringLiteral("folder:") + f.id == view_key)
            return f.name;
    return QString();
}

QString list_title(const QString& view_key, const std::vector<FolderRef>& folders)
{
    if (view_key == QLatin1String("all"))
        return QStringLiteral("All items");
    if (view_key == QLatin1String("fav"))
        return QStringLiteral("Favorites");
    if (view_key == QLatin1String("trash"))
        return QStringLiteral("Trash");
    // Has to come before the folder look-up at the end, which would look for a folder with the id
    // "none".
    if (view_key == QLatin1String("folder:none"))
        return QStringLiteral("No folder");
    if (view_key.startsWith(QLatin1String("type:"))) {
        // 5 is the length of "type:". An unknown kind gives an empty title rather than a lone "s".
        const QString name = kind_name(view_key.mid(5));
        return name.isEmpty() ? QString() : name + QStringLiteral("s");
    }
    return folder_name_for_key(folders, view_key);
}

QString row_text(const Json& d)
{
    QString first = is_set(member(d, "favorite")) ? QStringLiteral("\u2605 ") : QString();
    const QString name = member_text(d, "name");
    first += name.isEmpty() ? QStringLiteral("(no name)") : name;

    QString second;
    const Json& type = member(d, "type");
    if (text_is(type, "login")) {
        const Json& login = member(d, "login");
        second = member_text(login, "username");
        const Json& uris = member(login, "uris");
        // A login without a user name falls back to its first website, so that rows with the same
        // name can still be told apart.
        if (second.isEmpty() && uris.is_array() && !uris.empty())
            second = value_text(uris.front());
    } else if (text_is(type, "card")) {
        const Json& card = member(d, "card");
        QString number = member_text(card, "number");
        number.remove(u' ');
        // Spaces are removed first so they do not count: "1234 5678 9012 3456" shows as the brand,
        // four bullets and "3456". A number of four or fewer characters appears whole. The count
        // is in code points, so a character stored as a surrogate pair is not cut in half.
        const qsizetype n = cp_len(number);
        second = member_text(card, "brand") + BULLET4 + (n > 4 ? cp_mid(number, n - 4) : number);
    } else {
        const QString notes = member_text(d, "notes");
        // Only the first line of the notes is used, at most 50 code points of it. Without a line
        // feed indexOf gives -1, and left(-1) returns the whole text.
        second = cp_left(notes.left(notes.indexOf(u'\n')), 50);
    }
    return second.isEmpty() ? first : first + u'\n' + second;
}

std::optional<QString> website_link(const QString& stored)
{
    const QString low = lower(stored);
    if (low.startsWith(QLatin1String("http://")) || low.startsWith(QLatin1String("https://")))
        return stored;
    if (stored.contains(QLatin1String("://")))
        return std::nullopt;
    return QStringLiteral("https://") + stored;
}

QString folder_name(const Json& d, const std::vector<FolderRef>& folders)
{
    const QString id = member_text(d, "folderId");
    for (const FolderRef& f : folders)
        if (f.id == id)
            return f.name;
    // Also the answer for an id that matches no folder, in line with what the "folder:none" view
    // lists.
    return QStringLiteral("No folder");
}

QString meta_text(const Json& rec, const std::vector<FolderRef>& folders)
{
    const Json& d = member(rec, "d");
    QString text = QStringLiteral("Folder: ") + folder_name(d, folders) +
                   QStringLiteral("   \u00b7   Updated: ") +
                   local_time(whole(member(rec, "updated")), "yyyy-MM-dd HH:mm");
    const Json& hist = member(d, "passwordHistory");
    if (hist.is_array() && !hist.empty()) {
        QStringList dates;
        for (const Json& h : hist) {
            const Json& date = member(h, "date");
            // History dates are in milliseconds, unlike "updated", which is in seconds: 1999
            // becomes 1. A date that is no number counts as 0 and so shows the start of the Unix
            // epoch in local time.
            const double ms = date.is_number() ? date.get<double>() : 0.0;
            dates << local_time(std::int64_t(std::floor(ms / 1000.0)), "yyyy-MM-dd");
        }
        text += QStringLiteral("\nPassword history: ") + dates.join(QStringLiteral(", "));
    }
    return text;
}

QStringList split_lines(const QString& s)
{
    QStringList out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size();) {
        const qsizetype b = boundary_at(s, i);
        if (b == 0) {
            ++i;
            continue;
        }
        out << s.mid(start, i - start);
        i += b;
        start = i;
    }
    // Adds what follows the last boundary, if anything: "a\n" gives only "a", "a\n\nb" gives "a",
    // an empty line and "b", and an empty text gives no lines.
    if (start < s.size())
        out << s.mid(start);
    return out;
}

QString fields_to_text(const Json& fields)
{
    QStringList lines;
    if (fields.is_array())
        for (const Json& f : fields)
            lines << field_line(f);
    return lines.join(u'\n');
}

QString box_form(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c == u'\r') {
            out += u'\n';
            // Skips the LF of a CR LF pair, which has already been written as one line feed. The
            // result can thus be shorter than the input, and parse_fields has to keep both lengths
            // apart.
            if (i + 1 < s.size() && s.at(i + 1) == u'\n')
                ++i;
        } else if (c == 0x2028 || c == 0x2029) {
            out += u'\n';
        } else {
            out += QChar(c);
        }
    }
    return out;
}

Json parse_fields(const QString& box, const Json& loaded)
{
    // The loaded fields that cannot stand on one line, longest first, so a
    // longer one that starts like a shorter one wins. Each is looked for as
    // stored and as the text box gives it back.
    struct Multi {
        QString line;  // as stored
        QString shown; // as the box gives it back
    };
    std::vector<Multi> multi;
    if (loaded.is_array())
        for (const Json& f : loaded) {
            const QString line = field_line(f);
            // The second test catches a field that ends in a line break: split_lines makes no
            // empty last line, so "a: b\n" counts as one line there.
            if (split_lines(line).size() > 1 || boundary_at(line, line.size() - 1))
                multi.push_back({line, box_form(line)});
        }
    std::stable_sort(multi.begin(), multi.end(),
                     [](const Multi& a, const Multi& b) { return a.line.size() > b.line.size(); });

    // Whether `m` stands in the box at i as a whole line (or lines).
    auto stands_at = [&box](qsizetype i, const QString& m) {
        // `i` always stands at the start of a line, so only the end needs a check. Without it, a
        // stored "a: x\ny" would also match where the box now reads "a: x\nyz", and the edit would
        // be torn apart. A text reaching past the end of the box fails the comparison first.
        const qsizetype end = i + m.size();
        return QStringView(box).mid(i, m.size()) == m && (end == box.size() || boundary_at(box, end));
    };

    Json out = Json::array();
    qsizetype i = 0;
    while (i < box.size()) {
        QString line;
        qsizetype taken = 0;
        for (const Multi& m : multi) {
            if (stands_at(i, m.line)) {
                line = m.line;
                taken = m.line.size();
                break;
            }
            if (stands_at(i, m.shown)) {
                // Read back as stored: the line breaks the box turned into
                // line feeds stay what they were.
                line = m.line;
                // Advance by the length found in the box, not the stored one: "note: a\r\nb" has
                // 10 characters as stored but 9 in the box, and taking 10 would swallow the line
                // break that follows.
                taken = m.shown.size();
                break;
            }
        }
        if (taken == 0) {
            qsizetype j = i;
            while (j < box.size() && !boundary_at(box, j))
                ++j;
            line = box.mid(i, j - i);
            taken = line.size();
        }
        // Each round moves forward: `taken` is 0 only on an empty line, and then the boundary
        // itself is skipped. A line without a colon is passed over and yields no field.
        i += taken;
        i += boundary_at(box, i);
        if (line.contains(u':'))
            out.push_back(field_from_line(line));
    }
    return out;
}

QString uris_to_text(const Json& uris)
{
    QStringList lines;
    if (uris.is_array())
        for (const Json& u : uris)
            lines << value_text(u);
    return lines.join(u'\n');
}

Json parse_uris(const QString& box)
{
    Json out = Json::array();
    // Cuts at every boundary, not only at the line feeds uris_to_text() writes, so pasted text
    // with other line ends is read too. Order and duplicates are kept.
    for (const QString& line : split_lines(box)) {
        const QString t = strip(line);
        if (!t.isEmpty())
            out.push_back(u8(t));
    }
    return out;
}

QString code_display(const QString& code)
{
    // Goes by length alone: any six characters are split in the middle, digits or not.
    if (code.size() == 6)
        return code.left(3) + u' ' + code.mid(3);
    return code;
}

} // namespace vk
