/*
 * Enciphers texts with Encode_AES and reads them back through get_decrypted_string or Decode_AES,
 * checking the result, the console output and the log. The key and the IV come from two
 * environment variables shared by the whole process, so the fixture sets a valid pair before and
 * after each test, and some tests replace or unset them midway. Those tests encipher their sample
 * first, while the valid pair still stands. Failures are checked at two levels: Encode_AES and
 * Decode_AES throw a Failure, while get_decrypted_string gives its caller empty text instead.
 */
#include "connect/cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/failure.h"
#include "base/platform.h"
#include "support/process.h"
#include "support/scratch_folder.h"

namespace quarrow::connect {
namespace {

using run::Node;

run::Node text_node(std::string s) { return run::Node::make_scalar(run::Node::Type::text, std::move(s)); }

// Turns an enciphered body back into ordinary Base64, so that its length and padding can be
// checked. The search starts again from the front after each replacement and ends when no token is
// left.
std::string without_plus_token(std::string body) {
  for (size_t at; (at = body.find(kReplacePlus)) != std::string::npos;) body.replace(at, kReplacePlus.size(), "+");
  return body;
}

class CipherTest : public ::testing::Test {
 protected:
  void SetUp() override { use_key("0123456789abcdef", "fedcba9876543210"); }
  // Sets the valid pair again, because a test may end with a refused key or with the variable
  // unset.
  void TearDown() override { use_key("0123456789abcdef", "fedcba9876543210"); }
  static void use_key(const char* key, const char* iv) {
    test_support::set_environment("QUARROW_CIPHER_KEY", key);
    test_support::set_environment("QUARROW_CIPHER_IV", iv);
  }
  // The deciphered value and what was written to the console meanwhile.
  std::pair<std::string, std::string> decrypt(const run::Node& value) {
    testing::internal::CaptureStdout();
    std::string result = get_decrypted_string(value, messages_);
    return {result, testing::internal::GetCapturedStdout()};
  }
  // One object serves all decrypt() calls of a test, so a log opened on it also receives what
  // those calls report.
  run::Messages messages_;
};

TEST_F(CipherTest, EncipheredValuesDecipherToTheirPlainText) {
  const struct {
    std::string plain;
    // Padding adds 1 to 16 bytes and Base64 writes 4 characters for each 3 bytes begun: 15 bytes
    // fill one block of 16, giving 24 characters, while 16 bytes need a second block, 32 in all,
    // giving 44.
    size_t base64_length;
  } cases[] = {
      {"", 24}, {std::string(15, 'x'), 24}, {std::string(16, 'y'), 44}, {std::string(17, 'z'), 44},
      {"Grüße, Zoë — 東京 😀 p@ss/w:rd+ x", 64},  // 42 bytes: three blocks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::string body = Encode_AES(c.plain);
    EXPECT_EQ(body.find('+'), std::string::npos);
    const std::string base64 = without_plus_token(body);
    EXPECT_EQ(base64.size(), c.base64_length);
    auto [result, output] = decrypt(text_node(std::string(kMarker) + body));
    EXPECT_EQ(result, c.plain);
    EXPECT_EQ(output, "");
  }
}

TEST_F(CipherTest, EmptyPlainTextIsOneBlockOfPadding) {
  const std::string base64 = without_plus_token(Encode_AES(""));
  EXPECT_EQ(base64.size(), 24u);
  EXPECT_EQ(base64.substr(22), "==");
  EXPECT_EQ(pad(""), std::string(16, '\x10'));
  EXPECT_EQ(pad(std::string(15, 'a')), std::string(15, 'a') + '\x01');
  EXPECT_EQ(pad(std::string(16, 'a')).size(), 32u);
}

TEST_F(CipherTest, UnpadReadsOnlyTheLastByte) {
  // The last byte, 0x0d, says 13, so 13 of the 16 bytes are dropped and "abc" stays.
  EXPECT_EQ(unpad(std::string("abc") + std::string(13, '\x0d')), "abc");
  EXPECT_EQ(unpad(std::string("abcdefghijklmno") + '\x01'), "abcdefghijklmno");
  EXPECT_EQ(unpad(std::string(15, 'a') + '\x00'), "");   // n = 0
  EXPECT_EQ(unpad(std::string(15, 'a') + '\x11'), "");   // n > length
  // The input is five bytes long, so unpad does not ask for whole blocks: the last byte says 2,
  // and 0x09 goes with it.
  EXPECT_EQ(unpad(std::string("ab\x07\x09", 4) + '\x02'), "ab\x07");  // the other pad byte is not examined
  EXPECT_THROW(unpad(""), Failure);
}

TEST_F(CipherTest, ValuesThatAreNotEncipheredOrDoNotDecipher) {
  const std::string body = Encode_AES("secret+value");
  // Spaces and line breaks between the Base64 characters, none inside the plus token.
  std::string spaced;
  const std::string base64 = without_plus_token(body);
  for (size_t i = 0; i < base64.size(); ++i) {
    // The token goes in as one piece, since a space inside it makes the value undecipherable, as
    // the last case below shows.
    if (base64[i] == '+') {
      spaced += kReplacePlus;
    } else {
      spaced += base64[i];
    }
    // The 12 bytes of plain text give 24 Base64 characters, so breaks follow indexes 2, 7, 12, 17
    // and 22: a line break after the even ones, a space after the odd ones. The last falls between
    // the two closing "=" signs.
    if (i % 5 == 2) spaced += (i % 2 ? " " : "\r\n");
  }
  const struct {
    const char* what;
    std::string value;
    std::string result;
    bool prints_failure;
  } cases[] = {
      {"plain text", "secret", "secret", false},
      {"empty text", "", "", false},
      {"shorter than the marker", "?en", "?en", false},
      {"marker in capitals", "?ENC?" + body, "?ENC?" + body, false},
      {"marker alone", "?enc?", "", true},
      {"spaces and line breaks between Base64 characters", "?enc?" + spaced, "secret+value", false},
      {"invalid Base64", "?enc?abcde", "", true},
      {"not whole blocks", "?enc?AAAAAAAA", "", true},
      {"plus token broken by a space", "?enc?~PL US~" + body, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [result, output] = decrypt(text_node(c.value));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(!output.empty(), c.prints_failure) << output;
    if (c.prints_failure) {
      // A failure is told in exactly one line, whatever its cause.
      EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
    }
  }
}

TEST_F(CipherTest, NonTextValueIsAnErrorAndGivesEmptyText) {
  for (const run::Node& value : {run::Node::make_scalar(run::Node::Type::integer, "12345"), run::Node()}) {
    auto [result, output] = decrypt(value);
    EXPECT_EQ(result, "");
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with the text.
    EXPECT_EQ(output.rfind("Error finding encryption method : ", 0), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
  }
}

TEST_F(CipherTest, WrongOrMissingKeyNeverFailsTheCaller) {
  const std::string value = std::string(kMarker) + Encode_AES("the plain text");
  use_key("another0key0016b", "fedcba9876543210");
  // This key has a valid form, so nothing refuses it. What the wrong key yields is left open; it
  // just must not be the plain text.
  EXPECT_NE(decrypt(text_node(value)).first, "the plain text");

  // Only 16 ASCII letters or digits: a key of other characters would be
  // other bytes on a PC of another code page. Every refusal says the rule.
  const char* bad_keys[][2] = {
      {"short", "fedcba9876543210"},
      {"0123456789abcdef", "seventeen bytes!!"},
      {"another key 16b.", "fedcba9876543210"},     // 16 bytes, with a space and a point
      {"0123456789abcdef", "fedcba987654321-"},     // 16 bytes, with a hyphen
      {"0123456789abcdé", "fedcba9876543210"},      // 16 bytes in UTF-8, 15 characters
      {"0123456789abcdeé", "fedcba9876543210"},     // 16 characters, 17 bytes
      {"", "fedcba9876543210"},
  };
  // Each pair has one bad half, so a refusal shows that the key and the IV are both checked.
  for (const auto& k : bad_keys) {
    SCOPED_TRACE(std::string(k[0]) + " / " + k[1]);
    use_key(k[0], k[1]);
    EXPECT_FALSE(cipher_key_from_environment());
    auto [result, output] = decrypt(text_node(value));
    EXPECT_EQ(result, "");
    EXPECT_NE(output.find(kCipherKeyRule), std::string::npos) << output;
    // Enciphering must not go on with a refused key: it throws the rule itself, where the
    // deciphering above printed it and returned empty text.
    try {
      Encode_AES("x");
      ADD_FAILURE() << "enciphered with a refused key";
    } catch (const Failure& e) {
      EXPECT_EQ(e.what(), std::string(kCipherKeyRule));
    }
  }
  // A variable that is not set at all, as distinct from the empty key in the table.
  test_support::unset_environment("QUARROW_CIPHER_KEY");
  EXPECT_EQ(decrypt(text_node(value)).first, "");
  EXPECT_FALSE(cipher_key_from_environment());
}

TEST_F(CipherTest, DecodeThrowsEachFailuresOwnText) {
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {"abcde", "invalid Base64 text: incorrect padding"},
      {"AAAAAAAA", "cipher text length is not a multiple of 16 bytes"},
      {"", "empty cipher text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      Decode_AES(c.body);
      ADD_FAILURE() << "deciphered";
    } catch (const Failure& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
  // Enciphered while the key is still there, so that the missing key is the one reason left for
  // Decode_AES to fail.
  const std::string body = Encode_AES("x");
  test_support::unset_environment("QUARROW_CIPHER_KEY");
  try {
    Decode_AES(body);
    ADD_FAILURE() << "deciphered without a key";
  } catch (const Failure& e) {
    EXPECT_EQ(e.what(), std::string(kCipherKeyRule));
  }
}

TEST_F(CipherTest, ADecipheringFailureIsPrintedButNeverLogged) {
  test_support::ScratchFolder folder;
  messages_.open_log(folder / "Quarrow.log", run::LogLevel::debug);
  EXPECT_NE(decrypt(text_node("?enc?abcde")).second, "");
  EXPECT_EQ(folder.read("Quarrow.log"), "");
  // The counterpart that gives the empty log its meaning: an error about the value's type does
  // reach the same open log, so the log was working when the deciphering failure stayed out of it.
  decrypt(run::Node::make_scalar(run::Node::Type::integer, "12345"));
  EXPECT_NE(folder.read("Quarrow.log").find(" | ERROR    | Error finding encryption method : "), std::string::npos);
}

// Key, blocks and padding are all right here, but 0xff and 0xfe never occur in UTF-8. The caller
// gets the same empty text as for an enciphered empty value, with no message.
TEST_F(CipherTest, DecipheredBytesThatAreNotUtf8GiveEmptyTextSilently) {
  auto [result, output] = decrypt(text_node(std::string(kMarker) + Encode_AES("ab\xff\xfe")));
  EXPECT_EQ(result, "");
  EXPECT_EQ(output, "");
}

TEST_F(CipherTest, CompanionProgramPrintsTheWholeSettingsValue) {
  const std::filesystem::path tool = test_support::built_program("tools/quarrow-encipher");
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "quarrow-encipher not built";
  const test_support::ScratchFolder folder;
  folder.write("input.txt", "p@ss/w:rd+ x ü\n");
  const test_support::ProgramRun run = test_support::run_program({base::utf8_of(tool)}, {}, folder / "input.txt");
  std::string value = run.out;
  EXPECT_EQ(run.status, 0) << run.err;
  // Stops the test here when nothing was printed, since back() and pop_back() need a non-empty
  // string.
  ASSERT_FALSE(value.empty());
  EXPECT_EQ(value.back(), '\n');
  value.pop_back();
  EXPECT_EQ(value.rfind(kMarker, 0), 0u);
  // The newline that ends the input file is not part of the enciphered text, and the program must
  // have used the fixture's key for this to match.
  EXPECT_EQ(decrypt(text_node(value)).first, "p@ss/w:rd+ x ü");
}

}  // namespace
}  // namespace quarrow::connect
