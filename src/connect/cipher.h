#pragma once
// Enciphered settings values: "?enc?" followed by the Base64 text of an
// AES-128-CBC cipher text (PKCS#7 padding), with every "+" written as the
// token kReplacePlus. The key and IV are settings of the installation: the
// environment variables QUARROW_CIPHER_KEY and QUARROW_CIPHER_IV, each 16
// ASCII letters or digits (so that a key is the same 16 bytes on every PC,
// whatever its code page).
#include <optional>
#include <string>
#include <string_view>

#include "run/messages.h"
#include "run/settings.h"

namespace quarrow::connect {

inline constexpr std::string_view kMarker = "?enc?";
inline constexpr std::string_view kReplacePlus = "~PLUS~";
inline constexpr size_t BLOCK_SIZE = 16;

struct CipherKey {
  std::string key;  // 16 ASCII letters or digits
  std::string iv;   // 16 ASCII letters or digits
};

// The failure's text when the key or IV is missing or not of that form.
inline constexpr std::string_view kCipherKeyRule =
    "the cipher key and initialisation vector (QUARROW_CIPHER_KEY, QUARROW_CIPHER_IV) "
    "must each be set to 16 letters or digits (A to Z, a to z, 0 to 9)";

// Whether a text may serve as the key or the IV: 16 of A to Z, a to z, 0 to 9.
bool is_cipher_key_text(std::string_view text);

// The key and IV from the environment; nullopt when either is missing or not
// of that form.
std::optional<CipherKey> cipher_key_from_environment();

// Deciphering a settings value never stops a run: a value that cannot be
// deciphered is used as empty text, and get_decrypted_string reports why,
// in one of two ways:
// - a value that is not text: Error "Error finding encryption method : {text}"
//   (printed and logged), and the value counts as enciphered;
// - a missing key or IV, bad Base64, a cipher text of the wrong length or a
//   failed deciphering: the failure's text, printed only, never logged (the
//   log must not hint at the secret).
// A deciphered text that is not valid UTF-8 is empty text, without a message.

// Whether the value starts with kMarker. Throws quarrow::Failure (the
// node's own text) when the value is not text.
bool check_if_string_is_encrypted(const run::Node& value);
// The plain text of a value: as written when not enciphered, else deciphered
// (or empty, having reported the failure as above).
std::string get_decrypted_string(const run::Node& value, run::Messages& messages);
// The plain bytes of the text after kMarker. Throws quarrow::Failure
// (kCipherKeyRule, or what was wrong with the cipher text).
std::string Decode_AES(std::string_view body);
// PKCS#7 padding to whole blocks, and its removal (an impossible pad length gives empty text).
std::string pad(std::string_view bytes);
std::string unpad(std::string_view bytes);
// The enciphered body of a plain text (without kMarker), for quarrow-encipher.
// Throws quarrow::Failure (kCipherKeyRule) when the key or IV is missing or not of that form.
std::string Encode_AES(std::string_view plain);

}  // namespace quarrow::connect
