// quarrow-encipher: reads one plain text (a password) from standard input and
// prints the settings value for it, "?enc?" followed by the enciphered body,
// with the installation's cipher key and IV (QUARROW_CIPHER_KEY, QUARROW_CIPHER_IV).
// The text is never taken from the command line, so it stays out of shell
// histories and process lists; on a terminal it is read without echo.
#include <cstdio>
#include <string>

#include "base/failure.h"
#include "base/platform.h"
#include "connect/cipher.h"

int main(int argc, char**) {
  quarrow::base::use_utf8_console();
  if (argc > 1) {
    std::fputs("usage: quarrow-encipher < file-holding-the-text\n"
               "Reads the text from standard input (typed without echo on a terminal) and prints\n"
               "the settings value for it. The text is never taken from the command line.\n",
               stderr);
    return 2;
  }
  std::string plain;
  {
    quarrow::base::InputEchoOff echo;
    if (echo.active()) std::fputs("Text to encipher: ", stderr);
    plain = quarrow::base::read_input_line();
  }
  try {
    const std::string value = std::string(quarrow::connect::kMarker) + quarrow::connect::Encode_AES(plain);
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::fputc('\n', stdout);
  } catch (const quarrow::Failure& e) {
    std::fprintf(stderr, "quarrow-encipher: %s\n", e.what());
    return 1;
  }
  return 0;
}
