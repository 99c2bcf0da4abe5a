/*
 * Enciphers and deciphers configuration values with AES-128-CBC, taking the key and IV from the
 * environment on each call. Encode_AES pads, enciphers, encodes as Base64 and then swaps out the
 * plus signs; Decode_AES undoes these steps in reverse order, so a change to one needs its
 * counterpart in the other. get_decrypted_string sits on top: it tells plain values from marked
 * ones and turns each Failure it catches into a message and an empty string.
 */
#include "connect/cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "base/failure.h"
#include "base/platform.h"
#include "base/replaced_text.h"
#include "base/utf8.h"

namespace quarrow::connect {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

CipherKey required_key() {
  auto key = cipher_key_from_environment();
  if (!key) {
    throw Failure(std::string(kCipherKeyRule));
  }
  return *key;
}

// AES-128-CBC over whole blocks; padding is ours (pad/unpad).
std::string run_cipher(std::string_view input, const CipherKey& key, bool encrypt) {
  // With OpenSSL's padding off, a partial block could not be finished, so it is refused before any
  // cipher work.
  if (input.size() % BLOCK_SIZE != 0) throw Failure("cipher text length is not a multiple of 16 bytes");
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Failure("cannot allocate a cipher context");
  // Padding is switched off because pad has already filled the last block; otherwise OpenSSL would
  // add a block of its own when enciphering and strip one when deciphering.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes_of(key.key), bytes_of(key.iv),
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    throw Failure("cannot prepare AES-128-CBC");
  std::string out(input.size() + BLOCK_SIZE, '\0');
  int written = 0;
  int final_written = 0;
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), dest, &written, bytes_of(input), static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dest + written, &final_written) != 1)
    throw Failure(encrypt ? "enciphering failed" : "deciphering failed");
  out.resize(static_cast<size_t>(written + final_written));
  return out;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard Base64. Characters outside the alphabet (spaces, line breaks, ...)
// are skipped before the groups of four are formed; "=" pads the last group only.
std::string base64_decode(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text)
    if (is_base64_char(c) || c == '=') kept += c;
  if (kept.size() % 4 != 0) throw Failure("invalid Base64 text: incorrect padding");
  // At most two pad characters can end valid Base64; a third is then found by the next check as
  // padding inside the text.
  size_t padding = 0;
  while (padding < kept.size() && padding < 2 && kept[kept.size() - 1 - padding] == '=') ++padding;
  if (kept.find('=') < kept.size() - padding) throw Failure("invalid Base64 text: padding inside the text");
  if (kept.empty()) return {};
  std::string out(kept.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes_of(kept),
                                static_cast<int>(kept.size()));
  if (n < 0) throw Failure("invalid Base64 text");
  // EVP_DecodeBlock counts padded places as zero bytes. "QUI=" gives n = 3 with padding 1, which
  // leaves the two bytes "AB".
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // Four characters for each group of three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // writes; the resize below drops it. 16 bytes need 24 + 1.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes_of(bytes),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

// The exact length matters because run_cipher hands OpenSSL bare pointers to the key and IV,
// without their sizes.
bool is_cipher_key_text(std::string_view text) {
  return text.size() == BLOCK_SIZE && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

// Both variables must be present and well formed; if either fails, the result is empty, which
// required_key turns into a Failure.
std::optional<CipherKey> cipher_key_from_environment() {
  auto key = base::environment_variable("QUARROW_CIPHER_KEY");
  auto iv = base::environment_variable("QUARROW_CIPHER_IV");
  if (!key || !iv || !is_cipher_key_text(*key) || !is_cipher_key_text(*iv)) return std::nullopt;
  return CipherKey{std::move(*key), std::move(*iv)};
}

bool check_if_string_is_encrypted(const run::Node& value) { return value.text().substr(0, kMarker.size()) == kMarker; }

std::string get_decrypted_string(const run::Node& value, run::Messages& messages) {
  try {
    // A value without the marker is plain text and is returned unchanged, with no key needed.
    if (!check_if_string_is_encrypted(value)) return value.text();
  } catch (const Failure& e) {
    messages.print_and_log_message(run::LogLevel::error, std::string("Error finding encryption method : ") + e.what());
    return {};
  }
  std::string plain;
  try {
    plain = Decode_AES(std::string_view(value.text()).substr(kMarker.size()));
  } catch (const Failure& e) {
    messages.print_line(e.what());  // never logged: the log must not hint at the secret
    return {};
  }
  // Deciphering can succeed and still give bytes that are not text, for example under a different
  // key. Such a result becomes an empty string, without a message.
  if (!base::is_valid_utf8(plain)) return {};
  return plain;
}

std::string Decode_AES(std::string_view body) {
  const CipherKey key = required_key();
  // The plus signs must be back before decoding, since base64_decode skips characters outside its
  // alphabet and would take any others as data.
  const std::string base64 = base::replace_all(body, kReplacePlus, "+");
  const std::string cipher_text = base64_decode(base64);
  return unpad(run_cipher(cipher_text, key, false));
}

// Each added byte holds the number of bytes added: 5 bytes gain 11 bytes of value 11. A text that
// already fills its blocks gains a whole block of 16, so the last byte is always a count.
std::string pad(std::string_view bytes) {
  const size_t n = BLOCK_SIZE - bytes.size() % BLOCK_SIZE;
  std::string out(bytes);
  out.append(n, static_cast<char>(n));
  return out;
}

std::string unpad(std::string_view bytes) {
  if (bytes.empty()) throw Failure("empty cipher text");
  const auto n = static_cast<unsigned char>(bytes.back());
  // A count of 0, or one larger than the text, gives an empty string and not a Failure.
  if (n == 0 || n > bytes.size()) return {};
  return std::string(bytes.substr(0, bytes.size() - n));
}

// The result is the body alone; the marker that get_decrypted_string looks for is not part of it.
std::string Encode_AES(std::string_view plain) {
  const CipherKey key = required_key();
  return base::replace_all(base64_encode(run_cipher(pad(plain), key, true)), "+", kReplacePlus);
}

}  // namespace quarrow::connect
