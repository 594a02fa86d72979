// Saving a vault file: lock file, stamping, merge of another computer's
// save, backups, temporary file, flush to disk and atomic replace.

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <future>
#include <span>
#include <system_error>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/crypto.h>
#include <unistd.h>

#include "vellkeep/core/clock.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/parallel.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/secret.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/platform/fileops.h"

namespace vk {

namespace {

constexpr int LOCK_TRIES = 100;
constexpr double LOCK_PAUSE = 0.1;
constexpr double LOCK_STALE = 30.0;

std::mutex g_pause_mutex;
std::function<void(double)> g_pause;

void pause(double seconds)
{
    std::function<void(double)> p;
    {
        std::lock_guard<std::mutex> g(g_pause_mutex);
        p = g_pause;
    }
    if (p)
        p(seconds);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The shortest decimal form that reads back as the same double, with at
// least one digit after the point.
std::string float_text(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

QString name_of(const QString& p)
{
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

// The lock file next to a vault file. Its content (process id and time)
// is this save's token: releasing deletes the lock file only while it is
// still the one this save created, so a save that outlived the stale age
// never deletes the lock of the computer that took over.
class FileLock {
public:
    explicit FileLock(const QString& vault_path) : lp(fileops::folder_of(vault_path) + QLatin1Char('/') + name_of(vault_path) + QStringLiteral(".lock")) {}
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

    void take()
    {
        for (int attempt = 0; attempt < LOCK_TRIES; ++attempt) {
            const std::string content = std::to_string(::getpid()) + " " + float_text(now());
            const QByteArray bytes(content.data(), qsizetype(content.size()));
            try {
                fileops::create_exclusive(lp, bytes);
                token = bytes;
                ident = fileops::identity(lp);
                held = true;
                return;
            } catch (const FileError& e) {
                if (e.code() != EEXIST)
                    throw;
            }
            try {
                // Only a regular file is a lock; a link or anything else
                // planted at its name is removed (never followed), as a
                // stale lock is.
                const fileops::Entry e = fileops::entry(lp);
                if (e.exists && (!e.regular || now() - e.mtime > LOCK_STALE)) {
                    fileops::remove_file(lp);
                    continue;
                }
            } catch (const FileError&) {
            }
            pause(LOCK_PAUSE);
        }
        throw VaultError("The vault file is busy (another computer is saving it). Try again.");
    }

    void release() noexcept
    {
        if (!held)
            return;
        held = false;
        try {
            if (fileops::identity(lp) == ident && fileops::read_file(lp) == token)
                fileops::remove_file(lp);
        } catch (...) {
        }
    }

    QString lp;

private:
    QByteArray token;
    std::uint64_t ident = 0;
    bool held = false;
};

struct Held {
    explicit Held(int& n) : n(n) { ++n; }
    ~Held() { --n; }
    int& n;
};

// Backup file names: stem, "-", stamp, suffix.
void split_name(const QString& name, QString& stem, QString& suffix)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot < name.size() - 1) {
        stem = name.left(dot);
        suffix = name.mid(dot);
    } else {
        stem = name;
        suffix.clear();
    }
}

QString local_stamp()
{
    const double t = now();
    const double whole = std::floor(t);
    int micros = int((t - whole) * 1e6);
    micros = std::clamp(micros, 0, 999999);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(qint64(whole), Qt::LocalTime);
    return local.toString(QStringLiteral("yyyyMMdd-HHmmss-")) + QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0'));
}

// "YYYYMMDD-HHMMSS-ffffff".
bool is_stamp(QStringView s)
{
    if (s.size() != 22)
        return false;
    for (qsizetype i = 0; i < 22; ++i) {
        const QChar c = s[i];
        if (i == 8 || i == 15) {
            if (c != QLatin1Char('-'))
                return false;
        } else if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

// Whether a backup holds a whole vault file as far as its ends show: a
// document starts with "{" and ends with "}". A backup cut short (a full
// disk, a crash while copying) or left empty does not.
bool looks_complete(const QString& path)
{
    try {
        const QByteArray head = fileops::read_part(path, 0, 64).trimmed();
        const QByteArray tail = fileops::read_part(path, -64, 64).trimmed();
        return head.startsWith('{') && tail.endsWith('}');
    } catch (const FileError&) {
        return false;
    }
}

// Keeps the newest KEEP_BACKUPS backups of this vault file: the one just
// made always, and of the others the complete ones with the greatest
// stamps; a backup that is not complete goes before any complete one.
// Names are compared as plain text (letter case ignored), never as
// patterns.
void prune_backups(const QString& dir, const QString& stem, const QString& suffix, const QString& just_made)
{
    struct Found {
        bool complete;
        QString stamp;
        QString name;
    };
    std::vector<Found> found;
    const qsizetype want = stem.size() + 1 + 22 + suffix.size();
    for (const QString& n : fileops::list_dir(dir)) {
        if (n.size() != want)
            continue;
        if (!n.startsWith(stem + QLatin1Char('-'), Qt::CaseInsensitive) || !n.endsWith(suffix, Qt::CaseInsensitive))
            continue;
        const QString stamp = n.mid(stem.size() + 1, 22);
        if (!is_stamp(stamp))
            continue;
        if (n == just_made)
            continue;
        found.push_back(Found{false, stamp, n});
    }
    const size_t keep_others = size_t(KEEP_BACKUPS - 1);
    if (found.size() <= keep_others)
        return;
    for (Found& f : found)
        f.complete = looks_complete(dir + QLatin1Char('/') + f.name);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.complete != b.complete ? !a.complete : a.stamp < b.stamp;
    });
    const size_t drop = found.size() - keep_others;
    for (size_t i = 0; i < drop; ++i)
        fileops::remove_file(dir + QLatin1Char('/') + found[i].name);
}

// The records of a list, comma-separated, as dump_json_to writes each, in
// parts that follow each other: a large list is written in slices on
// several cores. `size_hint`: about how long the whole text will be.
void dump_records(std::vector<SecretText>& parts, const RecordList& list, size_t size_hint)
{
    constexpr size_t SLICE = 1024;
    const size_t slices = list.size() < 4 * SLICE ? 1 : (list.size() + SLICE - 1) / SLICE;
    const size_t first = parts.size();
    parts.resize(first + slices);
    parallel_ranges(slices, 1, [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            SecretText& part = parts[first + k];
            const size_t begin = slices == 1 ? 0 : k * SLICE;
            const size_t end = slices == 1 ? list.size() : std::min(list.size(), (k + 1) * SLICE);
            part.reserve(size_hint / slices + size_hint / slices / 8 + 256);
            for (size_t i = begin; i < end; ++i) {
                if (i)
                    part += ',';
                dump_json_to(part, *list[i], JSON_COMPACT);
            }
        }
    });
}

// Writes the document as the vault file's text to `tmp`, forced to disk.
void write_doc(Json& doc, const QString& tmp, unsigned perms)
{
    // The document is written around its sealed payload, which is most of
    // it: the rest is laid out with an empty "data" and the payload's text
    // goes to the file from where the document holds it. An Envelope is
    // printable ASCII without quotation marks or backslashes, written as
    // it stands, so the bytes are those of the whole document's text.
    std::string& data = doc["data"].get_ref<std::string&>();
    std::string sealed = std::move(data);
    data.clear();
    std::string text;
    try {
        dump_json_append(text, doc, JSON_FILE);
    } catch (...) {
        data = std::move(sealed);
        throw;
    }
    data = std::move(sealed);
    const std::string_view marker = "\n \"data\": \"\"";
    const size_t at = text.find(marker);
    if (at == std::string::npos) {
        text.clear();
        dump_json_append(text, doc, JSON_FILE);
        fileops::write_file_synced(tmp, fileops::text_mode(QByteArray::fromStdString(text)), perms);
        return;
    }
    const size_t quote = at + marker.size() - 1;
    const QByteArray head = fileops::text_mode(QByteArray(text.data(), qsizetype(quote)));
    const QByteArray tail = fileops::text_mode(QByteArray(text.data() + quote, qsizetype(text.size() - quote)));
    fileops::write_file_synced(tmp, {QByteArrayView(head), QByteArrayView(data.data(), qsizetype(data.size())), QByteArrayView(tail)},
                               perms);
}

} // namespace

namespace detail {
void with_vault_lock(const QString& vault_path, const std::function<void()>& body)
{
    FileLock lock(vault_path);
    lock.take();
    body();
}
} // namespace detail

void set_lock_pause(std::function<void(double)> p)
{
    std::lock_guard<std::mutex> g(g_pause_mutex);
    g_pause = std::move(p);
}

void Vault::check_unlocked() const
{
    if (vault_key_.isEmpty())
        throw VaultError("Vault is locked");
}

void Vault::save()
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const ChangeNote note(*this);
    check_unlocked();
    if (held_ > 0) {
        // Inside an operation that already holds the lock file.
        save_held();
        snapshot_after_save();
        return;
    }
    // A vault reached through a symbolic link is saved to the link's target,
    // with its lock file and backups next to the target.
    const QString target = fileops::resolve_links(path_);
    fileops::make_dirs(fileops::folder_of(target));
    {
        FileLock lock(target);
        lock.take();
        Held h(held_);
        save_held();
    }
    snapshot_after_save();
}

namespace {

// The vault file as a save finds it: its bytes, and its document (the
// sealed payload left out) when it is there to read.
struct OnDisk {
    QByteArray bytes;
    // False only when there is no file at all.
    bool present = true;
    // Null when the file could not be read; an empty object when it is no
    // JSON.
    Json doc;
};

OnDisk read_on_disk(const QString& target)
{
    OnDisk d;
    try {
        d.bytes = fileops::read_file(target);
    } catch (const FileError& e) {
        d.present = e.code() != ENOENT;
    }
    if (d.present) {
        d.doc = Json::object();
        try {
            d.doc = detail::parse_doc(d.bytes, false);
        } catch (const JsonError&) {
        }
    }
    return d;
}

} // namespace

void Vault::save_held()
{
    check_unlocked();
    const QString target = fileops::resolve_links(path_);
    // The file is read, and its document parsed, on a thread of its own
    // while the entries are stamped: the one needs nothing of the other,
    // and no other file work runs meanwhile, so the file operations come
    // in the same order as one after the other.
    std::future<OnDisk> reading;
    try {
        reading = std::async(std::launch::async, [&target] { return read_on_disk(target); });
    } catch (const std::system_error&) {
        // No thread to be had: read after the stamping.
    }
    try {
        _stamp_changes(now_ms());
    } catch (...) {
        if (reading.valid())
            reading.wait();
        throw;
    }
    OnDisk disk = reading.valid() ? reading.get() : read_on_disk(target);
    // Valid JSON that is not an object counts as unreadable: written over.
    if (disk.present && disk.doc.is_object()) {
        const Json& fmt = member(disk.doc, "format");
        if (fmt.is_string() && fmt.get_ref<const std::string&>() == FORMAT && member(disk.doc, "rev") != rev_)
            _merge_from(detail::parse_doc(disk.bytes));
    }
    disk.doc = Json();
    // The backup copies the file as read here (the lock file is held); a
    // file that could not be read is read again there, for its error.
    _write(target, disk.present && !disk.bytes.isNull() ? &disk.bytes : nullptr);
}

void Vault::_write(const QString& p, QByteArray* read_before)
{
    // The new file, and each backup of the old one, keeps the permissions
    // the user gave the vault file; a new vault is for its owner only.
    const unsigned perms = fileops::permissions(p);
    if (fileops::exists(p)) {
        const QString dir = fileops::folder_of(p) + QStringLiteral("/Backups");
        fileops::make_dir(dir);
        QString stem, suffix;
        split_name(name_of(p), stem, suffix);
        const QString backup = stem + QLatin1Char('-') + local_stamp() + suffix;
        const QString backup_path = dir + QLatin1Char('/') + backup;
        // The old file becomes the backup under a second name when it has
        // no other (the rename below replaces only the vault file's name);
        // else, and when it could not be read, its bytes are copied.
        try {
            if (read_before && fileops::link_as_copy(p, backup_path)) {
                // The old version is now a backup, read back only when the
                // user restores it: its pages in memory are let go here, so
                // that the new file (as large) takes their place.
                fileops::let_go_of_cache(backup_path);
            } else {
                const QByteArray old = read_before ? *read_before : fileops::read_file(p);
                fileops::write_file(backup_path, old, perms);
            }
        } catch (const FileError&) {
            // A backup that was not written whole is no backup.
            try {
                fileops::remove_file(backup_path);
            } catch (const FileError&) {
            }
            throw;
        }
        prune_backups(dir, stem, suffix, backup);
    }

    // The old file's bytes are done with: their room takes the sealed
    // payload on the way to its text (the file is larger than the payload
    // it seals, which is written in base64).
    std::span<unsigned char> scratch;
    if (read_before && read_before->isDetached())
        scratch = std::span<unsigned char>(reinterpret_cast<unsigned char*>(read_before->data()), size_t(read_before->size()));
    // The payload's text goes where the text before the last one was.
    std::string sealed = std::move(spare_data_);
    spare_data_ = std::string();
    // The payload, written record by record (the same bytes as the whole
    // object in one piece, without copying every record into it), in
    // buffers that are overwritten before they are freed, also while they
    // grow; they are sealed one after the other as one text.
    std::vector<SecretText> parts;
    std::vector<std::string_view> pieces;
    {
        struct Wiped {
            std::vector<SecretText>& parts;
            ~Wiped()
            {
                for (SecretText& part : parts)
                    wipe_text(part);
            }
        } wiped{parts};
        // Room for every part: a part never moves once written.
        parts.reserve(items_.size() / 1024 + folders_.size() / 1024 + 8);
        parts.emplace_back("{\"items\":[");
        dump_records(parts, items_, payload_size_);
        parts.emplace_back("],\"folders\":[");
        dump_records(parts, folders_, 0);
        parts.emplace_back("],\"settings\":");
        parts.emplace_back();
        dump_json_to(parts.back(), settings_.is_object() ? settings_ : Json::object(), JSON_COMPACT);
        parts.back() += '}';
        size_t total = 0;
        for (const SecretText& part : parts) {
            pieces.emplace_back(part.data(), part.size());
            total += part.size();
        }
        payload_size_ = total;
        detail::enc_utf8_into(sealed, vault_key_, pieces, AAD_DATA, scratch);
    }
    // The text the document held before is kept for its room.
    Json& data = doc_["data"];
    if (data.is_string()) {
        data.get_ref<std::string&>().swap(sealed);
        spare_data_ = std::move(sealed);
    } else {
        data = std::move(sealed);
    }
    doc_["updated"] = u8(_now());
    doc_["rev"] = u8(uuid4().remove(QLatin1Char('-')));

    const QString tmp = p + QStringLiteral(".tmp");
    write_doc(doc_, tmp, perms);
    fileops::replace(tmp, p);
    rev_ = doc_["rev"];
}

} // namespace vk
