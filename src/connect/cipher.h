#pragma once
// Enciphered settings values: "?enc?" followed by the Base64 text of an
// AES-128-CBC cipher text (PKCS#7 padding), with every "+" written as the
// token kReplacePlus. The key and IV are settings of the installation: the
// environment variables QUARROW_CIPHER_KEY and QUARROW_CIPHER_IV, 16 bytes each.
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
  std::string key;  // 16 bytes
  std::string iv;   // 16 bytes
};

// The key and IV from the environment; nullopt when missing or not 16 bytes long.
std::optional<CipherKey> cipher_key_from_environment();

bool check_if_string_is_encrypted(const run::Node& value, run::Messages& messages);
std::string get_decrypted_string(const run::Node& value, run::Messages& messages);
std::optional<std::string> Decode_AES(std::string_view body, run::Messages& messages);
std::string pad(std::string_view bytes);
std::string unpad(std::string_view bytes);
// Throws quarrow::Failure when the key or IV is missing.
std::string Encode_AES(std::string_view plain);

}  // namespace quarrow::connect
