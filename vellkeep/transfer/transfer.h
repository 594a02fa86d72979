#pragma once
// Import and export over the shared vault interface, so that a vault file
// and a cloud vault run the very same code:
//
//   parse_import      the text of a picked file -> import entries (no vault)
//   add_imported      import entries -> new entries and folders, one save
//   import_file       both in one call
//   export_morrowick_backup   the own encrypted backup (one JSON line)
//   export_bitwarden_json     the plain export in Bitwarden's layout
//
// An import entry (ImportEntry) is entry data shaped like a vault entry's
// `d`, with an empty `folderId` and, as its last member, `_folder`: the
// name of its folder in the source file ("" for none). It is held packed
// and made into JSON only when it is looked at or committed, so a file of
// many small rows costs about its entries' size, not a JSON tree each.
//
// Every failure meant for the user is a VaultError whose text is the
// sentence to show.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "vellkeep/core/json.h"

namespace vk {

class VaultInterface;

class ImportEntry {
public:
    ImportEntry() = default;
    // Packs `d` (not explicit: a list of entries may be written as JSON).
    ImportEntry(const Json& d);
    // The entry data, made anew at each call; null for an empty entry.
    Json json() const;
    // Whether it holds nothing (made empty, or taken by a commit).
    bool empty() const { return packed_.empty(); }
    // Frees what it holds.
    void clear() { std::string().swap(packed_); }
    bool operator==(const ImportEntry& o) const { return packed_ == o.packed_; }

private:
    std::string packed_;   // CBOR: exact for every value the readers make
};

// The own backup's format tag and the associated data of its envelope.
inline constexpr const char* BACKUP_FORMAT = "v7q2-morrowick-backup-v1";
inline const QString BACKUP_LABEL = QStringLiteral("v7q2-morrowick/bak");
// The iteration count every backup is written with, and the range a
// backup's stored count must lie in before it is used.
inline constexpr int BACKUP_ITERATIONS = 600000;
inline constexpr double BACKUP_MAX_ITERATIONS = 10000000;
// The largest import file that is read.
inline constexpr qint64 IMPORT_MAX_BYTES = 64LL * 1024 * 1024;
// The most entries one import file may give, and the most custom fields
// and web addresses one of its entries may have; a file holding more is
// refused before the entries over the limit are made.
inline constexpr std::size_t IMPORT_MAX_ENTRIES = 500000;
inline constexpr std::size_t IMPORT_MAX_FIELDS = 1000;
inline constexpr std::size_t IMPORT_MAX_URIS = 1000;

// ---- reading ----

// Reads an own backup (opened with `backup_password`), a Bitwarden JSON
// export or a CSV export into import entries, in file order; never empty.
// Needs no vault and touches none; safe on any thread. `text` is as
// read_import_utf8 gives it: UTF-8 with "\n" line ends.
std::vector<ImportEntry> parse_import(const QByteArray& text, const QString& backup_password = QString());
// The same over the text as characters.
std::vector<ImportEntry> parse_import(const QString& text, const QString& backup_password = QString());

// The CSV branch of parse_import on its own (entries still hold their
// folder name in `folderId`; parse_import moves it to `_folder`).
std::vector<Json> read_csv_entries(const QString& text);
// The cells of each row of a CSV text whose line ends are "\n".
std::vector<std::vector<QString>> parse_csv(const QString& text);

// The text of a picked import file: UTF-8, a leading byte-order mark
// removed, every "\r\n" and lone "\r" turned into "\n". VaultError for a
// file above IMPORT_MAX_BYTES or one that is not UTF-8; FileError when it
// cannot be read. The file is held once, as its bytes: what the import
// reads.
QByteArray read_import_utf8(const QString& path);
// The same text as characters.
QString read_import_text(const QString& path);

// ---- committing ----

// Adds every entry as a new entry (new id, folders matched by name without
// regard to case, created when missing) and saves once. Returns (entries
// added, folders created). VaultError "Nothing picked to import." for an
// empty list. When the save fails the vault is left exactly as before.
std::pair<int, int> add_imported(VaultInterface& v, const std::vector<ImportEntry>& items);
// The same, taking the entries instead of copying them (what is left of
// `items` is empty), so a large import is not held twice.
std::pair<int, int> add_imported(VaultInterface& v, std::vector<ImportEntry>&& items);
// parse_import then add_imported.
std::pair<int, int> import_file(VaultInterface& v, const QString& text, const QString& backup_password = QString());

// ---- exporting ----

// The whole text of the own encrypted backup of v's folders and live
// entries under `password` (600000 PBKDF2 iterations: slow).
QString export_morrowick_backup(const VaultInterface& v, const QString& password);
// The two halves of it, so the slow one can leave the GUI thread: the
// compact plaintext (read from v), then the sealed file text.
QByteArray backup_plaintext(const VaultInterface& v);
QString seal_backup(QByteArray plaintext, const QString& password);

// The whole text of the plain export (passwords in the clear).
QString export_bitwarden_json(const VaultInterface& v);

// Writes `text` in text mode to `path` through an owner-only temporary file
// next to it that is forced to disk and then renamed over `path`, so a
// failed write leaves an existing file as it was. FileError on failure.
void write_export_file(const QString& path, const QString& text);

} // namespace vk
