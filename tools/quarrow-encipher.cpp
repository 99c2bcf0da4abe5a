// quarrow-encipher: reads one plain text (a password) from standard input and
// prints the settings value for it, "?enc?" followed by the enciphered body,
// with the installation's cipher key and IV (QUARROW_CIPHER_KEY, QUARROW_CIPHER_IV).
// The text is never taken from the command line, so it stays out of shell
// histories and process lists; on a terminal it is read without echo.
#include <cstdio>
#include <iostream>
#include <string>

#include "base/failure.h"
#include "connect/cipher.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Turns terminal echo off for its lifetime when standard input is a terminal.
class EchoOff {
 public:
  EchoOff() {
#ifdef _WIN32
    input_ = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (_isatty(_fileno(stdin)) && GetConsoleMode(input_, &mode)) {
      saved_ = mode;
      active_ = SetConsoleMode(input_, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
#else
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
#endif
  }
  ~EchoOff() {
    if (!active_) return;
#ifdef _WIN32
    SetConsoleMode(input_, saved_);
#else
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
#endif
    std::fputs("\n", stderr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
#ifdef _WIN32
  HANDLE input_ = nullptr;
  DWORD saved_ = 0;
#else
  termios saved_{};
#endif
};

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    std::fputs("usage: quarrow-encipher < file-holding-the-text\n"
               "Reads the text from standard input (typed without echo on a terminal) and prints\n"
               "the settings value for it. The text is never taken from the command line.\n",
               stderr);
    return 2;
  }
  std::string plain;
  {
    EchoOff echo;
    if (echo.active()) std::fputs("Text to encipher: ", stderr);
    std::getline(std::cin, plain);
  }
  if (!plain.empty() && plain.back() == '\r') plain.pop_back();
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
