#pragma once
// The user-facing failures of the vault core. Each derives directly from
// std::runtime_error, never from one another, so catching one never catches
// another. what() is the exact sentence for the user.

#include <stdexcept>
#include <string>

namespace vk {

// A failure of the vault with a sentence for the user.
class VaultError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An Envelope did not open under the key tried. Carries no text: each
// catcher words it for its own situation.
class WrongPassword : public std::runtime_error {
public:
    WrongPassword() : std::runtime_error(std::string()) {}
};

// A strict text decoder (base64, base32) refused its input.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text that is not valid JSON, or starts with a byte-order mark.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vk
