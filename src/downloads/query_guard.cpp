#include "downloads/query_guard.h"

#include <algorithm>
#include <optional>

#include "base/failure.h"
#include "base/text_case.h"

namespace quarrow::downloads {
namespace {

// How one dialect reads quotes and comments.
struct DialectReading {
  std::string_view name;
  bool backslash_escapes;  // a backslash escapes the next character in '...' and "..."
  bool hash_comments;      // # starts a comment to the end of the line
  bool dash_needs_blank;   // -- starts a comment only before a blank or a control character (MySQL)
  bool nested_comments;    // /* */ nest
  bool dollar_quotes;      // $tag$ ... $tag$ is a string
  bool escape_strings;     // E'...' takes backslash escapes
  bool bracket_names;      // [name]
  bool backtick_names;     // `name`
};

constexpr DialectReading kDialectReadings[] = {
    {"MySQL", true, true, true, false, false, false, false, true},
    {"MySQL without backslash escapes", false, true, true, false, false, false, false, true},
    {"PostgreSQL", false, false, false, true, true, true, false, false},
    {"SQLite", false, false, false, false, false, false, true, true},
};

bool is_word_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         u >= 0x80;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// What a reading found: where the statement ends (its last ";", or the
// text's end), or why it is refused.
struct Reading {
  size_t end = 0;
  std::string refusal;
};

class Reader {
 public:
  Reader(std::string_view sql, const DialectReading& d) : sql_(sql), d_(d) {}

  Reading read() {
    std::optional<size_t> semicolon;
    bool first = true;
    while (i_ < sql_.size()) {
      const char c = sql_[i_];
      if (is_blank(c)) {
        ++i_;
        continue;
      }
      if (starts_comment()) {
        if (!skip_comment()) return refused_;
        continue;
      }
      if (semicolon) return refuse("holds more than one statement");
      if (c == ';') {
        semicolon = i_++;
        continue;
      }
      if (c == '(' && first) {
        ++i_;
        continue;
      }
      if (is_quote_start()) {
        if (first) return refuse("is not a SELECT statement");
        if (!skip_quoted()) return refused_;
        first = false;
        continue;
      }
      if (c == '$' && d_.dollar_quotes && (i_ == 0 || !is_word_char(sql_[i_ - 1]))) {
        if (skip_dollar_quoted()) {
          if (first) return refuse("is not a SELECT statement");
          first = false;
          continue;
        }
        if (!refused_.refusal.empty()) return refused_;
      }
      if (c == '?') return refuse("holds a parameter marker (?) outside quotes");
      if (is_word_char(c)) {
        const size_t start = i_;
        while (i_ < sql_.size() && is_word_char(sql_[i_])) ++i_;
        const std::string word = base::upper_case(sql_.substr(start, i_ - start));
        if (first && word != "SELECT" && word != "WITH") return refuse("is not a SELECT statement");
        first = false;
        if (std::find(std::begin(kRefusedWords), std::end(kRefusedWords), word) != std::end(kRefusedWords) &&
            !(is_function_name(word) && i_ < sql_.size() && sql_[i_] == '('))
          return refuse("holds " + word + " outside quotes and comments: only reading statements are sent to the data source");
        continue;
      }
      if (first) return refuse("is not a SELECT statement");
      ++i_;
    }
    if (first) return refuse("is not a SELECT statement");
    return {semicolon.value_or(sql_.size()), {}};
  }

 private:
  static bool is_function_name(std::string_view word) {
    return word == "REPLACE" || word == "INSERT" || word == "TRUNCATE";
  }

  Reading refuse(std::string reason) {
    refused_ = {0, std::move(reason)};
    return refused_;
  }

  bool starts_comment() const {
    const std::string_view rest = sql_.substr(i_);
    if (rest.starts_with("/*")) return true;
    if (d_.hash_comments && rest.starts_with("#")) return true;
    if (!rest.starts_with("--")) return false;
    if (!d_.dash_needs_blank) return true;
    return rest.size() == 2 || is_blank(rest[2]) || static_cast<unsigned char>(rest[2]) < 0x20;
  }

  // Skips a comment; false (with the refusal) when it is code or does not end.
  bool skip_comment() {
    if (sql_[i_] != '/') {
      const size_t end = sql_.find('\n', i_);
      i_ = end == std::string_view::npos ? sql_.size() : end + 1;
      return true;
    }
    const std::string_view rest = sql_.substr(i_);
    if (rest.starts_with("/*!") || rest.starts_with("/*M!") || rest.starts_with("/*m!")) {
      refuse("holds a comment that MySQL and MariaDB run as code (/*! ... */)");
      return false;
    }
    size_t depth = 0;
    while (i_ < sql_.size()) {
      if (sql_.substr(i_, 2) == "/*" && (depth == 0 || d_.nested_comments)) {
        ++depth;
        i_ += 2;
      } else if (sql_.substr(i_, 2) == "*/") {
        i_ += 2;
        if (--depth == 0) return true;
      } else {
        ++i_;
      }
    }
    refuse("ends inside a comment");
    return false;
  }

  bool is_quote_start() const {
    const char c = sql_[i_];
    return c == '\'' || c == '"' || (c == '`' && d_.backtick_names) || (c == '[' && d_.bracket_names);
  }

  // Skips a quoted text or name; false (with the refusal) when it does not end.
  bool skip_quoted() {
    const char open = sql_[i_];
    const char close = open == '[' ? ']' : open;
    const bool escapes = (open == '\'' || open == '"') &&
                         (d_.backslash_escapes ||
                          (d_.escape_strings && open == '\'' && i_ > 0 && (sql_[i_ - 1] | 0x20) == 'e' &&
                           (i_ == 1 || !is_word_char(sql_[i_ - 2]))));
    ++i_;
    while (i_ < sql_.size()) {
      const char c = sql_[i_];
      if (escapes && c == '\\') {
        i_ += 2;
        continue;
      }
      if (c == close) {
        if (open != '[' && i_ + 1 < sql_.size() && sql_[i_ + 1] == close) {  // doubled: part of the text
          i_ += 2;
          continue;
        }
        ++i_;
        return true;
      }
      ++i_;
    }
    refuse("ends inside a quoted text or name");
    return false;
  }

  // Skips $tag$ ... $tag$; false when no dollar quote starts here, or (with
  // the refusal) when it does not end.
  bool skip_dollar_quoted() {
    size_t j = i_ + 1;
    while (j < sql_.size() && sql_[j] != '$' && is_word_char(sql_[j]) && !(sql_[j] >= '0' && sql_[j] <= '9' && j == i_ + 1))
      ++j;
    if (j >= sql_.size() || sql_[j] != '$') return false;
    const std::string_view tag = sql_.substr(i_, j + 1 - i_);
    const size_t end = sql_.find(tag, j + 1);
    if (end == std::string_view::npos) {
      refuse("ends inside a quoted text or name");
      return false;
    }
    i_ = end + tag.size();
    return true;
  }

  std::string_view sql_;
  const DialectReading& d_;
  size_t i_ = 0;
  Reading refused_;
};

}  // namespace

std::string reading_statement(std::string_view sql, std::string_view table) {
  std::optional<size_t> end;
  for (const DialectReading& d : kDialectReadings) {
    const Reading r = Reader(sql, d).read();
    const std::string what = "the configured query for " + std::string(table) + " ";
    if (!r.refusal.empty()) throw Failure(what + r.refusal);
    if (end && *end != r.end)
      throw Failure(what + "holds a \";\" that SQL dialects read differently (inside or outside quotes): "
                           "write it without");
    end = r.end;
  }
  return std::string(sql.substr(0, *end));
}

}  // namespace quarrow::downloads
