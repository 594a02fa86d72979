/*
 * Cuts the host out of an address and gives it in lower case. _host first makes sure there is a
 * scheme; authority() then drops the scheme and everything from the path on, and refuses text with
 * malformed brackets or with characters that normalise into delimiters. _host takes the user info
 * and the port off what is left. authority() tells refused text (no value) from text without an
 * authority (empty), but both end as the empty host. No state is kept between calls.
 */
#include "vellkeep/transfer/host.h"

#include <optional>

#include "vellkeep/core/text.h"

namespace vk {

namespace {

bool is_ascii_letter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_ascii_digit(QChar c) { return c >= u'0' && c <= u'9'; }
bool is_hex_digit(QChar c) { return is_ascii_digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

bool is_scheme_char(QChar c)
{
    return is_ascii_letter(c) || is_ascii_digit(c) || c == u'+' || c == u'-' || c == u'.';
}

bool is_ascii(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() > 0x7f)
            return false;
    return true;
}

// Dotted IPv4 text: four decimal parts 0..255, no leading zeros.
bool is_ipv4(const QString& s)
{
    const QStringList parts = s.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        // At most three digits, so toInt() below can't overflow. split() keeps empty parts, which
        // is how "1..2.3" fails here.
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (QChar c : p)
            if (!is_ascii_digit(c))
                return false;
        if (p.size() > 1 && p[0] == u'0')
            return false;
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

bool is_hextet(const QString& s)
{
    if (s.isEmpty() || s.size() > 4)
        return false;
    for (QChar c : s)
        if (!is_hex_digit(c))
            return false;
    return true;
}

// An IPv6 address in text form, optionally with a "%zone".
bool is_ipv6(const QString& text)
{
    QString addr = text;
    const qsizetype pct = text.indexOf(u'%');
    if (pct >= 0) {
        const QString zone = text.mid(pct + 1);
        if (zone.isEmpty() || zone.contains(u'%'))
            return false;
        addr = text.left(pct);
    }
    QStringList parts = addr.split(u':');
    if (parts.size() < 3)
        return false;
    if (parts.last().contains(u'.')) {
        if (!is_ipv4(parts.last()))
            return false;
        parts.removeLast();
        parts << QStringLiteral("0") << QStringLiteral("0");   // the IPv4 tail is two hextets
    }
    // Nine parts are valid only with "::" at an end: "1:2:3:4:5:6:7::" splits into seven hextets
    // and two empty parts.
    if (parts.size() > 9)
        return false;
    qsizetype skip = -1;
    for (qsizetype i = 1; i + 1 < parts.size(); ++i) {
        if (parts[i].isEmpty()) {
            if (skip >= 0)
                return false;   // at most one "::"
            skip = i;
        }
    }
    qsizetype hi = 0, lo = 0;
    // `hi` and `lo` count the hextets before and after the gap. In "2001:db8::1" the gap is part
    // 2, so hi is 2 and lo is 1. In "::1" the empty first part is counted too, until --hi brings
    // it to 0; ":1::2" leaves 1 there and is refused.
    if (skip >= 0) {
        hi = skip;
        lo = parts.size() - skip - 1;
        if (parts.first().isEmpty() && --hi != 0)
            return false;   // a leading ":" only as part of "::"
        if (parts.last().isEmpty() && --lo != 0)
            return false;
        // The gap has to stand for at least one hextet, so at most seven may be written out.
        if (8 - (hi + lo) < 1)
            return false;
    } else {
        if (parts.size() != 8)
            return false;
        hi = 8;
        lo = 0;
    }
    for (qsizetype i = 0; i < hi; ++i)
        if (!is_hextet(parts[i]))
            return false;
    for (qsizetype i = parts.size() - lo; i < parts.size(); ++i)
        if (!is_hextet(parts[i]))
            return false;
    return true;
}

// The future form of an IP literal: "v", hex digits, ".", one or more characters.
bool is_ipvfuture(const QString& s)
{
    if (s.size() < 4 || s[0] != u'v')
        return false;
    qsizetype i = 1;
    while (i < s.size() && is_hex_digit(s[i]))
        ++i;
    return i > 1 && i < s.size() && s[i] == u'.' && i + 1 < s.size();
}

// The authority of `url`, or nothing when the text cannot be split.
// An address without an authority gives an empty authority.
std::optional<QString> authority(QString url)
{
    qsizetype start = 0;
    while (start < url.size() && url[start].unicode() <= 0x20)
        ++start;
    url = url.mid(start);
    url.remove(u'\t');
    url.remove(u'\r');
    url.remove(u'\n');

    const qsizetype colon = url.indexOf(u':');
    if (colon > 0 && is_ascii_letter(url[0])) {
        bool scheme = true;
        for (qsizetype i = 0; i < colon && scheme; ++i)
            scheme = is_scheme_char(url[i]);
        if (scheme)
            url = url.mid(colon + 1);
    }
    if (!url.startsWith(QStringLiteral("//")))
        return QString();

    // The earliest of the three marks ends the authority; the search starts at 2 to pass the
    // leading "//". In "//a.com?x=/y" the "?" at 7 wins, leaving "a.com".
    qsizetype end = url.size();
    for (QChar d : {u'/', u'?', u'#'}) {
        const qsizetype at = url.indexOf(d, 2);
        if (at >= 0 && at < end)
            end = at;
    }
    const QString netloc = url.mid(2, end - 2);

    const bool open = netloc.contains(u'['), close = netloc.contains(u']');
    if (open != close)
        return std::nullopt;
    if (open) {
        const qsizetype a = netloc.indexOf(u'[');
        const qsizetype b = netloc.indexOf(u']', a + 1);
        const QString bracketed = b < 0 ? netloc.mid(a + 1) : netloc.mid(a + 1, b - a - 1);
        if (bracketed.startsWith(u'v') ? !is_ipvfuture(bracketed) : !is_ipv6(bracketed))
            return std::nullopt;
    }

    // A non-ASCII authority must not gain delimiters through normalisation
    // (a full-width solidus would otherwise move the host elsewhere).
    if (!is_ascii(netloc)) {
        // Delimiters already there are allowed, such as the colon before a port, so they are taken
        // out first; one found after folding can then only come from another character.
        QString n = netloc;
        for (QChar d : {u'@', u':', u'#', u'?'})
            n.remove(d);
        const QString folded = nfkc(n);
        if (folded != n)
            for (QChar d : {u'/', u'?', u'#', u'@', u':'})
                if (folded.contains(d))
                    return std::nullopt;
    }
    return netloc;
}

} // namespace

QString _host(const QString& u)
{
    // Without the added scheme, "example.com:8080" would lose "example.com" as if that were the
    // scheme, since dots are scheme characters.
    const QString url = u.contains(QStringLiteral("://")) ? u : QStringLiteral("https://") + u;
    const std::optional<QString> netloc = authority(url);
    if (!netloc || netloc->isEmpty())
        return QString();

    const QString hostinfo = netloc->mid(netloc->lastIndexOf(u'@') + 1);
    QString host;
    // Brackets are looked for before the colon, as an IPv6 literal has colons of its own:
    // "[::1]:443" gives "::1" and "c.org:443" gives "c.org".
    const qsizetype open = hostinfo.indexOf(u'[');
    if (open >= 0) {
        const QString rest = hostinfo.mid(open + 1);
        const qsizetype close = rest.indexOf(u']');
        host = close < 0 ? rest : rest.left(close);
    } else {
        const qsizetype colon = hostinfo.indexOf(u':');
        host = colon < 0 ? hostinfo : hostinfo.left(colon);
    }
    if (host.isEmpty())
        return QString();
    const qsizetype pct = host.indexOf(u'%');
    if (pct >= 0)
        return lower(host.left(pct)) + host.mid(pct);
    return lower(host);
}

} // namespace vk
