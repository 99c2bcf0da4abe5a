#pragma once
// The one failure type of the system. A failure carries its own text (the
// driver's, the server's, the file system's or ours); operations that the
// system reports from catch it and put the text into their message.
#include <stdexcept>
#include <string>

namespace quarrow {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace quarrow
