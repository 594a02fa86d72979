#pragma once
// A small vault that shows every kind of row the screens have: a favourite
// login with an authenticator key, websites, custom fields and a password
// history, a card, a secure note, an entry in the trash, a folder, a name
// in a CJK script and a note with a long unbroken word.

#include <QString>

#include "tests/items/memvault.h"

namespace vk::test {

struct SampleIds {
    QString login, card, note, trashed, cjk, long_word;
};

// Fills `v` with the sample entries; returns their ids.
SampleIds fill_sample(MemVault& v);

} // namespace vk::test
