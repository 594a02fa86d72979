// The open vault file: reading the document, unlocking, creating, locking.

#include "vellkeep/core/vault.h"

#include <QDir>
#include <openssl/crypto.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VK_ENVELOPE_AVX2 1
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstring>
#include <future>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "vellkeep/core/base32.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/fastjson.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/parallel.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/secret.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultmemento.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/platform/freemem.h"

namespace vk {

QByteArray detail::open_data(const QByteArray& vault_key, const Json& data)
{
    if (data.is_string())
        return dec_utf8(vault_key, data.get_ref<const std::string&>(), AAD_DATA);
    return dec(vault_key, json_text(data), AAD_DATA);
}

namespace {

const char* const NOT_A_VAULT = "That file isn't a Vellicorde Keystead vault.";

// From this size of a payload's text on, its records are built with
// WideHeapGrowth: about 2,500 entries and up. A vault of 10,000 entries
// (a 4 MB payload) made 3,600 mprotect() calls without it, growing the
// reading threads' heaps a page at a time, and its first unlock took half
// as long again.
constexpr qsizetype WIDE_HEAP_PAYLOAD = 1024 * 1024;

// From this length of a payload's text on, open() decodes it on a thread of
// its own while the key derivation runs.
constexpr size_t EARLY_DECODE = 256 * 1024;

// Overwrites the bytes where they are, also when other copies share them
// (data() would first make a private copy and wipe only that).
// (Text that is not ours to change, such as literals, holds no secret and
// is left alone.)
void cleanse(QByteArray& b)
{
    if (!b.isEmpty() && b.data_ptr().d_ptr())
        OPENSSL_cleanse(const_cast<char*>(b.constData()), size_t(b.size()));
    b.clear();
}

void cleanse(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

void cleanse(QString& s)
{
    if (!s.isEmpty() && s.data_ptr().d_ptr())
        OPENSSL_cleanse(const_cast<QChar*>(s.constData()), size_t(s.size()) * sizeof(QChar));
    s.clear();
}

void cleanse(Json& v) { wipe_json(v); }

// What a vault lets go of when it locks or goes: its records, settings and
// change-tracking maps, overwritten (as cleanse() does) and then freed.
struct Forgotten {
    template <class Map> using MapOf = std::decay_t<Map>;
    RecordList records, folders;
    Json settings;
    Json doc;
    // A payload's text in clear, and a vault file's text.
    QByteArray plain, file_text;
    MapOf<decltype(std::declval<Vault&>()._saved_pw())> saved_pw;
    MapOf<decltype(std::declval<Vault&>()._snap())> snap;
    MapOf<decltype(std::declval<Vault&>()._fsnap())> fsnap;
    std::vector<QString> snap_order, fsnap_order;

    // About how much work the wiping and freeing is.
    size_t weight() const
    {
        const Json& data = member(doc, "data");
        return records.size() + folders.size() + saved_pw.size() + snap.size()
            + size_t(plain.size() + file_text.size()) / 1024
            + (data.is_string() ? data.get_ref<const std::string&>().size() / 1024 : 0);
    }

    ~Forgotten()
    {
        cleanse(plain);
        for (const RecordList* list : {&records, &folders})
            for (const auto& r : *list)
                if (r)
                    cleanse(*r);
        cleanse(settings);
        for (auto& kv : saved_pw)
            cleanse(kv.second);
        for (auto& kv : snap)
            cleanse(kv.second);
    }
};

// Below this weight (records, map members, kibibytes of sealed text), what
// a vault forgets is wiped and freed at once, on the caller's thread.
constexpr size_t FORGET_ON_THE_SPOT = 512;

// Set once the forgetter below has finished at exit: a vault that goes
// after it (one held by a static) forgets on the spot.
std::atomic<bool> forgetter_gone{false};

// Wipes and frees what locked vaults let go of, one after the other, on a
// thread of its own, so that locking a large vault does not hold the GUI
// thread while a hundred thousand records are overwritten and freed.
// Nothing else can reach what it holds. At exit it finishes its queue.
class Forgetter {
public:
    // Takes `what` to wipe and free later; a small one, or one that comes
    // at exit, is wiped and freed here and now.
    static void take(std::unique_ptr<Forgotten> what)
    {
        if (what->weight() >= FORGET_ON_THE_SPOT && !forgetter_gone.load())
            instance().queue(what);
    }

    static void wait()
    {
        if (!forgetter_gone.load())
            instance().wait_idle();
    }

    ~Forgetter()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
            wake_.notify_one();
        }
        if (worker_.joinable())
            worker_.join();
        forgetter_gone.store(true);
    }

private:
    Forgetter() = default;

    static Forgetter& instance()
    {
        static Forgetter f;
        return f;
    }

    // Leaves `what` as it is when no thread can be had.
    void queue(std::unique_ptr<Forgotten>& what)
    {
        std::unique_lock<std::mutex> l(m_);
        if (!worker_.joinable()) {
            try {
                worker_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return; // no thread to be had: wiped by the caller
            }
        }
        queue_.push_back(std::move(what));
        ++pending_;
        wake_.notify_one();
    }

    void wait_idle()
    {
        std::unique_lock<std::mutex> l(m_);
        idle_.wait(l, [this] { return pending_ == 0; });
    }

    void run()
    {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            wake_.wait(l, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            std::unique_ptr<Forgotten> next = std::move(queue_.front());
            queue_.pop_front();
            l.unlock();
            next.reset();
            l.lock();
            --pending_;
            idle_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable wake_, idle_;
    std::deque<std::unique_ptr<Forgotten>> queue_;
    size_t pending_ = 0;
    bool stop_ = false;
    std::thread worker_;
};

// Keeps only object records: every reader of the lists expects objects.
RecordList records_of(Json& payload, const char* key)
{
    RecordList out;
    if (!payload.is_object())
        return out;
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_array())
        return out;
    // Each record moves into a handle of its own, on several cores for a
    // large list; then the handles of the objects are kept, in order.
    auto& list = it->get_ref<Json::array_t&>();
    std::vector<std::shared_ptr<Json>> made(list.size());
    parallel_ranges(list.size(), 4096, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (list[i].is_object())
                made[i] = std::make_shared<Json>(std::move(list[i]));
    });
    out.reserve(made.size());
    for (std::shared_ptr<Json>& r : made)
        if (r)
            out.push_back(std::move(r));
    return out;
}

QString path_text(const QString& path) { return QDir::fromNativeSeparators(path); }

// The characters of an envelope's text: base64, "=" and ".". A table, as
// a payload has millions of them.
struct EnvelopeChars {
    bool ok[256];
    constexpr EnvelopeChars() : ok()
    {
        for (int c = 0; c < 256; ++c)
            ok[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
                || c == '/' || c == '=' || c == '.';
    }
};
constexpr EnvelopeChars ENVELOPE_CHARS;

bool envelope_char(unsigned char c) { return ENVELOPE_CHARS.ok[c]; }

#ifdef VK_ENVELOPE_AVX2
// The bytes of x from lo to hi, as envelope_run() below tells them apart
// sixteen at a time (bytes from 0x80 on compare as negative).
__attribute__((target("avx2"))) inline __m256i within_avx2(__m256i x, char lo, char hi)
{
    return _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(char(lo - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(char(hi + 1)), x));
}

// Which of the 32 bytes of x are envelope characters.
__attribute__((target("avx2"))) inline __m256i envelope_bytes_avx2(__m256i x)
{
    const __m256i ok = _mm256_or_si256(within_avx2(x, '.', '9'),
                                       _mm256_or_si256(within_avx2(x, 'A', 'Z'), within_avx2(x, 'a', 'z')));
    return _mm256_or_si256(ok, _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('+')),
                                               _mm256_cmpeq_epi8(x, _mm256_set1_epi8('='))));
}

// Where the first run of 64 bytes from s[k] on that is not all envelope
// characters starts, or where fewer than 64 are left.
__attribute__((target("avx2"))) qsizetype envelope_blocks_avx2(const char* s, qsizetype k, qsizetype n)
{
    for (; k + 64 <= n; k += 64) {
        const __m256i a = envelope_bytes_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k)));
        const __m256i b = envelope_bytes_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k + 32)));
        if (unsigned(_mm256_movemask_epi8(_mm256_and_si256(a, b))) != 0xFFFFFFFFu)
            break;
    }
    return k;
}
#endif

// The index of the first character from s[k] on that is not an envelope
// character, or n. Sixty-four or sixteen at a time where the processor
// allows: a payload's text runs to megabytes.
qsizetype envelope_run(const char* s, qsizetype k, qsizetype n)
{
#ifdef VK_ENVELOPE_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        k = envelope_blocks_avx2(s, k, n);
#endif
#if defined(__SSE2__)
    const auto within = [](__m128i x, char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(char(lo - 1))), _mm_cmplt_epi8(x, _mm_set1_epi8(char(hi + 1))));
    };
    for (; k + 16 <= n; k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        // ".", "/" and the digits are one range; bytes from 0x80 on compare
        // as negative and fall in none.
        __m128i ok = _mm_or_si128(within(x, '.', '9'), _mm_or_si128(within(x, 'A', 'Z'), within(x, 'a', 'z')));
        ok = _mm_or_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('+')), _mm_cmpeq_epi8(x, _mm_set1_epi8('='))));
        const unsigned bad = ~unsigned(_mm_movemask_epi8(ok)) & 0xFFFFu;
        if (bad)
            return k + qsizetype(__builtin_ctz(bad));
    }
#endif
    while (k < n && envelope_char(static_cast<unsigned char>(s[k])))
        ++k;
    return k;
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// How a walk over the keys of a document's top level goes on after a key.
enum class KeyStep { Next, Stop, Fail };

// Walks the JSON text s[0, n), which must start (after white space) with an
// object, and calls on_key(start, end, escaped, i) for each key of that
// object: `start` is the index after the key's opening quotation mark, `end`
// that of its closing one, `escaped` whether the key holds an escape, and
// `i` where the walk goes on (after the key; on_key may move it past a
// value it has read). Returns Stop when on_key stopped the walk; Fail when
// on_key failed it, the text is no object or a string does not end; Next
// when the text ran out.
template <class OnKey> KeyStep walk_top_keys(const char* s, qsizetype n, OnKey&& on_key)
{
    qsizetype i = 0;
    while (i < n && json_space(s[i]))
        ++i;
    if (i >= n || s[i] != '{')
        return KeyStep::Fail;
    int depth = 0;
    bool key_next = false; // at the top level, after "{" or ","
    while (i < n) {
        const char c = s[i];
        if (c == '"') {
            const bool is_key = depth == 1 && key_next;
            const qsizetype start = ++i;
            bool escaped = false;
            while (i < n && s[i] != '"') {
                if (s[i] == '\\') {
                    escaped = true;
                    ++i;
                }
                ++i;
            }
            if (i >= n)
                return KeyStep::Fail;
            const qsizetype end = i++;
            if (is_key) {
                key_next = false;
                const KeyStep step = on_key(start, end, escaped, i);
                if (step != KeyStep::Next)
                    return step;
            }
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            key_next = depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',') {
            key_next = depth == 1;
        }
        ++i;
    }
    return KeyStep::Next;
}

// Whether the key between s[start] and s[end] is "data".
bool data_key(const char* s, qsizetype start, qsizetype end)
{
    return end - start == 4 && std::memcmp(s + start, "data", 4) == 0;
}

// Where the text of the document's sealed `data` lies: the one top-level
// member "data" whose value is a string of envelope characters only (so its
// JSON text is its value, byte for byte). False when there is no such single
// member, or when the text is anything out of the ordinary (a key with an
// escape at the top level, an unfinished string): the caller then parses the
// whole text as it is.
bool find_data_text(const QByteArray& bytes, qsizetype& from, qsizetype& to)
{
    const char* s = bytes.constData();
    const qsizetype n = bytes.size();
    int found = 0;
    const KeyStep end = walk_top_keys(s, n, [&](qsizetype start, qsizetype key_end, bool escaped, qsizetype& i) {
        if (escaped)
            return KeyStep::Fail;
        if (!data_key(s, start, key_end))
            return KeyStep::Next;
        qsizetype j = i;
        while (j < n && json_space(s[j]))
            ++j;
        if (j >= n || s[j] != ':')
            return KeyStep::Fail;
        ++j;
        while (j < n && json_space(s[j]))
            ++j;
        if (j < n && s[j] == '"') {
            const qsizetype k = envelope_run(s, j + 1, n);
            if (k >= n || s[k] != '"')
                return KeyStep::Fail;
            from = j + 1;
            to = k;
            i = k + 1;
        }
        ++found;
        return KeyStep::Next;
    });
    return end == KeyStep::Next && found == 1 && to > from;
}

// Skips the JSON string that starts at s[i] (a quotation mark); returns the
// index after its closing mark, or n when it does not end.
qsizetype skip_string(const char* s, qsizetype i, qsizetype n)
{
    for (++i; i < n; ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return n;
}

// The end of the object or array that starts at s[i], or -1 when it does
// not end.
qsizetype skip_value(const char* s, qsizetype i, qsizetype n)
{
    int depth = 0;
    while (i < n) {
        const char c = s[i];
        if (c == '"') {
            i = skip_string(s, i, n);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return i + 1;
        }
        ++i;
    }
    return -1;
}

constexpr char ITEMS_HEAD[] = "{\"items\":[";

} // namespace

// The payload as this program writes it: {"items":[...],"folders":...,
// "settings":...} in one line. Its entries are read in parallel, each
// through the one reader with the depth it has in the whole text; what
// follows them is read as one object. Anything else, and any text that
// does not read, goes through the reader whole, so that value and errors
// are exactly those of reading the whole text.
Json detail::parse_payload(const QByteArray& plain, std::span<char> room)
{
    if (plain.size() >= 64 * 1024)
        if (std::optional<Json> fast = parse_json_fast(plain, room))
            return std::move(*fast);
    const char* s = plain.constData();
    const qsizetype n = plain.size();
    const qsizetype head = qsizetype(sizeof ITEMS_HEAD) - 1;
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    qsizetype i = head;
    bool shaped = n > head && std::memcmp(s, ITEMS_HEAD, size_t(head)) == 0;
    if (shaped && i < n && s[i] != ']') {
        for (;;) {
            if (i >= n || s[i] != '{') {
                shaped = false;
                break;
            }
            const qsizetype end = skip_value(s, i, n);
            if (end < 0) {
                shaped = false;
                break;
            }
            spans.emplace_back(i, end);
            i = end;
            if (i < n && s[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
    }
    // After the entries: "]," and the rest of the object, read as "{...}".
    shaped = shaped && i + 1 < n && s[i] == ']' && s[i + 1] == ',' && spans.size() > 64;
    if (!shaped)
        return parse_json(plain);
    try {
        std::vector<Json> items(spans.size());
        Json rest;
        parallel_ranges(spans.size() + 1, 512, [&](size_t from, size_t to) {
            for (size_t k = from; k < to; ++k) {
                if (k == spans.size()) {
                    // "{" + what follows the entries' "],", at the payload's own depth.
                    std::string tail = "{";
                    tail.append(s + i + 2, size_t(n - i - 2));
                    try {
                        rest = detail::parse_json_part(tail.data(), tail.data() + tail.size(), JSON_MAX_DEPTH);
                    } catch (...) {
                        OPENSSL_cleanse(tail.data(), tail.size());
                        throw;
                    }
                    OPENSSL_cleanse(tail.data(), tail.size());
                } else {
                    items[k] = detail::parse_json_part(s + spans[k].first, s + spans[k].second, JSON_MAX_DEPTH - 2);
                }
            }
        });
        // A second "items" after the entries would replace them when the
        // whole text is read: leave that to the reader.
        if (!rest.is_object() || rest.contains("items"))
            return parse_json(plain);
        Json payload = Json::object();
        Json& list = payload["items"] = Json::array();
        auto& elements = list.get_ref<Json::array_t&>();
        elements.reserve(items.size());
        for (Json& r : items)
            elements.push_back(std::move(r));
        for (auto& kv : members_of(rest))
            members_of(payload).emplace_back(kv.first, std::move(kv.second));
        return payload;
    } catch (const JsonError&) {
        return parse_json(plain);
    }
}

namespace {

// From this size on, a vault file is read on several threads at once, and
// open() starts the key derivation as soon as the file's head is read.
constexpr qsizetype READ_IN_PARALLEL = 4 * 1024 * 1024;
// How much of a large file's start is read first, for its key derivation
// record (which this program writes before the sealed payload).
constexpr qsizetype HEAD_BYTES = 64 * 1024;
// Each thread reads at least this much of a large file.
constexpr size_t READ_PIECE = 4 * 1024 * 1024;

[[noreturn]] void read_failed(int code, const QString& p)
{
    throw FileError(code, std::string(std::strerror(code)) + ": " + p.toStdString());
}

// Reads `len` bytes of the file from `at` into `into`; false when the file
// ends before.
bool read_span(int fd, const QString& p, char* into, size_t at, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::pread(fd, into, len, off_t(at));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            read_failed(errno, p);
        }
        if (n == 0)
            return false;
        into += n;
        at += size_t(n);
        len -= size_t(n);
    }
    return true;
}

} // namespace

namespace detail {

// The vault file's bytes with the errors of fileops::read_file() (the
// same operation for the fault hook). A large file is read straight into
// its buffer on several threads, and `on_head` (when given) gets its first
// HEAD_BYTES before the rest is read; should the file turn out shorter or
// longer than it was when opened, it is read again from its start, one
// piece after the other as read_file() does.
QByteArray read_vault_file(const QString& p, const std::function<void(const char*, qsizetype)>& on_head)
{
    const int fd = fileops::open_for_reading(p);
    QByteArray out;
    try {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            read_failed(errno, p);
        const qsizetype size = qsizetype(st.st_size);
        bool whole = false;
        if (size >= READ_IN_PARALLEL && size <= (qsizetype(1) << 30)) {
            out.resize(size);
            char* into = out.data();
            prefer_huge_pages(into, size_t(size));
            if (read_span(fd, p, into, 0, size_t(HEAD_BYTES))) {
                if (on_head)
                    on_head(into, HEAD_BYTES);
                const size_t rest = size_t(size - HEAD_BYTES);
                const size_t parts = std::max<size_t>(1, rest / READ_PIECE);
                std::vector<char> complete(parts, 0);
                parallel_ranges(parts, 1, [&](size_t first, size_t last) {
                    for (size_t k = first; k < last; ++k) {
                        const size_t from = size_t(HEAD_BYTES) + rest * k / parts;
                        const size_t to = size_t(HEAD_BYTES) + rest * (k + 1) / parts;
                        complete[k] = read_span(fd, p, into + from, from, to - from);
                    }
                });
                // And nothing after the size it had.
                char more[1];
                whole = std::all_of(complete.begin(), complete.end(), [](char c) { return c != 0; })
                    && !read_span(fd, p, more, size_t(size), 1);
            }
            if (!whole) {
                OPENSSL_cleanse(out.data(), size_t(out.size()));
                out = QByteArray();
                if (::lseek(fd, 0, SEEK_SET) != 0)
                    read_failed(errno, p);
            }
        }
        if (!whole) {
            if (size > 0 && size <= (qsizetype(1) << 30))
                out.reserve(size);
            fileops::read_rest(fd, p, out);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return out;
}

// Where the top-level key "data" starts (its opening quotation mark) in
// the first n bytes of a document, or -1 when they do not reach it in a
// plain way (a key written with an escape, text cut short).
qsizetype data_key_at(const char* s, qsizetype n)
{
    qsizetype at = -1;
    walk_top_keys(s, n, [&](qsizetype start, qsizetype end, bool escaped, qsizetype&) {
        if (escaped || !data_key(s, start, end))
            return KeyStep::Next;
        at = start - 1;
        return KeyStep::Stop;
    });
    return at;
}

} // namespace detail

namespace {

using detail::data_key_at;
using detail::read_vault_file;

// Whether two values are the same JSON down to the kind of each number
// (operator== takes 3 and 3.0 for equal; the key derivation does not).
bool same_json(const Json& a, const Json& b)
{
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
        const auto& x = members_of(a);
        const auto& y = members_of(b);
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i].first != y[i].first || !same_json(x[i].second, y[i].second))
                return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i]))
                return false;
        return true;
    }
    if (a.is_number_float())
        return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    return a == b;
}

// The master key derived on a thread of its own from the `salt` and `kdf`
// of a large file's head (the members before its sealed payload) while the
// rest of the file is read and decoded. It is taken only when the whole
// document has the same two members (a member repeated after the payload
// replaces the head's); otherwise it is overwritten and derived again. A
// key not taken is overwritten once its thread has ended.
class EarlyMaster {
public:
    EarlyMaster() = default;
    EarlyMaster(const EarlyMaster&) = delete;
    EarlyMaster& operator=(const EarlyMaster&) = delete;
    ~EarlyMaster() { drop(); }

    // Starts the derivation when the head reads as a vault document's
    // members up to "data".
    void start_from_head(const QString& password, const char* s, qsizetype n)
    {
        const qsizetype at = data_key_at(s, n);
        if (at < 0)
            return;
        QByteArray text(s, at);
        text += "\"data\":\"\"}";
        try {
            const Json head = parse_json(text);
            const Json& fmt = member(head, "format");
            if (!fmt.is_string() || fmt.get_ref<const std::string&>() != FORMAT)
                return;
            salt_ = member(head, "salt");
            kdf_ = member(head, "kdf");
        } catch (const JsonError&) {
            return;
        }
        try {
            key_ = std::async(std::launch::async,
                              [password, salt = json_text(salt_), kdf = kdf_.is_null() ? Json::object() : kdf_] {
                                  return master_bits(password, salt, kdf);
                              });
        } catch (const std::system_error&) {
            // No thread to be had: derived where the document is known.
        }
    }

    // The key for the document's `salt` and `kdf` when it was started with
    // the same; what the derivation threw is thrown here.
    std::optional<QByteArray> take(const Json& salt, const Json& kdf)
    {
        if (!key_.valid())
            return std::nullopt;
        if (!same_json(salt, salt_) || !same_json(kdf, kdf_)) {
            drop();
            return std::nullopt;
        }
        return key_.get();
    }

private:
    void drop()
    {
        if (!key_.valid())
            return;
        try {
            QByteArray k = key_.get();
            cleanse(k);
        } catch (...) {
            // Not taken: its error is nobody's.
        }
    }

    std::future<QByteArray> key_;
    Json salt_, kdf_;
};

// The document parsed, with the sealed payload's text left out: `data` is
// an empty text and [from, to) its place in `bytes`, for the caller to put
// back. When the text does not cut that way, the whole text is parsed and
// from == to.
Json parse_doc_cut(const QByteArray& bytes, qsizetype& from, qsizetype& to)
{
    from = to = 0;
    qsizetype a = 0, b = 0;
    if (find_data_text(bytes, a, b)) {
        QByteArray shortened;
        shortened.reserve(bytes.size() - (b - a));
        shortened.append(bytes.constData(), a);
        shortened.append(bytes.constData() + b, bytes.size() - b);
        try {
            Json doc = parse_json(shortened);
            if (doc.is_object()) {
                const auto it = doc.find("data");
                if (it != doc.end() && it->is_string() && it->get_ref<const std::string&>().empty()) {
                    from = a;
                    to = b;
                    return doc;
                }
            }
        } catch (const JsonError&) {
        }
    }
    return parse_json(bytes);
}

// The vault file's bytes and its document as read_doc() reads them, with
// read_doc()'s errors; a sealed payload cut out as parse_doc_cut() does.
struct DocRead {
    QByteArray bytes;
    Json doc;
    qsizetype from = 0, to = 0;
};

void read_doc_cut(const QString& p, DocRead& out,
                  const std::function<void(const char*, qsizetype)>& on_head = nullptr)
{
    try {
        out.bytes = read_vault_file(p, on_head);
    } catch (const FileError& e) {
        if (e.code() == ENOENT)
            throw VaultError("Vault file not found: " + p.toStdString());
        throw VaultError(std::string("Can't read the vault file: ") + e.what());
    }
    try {
        out.doc = parse_doc_cut(out.bytes, out.from, out.to);
    } catch (const JsonError& e) {
        throw VaultError(std::string("Can't read the vault file: ") + e.what());
    }
    // Valid JSON that is not an object is no vault either.
    if (!out.doc.is_object())
        throw VaultError(NOT_A_VAULT);
    const Json& fmt = member(out.doc, "format");
    if (!fmt.is_string() || fmt.get_ref<const std::string&>() != FORMAT)
        throw VaultError(NOT_A_VAULT);
}

// Puts the text that parse_doc_cut() left out back into the document.
void put_back(Json& doc, const QByteArray& bytes, qsizetype from, qsizetype to)
{
    if (to > from) {
        std::string& data = doc.find("data")->get_ref<std::string&>();
        data.reserve(size_t(to - from));
        prefer_huge_pages(data.data(), data.capacity());
        data.assign(bytes.constData() + from, size_t(to - from));
    }
}

void put_data_back(DocRead& r) { put_back(r.doc, r.bytes, r.from, r.to); }

} // namespace

// Parses the document. The sealed payload is most of a vault file; it is
// cut out before the JSON reader runs and put back as the member's value,
// so that the reader does not go through megabytes of base64 character by
// character. The result is the same as parsing the whole text; whenever the
// short text does not parse, the whole text is parsed for the exact error.
Json detail::parse_doc(const QByteArray& bytes, bool with_data)
{
    qsizetype from = 0, to = 0;
    Json doc = parse_doc_cut(bytes, from, to);
    if (with_data)
        put_back(doc, bytes, from, to);
    return doc;
}

QString _now() { return iso_now(); }

Json new_item(const QString& kind, const QString& folder_id)
{
    Json d = Json::object();
    // Room for every member below and one more (an import entry's folder),
    // so the members are not moved again and again as they are added.
    d.get_ref<Json::object_t&>().reserve(9);
    d["type"] = u8(kind);
    d["name"] = "";
    d["folderId"] = u8(folder_id);
    d["favorite"] = false;
    d["notes"] = "";
    d["fields"] = Json::array();
    d["created"] = now_ms();
    if (kind == QLatin1String("login"))
        d["login"] = Json{{"username", ""}, {"password", ""}, {"totp", ""}, {"uris", Json::array()}};
    else if (kind == QLatin1String("card"))
        d["card"] = Json{{"holder", ""}, {"brand", ""}, {"number", ""}, {"expMonth", ""}, {"expYear", ""}, {"code", ""}};
    return d;
}

Vault::Vault(QString path, Json doc, QByteArray vault_key, QByteArray master)
    : VaultStorage(std::move(path), std::move(doc)), vault_key_(std::move(vault_key)), master_(std::move(master))
{
    if (!master_.isEmpty()) {
        master_salt_ = member(doc_, "salt");
        master_kdf_ = member(doc_, "kdf");
    }
}

Json Vault::read_doc(const QString& path)
{
    DocRead r;
    read_doc_cut(path_text(path), r);
    put_data_back(r);
    return std::move(r.doc);
}

std::shared_ptr<Vault> Vault::open(const QString& path, const QString& password,
                                   const YubiKeyResponse& yubikey_response)
{
    EarlyMaster early_master;
    DocRead r;
    read_doc_cut(path_text(path), r,
                 [&](const char* head, qsizetype n) { early_master.start_from_head(password, head, n); });
    Json& doc = r.doc;
    const Json& kdf = member(doc, "kdf");
    // While the key derivation runs, a large payload's text is put back
    // into the document and, beside that, decoded from the file's bytes to
    // its sealed bytes; until then only the other members are read here.
    // What the decoding throws is thrown where the payload is opened, as
    // before.
    const Json& data = member(doc, "data");
    std::future<detail::EnvelopeBytes> early;
    std::future<void> restored;
    if (r.to - r.from >= qsizetype(EARLY_DECODE)) {
        try {
            early = std::async(std::launch::async, [&r] {
                return detail::envelope_bytes_utf8(
                    std::string_view(r.bytes.constData() + r.from, size_t(r.to - r.from)));
            });
            restored = std::async(std::launch::async, [&r] { put_data_back(r); });
        } catch (const std::system_error&) {
            // No thread to be had: put back (and decoded) here.
        }
    }
    if (!restored.valid())
        put_data_back(r);
    if (!early.valid() && data.is_string() && data.get_ref<const std::string&>().size() >= EARLY_DECODE) {
        try {
            early = std::async(std::launch::async,
                               [&text = data.get_ref<const std::string&>()] { return detail::envelope_bytes_utf8(text); });
        } catch (const std::system_error&) {
            // No thread to be had: decoded where it is opened.
        }
    }
    std::optional<QByteArray> early_key = early_master.take(member(doc, "salt"), kdf);
    QByteArray master = early_key ? std::move(*early_key)
                                  : master_bits(password, json_text(member(doc, "salt")), kdf.is_null() ? Json::object() : kdf);
    const Json& keys = member(doc, "keys");
    QByteArray vault_key;
    try {
        if (!is_set(member(doc, "requireYubiKey")) && is_set(member(keys, "password"))) {
            QByteArray wrap = split(master).second;
            try {
                vault_key = dec(wrap, json_text(member(keys, "password")), AAD_VAULT_KEY);
            } catch (...) {
                cleanse(wrap);
                throw;
            }
            cleanse(wrap);
        } else {
            const Json& enrolled = member(keys, "yubikeys");
            if (!is_set(enrolled) || !enrolled.is_array())
                throw VaultError("This vault needs a YubiKey but none is registered. Use your recovery key.");
            if (!yubikey_response)
                throw VaultError("This vault needs your YubiKey.");
            bool answered = false;
            bool opened = false;
            for (const Json& slot : enrolled) {
                std::optional<QByteArray> response = yubikey_response(slot);
                if (!response)
                    continue;
                answered = true;
                QByteArray wrap = yk_wrap_key(master, *response);
                cleanse(*response);
                try {
                    vault_key = dec(wrap, json_text(member(slot, "blob")), AAD_VAULT_KEY);
                    opened = true;
                } catch (const WrongPassword&) {
                    // This slot's key answered but does not open it: try the next.
                } catch (...) {
                    cleanse(wrap);
                    throw;
                }
                cleanse(wrap);
                if (opened)
                    break;
            }
            if (!opened) {
                if (answered)
                    throw WrongPassword();
                throw VaultError("None of this vault's YubiKeys answered. Plug one in and touch it.");
            }
        }
    } catch (...) {
        cleanse(master);
        throw;
    }
    QByteArray plain;
    // (`data` is read here only once it is back in the document.)
    bool has_data = early.valid();
    try {
        if (early.valid())
            plain = detail::open_envelope(vault_key, early.get(), AAD_DATA);
        else if ((has_data = is_set(data)))
            plain = detail::open_data(vault_key, data);
        // The payload's text is back in the document before the vault takes it.
        if (restored.valid())
            restored.get();
    } catch (...) {
        cleanse(vault_key);
        cleanse(master);
        throw;
    }
    std::shared_ptr<Vault> v(new Vault(path_text(path), std::move(doc), std::move(vault_key), std::move(master)));
    // The file's text has been decoded and put back by now: its memory,
    // already in use by this process, takes the reading's copies of the
    // payload instead of fresh memory.
    v->load_payload(has_data ? &plain : nullptr, std::span<char>(r.bytes.data(), size_t(r.bytes.size())));
    auto gone = std::make_unique<Forgotten>();
    gone->file_text = std::move(r.bytes);
    Forgetter::take(std::move(gone));
    return v;
}

std::shared_ptr<Vault> Vault::open_with_recovery(const QString& path, const QString& recovery_text)
{
    Json doc = read_doc(path);
    const Json& keys = member(doc, "keys");
    if (!is_set(member(keys, "recovery")))
        throw VaultError("This vault has no recovery key.");
    QByteArray secret = recovery_text_to_secret(recovery_text);
    QByteArray wrap = split(secret, QStringLiteral("recovery/")).second;
    cleanse(secret);
    QByteArray vault_key;
    try {
        vault_key = dec(wrap, json_text(member(keys, "recovery")), AAD_VAULT_KEY);
    } catch (...) {
        cleanse(wrap);
        throw;
    }
    cleanse(wrap);
    std::shared_ptr<Vault> v(new Vault(path_text(path), std::move(doc), std::move(vault_key), QByteArray()));
    v->_load_data();
    return v;
}

void Vault::_load_data()
{
    if (!is_set(member(doc_, "data"))) {
        load_payload(nullptr);
        return;
    }
    QByteArray plain = detail::open_data(vault_key_, member(doc_, "data"));
    load_payload(&plain);
}

void Vault::load_payload(QByteArray* plain, std::span<char> room)
{
    const ChangeNote note(*this);
    Json payload = Json::object();
    std::optional<WideHeapGrowth> wide;
    if (plain && plain->size() >= WIDE_HEAP_PAYLOAD)
        wide.emplace();
    if (plain) {
        try {
            payload = detail::parse_payload(*plain, room);
        } catch (const JsonError&) {
            // Opened under the key but not readable: nothing a user can mend.
            cleanse(*plain);
            throw VaultError("Damaged data");
        } catch (...) {
            cleanse(*plain);
            throw;
        }
        // The text in clear is overwritten and freed with what locks let go of.
        auto gone = std::make_unique<Forgotten>();
        gone->plain = std::move(*plain);
        *plain = QByteArray();
        Forgetter::take(std::move(gone));
        if (!payload.is_object())
            throw VaultError("Damaged data");
    }
    items_ = records_of(payload, "items");
    folders_ = records_of(payload, "folders");
    Json& s = payload["settings"];
    settings_ = s.is_object() ? std::move(s) : Json::object();
    cleanse(payload);
    rev_ = member(doc_, "rev");
    index_after_load();
}

void Vault::rebuild_saved_pw()
{
    settle();
    saved_pw_.clear();
    for (const auto& r : items_)
        saved_pw_[json_text(member(*r, "id"))] = json_text(member(member(member(*r, "d"), "login"), "password"));
}

std::pair<std::shared_ptr<Vault>, QString> Vault::create(const QString& path, const QString& password)
{
    return create(path, password, kdf_default());
}

std::pair<std::shared_ptr<Vault>, QString> Vault::create(const QString& path, const QString& password,
                                                         const Json& kdf)
{
    const QString salt = b64(random_bytes(16));
    QByteArray master = master_bits(password, salt, kdf);
    QByteArray wrap = split(master).second;
    QByteArray vault_key = random_bytes(32);
    auto [secret, text] = new_recovery_secret();
    QByteArray rwrap = split(secret, QStringLiteral("recovery/")).second;
    cleanse(secret);

    Json doc = Json::object();
    doc["format"] = FORMAT;
    doc["app"] = "Vellicorde Tessary";
    doc["created"] = u8(_now());
    doc["kdf"] = kdf;
    doc["salt"] = u8(salt);
    doc["requireYubiKey"] = false;
    Json keys = Json::object();
    keys["password"] = u8(enc(wrap, vault_key, AAD_VAULT_KEY));
    keys["recovery"] = u8(enc(rwrap, vault_key, AAD_VAULT_KEY));
    keys["yubikeys"] = Json::array();
    doc["keys"] = std::move(keys);
    cleanse(wrap);
    cleanse(rwrap);

    std::shared_ptr<Vault> v(new Vault(path_text(path), std::move(doc), std::move(vault_key), std::move(master)));
    v->save();
    return {v, text};
}

std::vector<ItemRecord> Vault::live() const
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return live_of(items_);
}

ItemRecord Vault::get(const QString& item_id) const
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return get_of(items_, item_id);
}

void detail::finish_forgetting() { Forgetter::wait(); }

Vault::~Vault()
{
    wipe();
    // The document (mostly the sealed payload's text) is freed with the rest.
    auto gone = std::make_unique<Forgotten>();
    gone->doc = std::move(doc_);
    Forgetter::take(std::move(gone));
}

void Vault::wipe()
{
    const ChangeNote note(*this);
    try {
        settle();
    } catch (...) {
        // Whatever the filling left is wiped below all the same.
    }
    cleanse(vault_key_);
    cleanse(master_);
    // A record that another handle still shows is wiped now, while its
    // holder waits for this call, and left to that holder; the others are
    // reachable only from here on and are wiped and freed later. The lists
    // are looked through on several cores when they are large.
    auto gone = std::make_unique<Forgotten>();
    gone->records = std::move(items_);
    gone->folders = std::move(folders_);
    items_ = RecordList();
    folders_ = RecordList();
    for (RecordList* list : {&gone->records, &gone->folders})
        parallel_ranges(list->size(), 16384, [list](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i) {
                auto& r = (*list)[i];
                if (r && r.use_count() > 1) {
                    cleanse(*r);
                    r.reset();
                }
            }
        });
    gone->settings = std::move(settings_);
    settings_ = Json::object();
    gone->saved_pw = std::move(saved_pw_);
    saved_pw_.clear();
    gone->snap = std::move(snap_);
    snap_.clear();
    gone->fsnap = std::move(fsnap_);
    fsnap_.clear();
    gone->snap_order = std::move(snap_order_);
    snap_order_.clear();
    gone->fsnap_order = std::move(fsnap_order_);
    fsnap_order_.clear();
    stamped_.clear();
    spare_data_ = std::string();
    master_salt_ = Json();
    master_kdf_ = Json();
    Forgetter::take(std::move(gone));
}

void Vault::lock()
{
    lock_asked_.store(true);
    std::lock_guard<std::recursive_mutex> g(mutex_);
    wipe();
}

} // namespace vk
