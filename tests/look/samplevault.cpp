/*
 * Fills an in-memory vault by parsing JSON literals into entries one after another, keeping the id
 * each add returns so a test can open a given entry later.
 */
#include "tests/look/samplevault.h"

namespace vk::test {

SampleIds fill_sample(MemVault& v)
{
    SampleIds ids;
    const QString folder = v.add_folder(QStringLiteral("Work"));
    // The folder comes first because its id is spliced into this JSON text; it goes in unescaped,
    // so it must hold no quote or backslash.
    ids.login = v.add(Json::parse(R"({"type":"login","name":"Bank","favorite":true,"folderId":")" + u8(folder) +
                                  R"(","notes":"Branch: Main Street","login":{"username":"alice@example.com",
        "password":"correct-horse-battery","totp":"JBFHX9CSUMMI2IFV","uris":["https://bank.example.com","bank.example"]},
        "fields":[{"name":"PIN","value":"1234","hidden":true},{"name":"Branch","value":"Main","hidden":false}],
        "passwordHistory":[{"password":"old","date":1690000000000}]})"));
    ids.card = v.add(Json::parse(R"({"type":"card","name":"Visa","card":{"holder":"Alice Example","brand":"Visa",
        "number":"4000 1234 5678 9010","expMonth":"07","expYear":"2030","code":"123"}})"));
    // In a raw string the \n stays two characters, which the JSON parser turns into a line break.
    ids.note = v.add(Json::parse(R"({"type":"note","name":"Wi-Fi","notes":"Network: home\nPassword: in the drawer"})"));
    ids.trashed = v.add(Json::parse(R"({"type":"login","name":"Old forum","login":{"username":"old"}})"), true);
    ids.cjk = v.add(Json::parse(R"({"type":"login","name":"銀行口座 東京","login":{"username":"tanaka@example.jp"}})"));
    // The notes start with 607 characters without a space: "sha256:" and 600 times "f".
    ids.long_word = v.add(Json::parse(
        R"({"type":"note","name":"Server key 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","notes":"sha256:)" +
        std::string(600, 'f') + R"( end of key"})"));
    return ids;
}

} // namespace vk::test
