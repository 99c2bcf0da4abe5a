#pragma once
// SourceQuery: what is sent to the data source for one read. Its SQL text,
// in which each value stands as a parameter marker (?), and the values, in
// the order of their markers. A value is never part of the SQL: it is bound
// as a parameter (SQLBindParameter) where the driver takes parameters, and
// otherwise put in as a string literal that no dialect can end early
// (with_literals), which a value holding a quote, a backslash or a control
// character cannot be.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::readers {

class SourceQuery {
 public:
  // One value and the setting it comes from (named when it cannot be used).
  struct Value {
    std::string text;
    std::string key;
    bool operator==(const Value&) const = default;
  };

  SourceQuery() = default;
  // REQUIRES: `sql` holds no parameter marker of its own outside quotes.
  explicit SourceQuery(std::string sql) : sql_(std::move(sql)) {}

  // Appends SQL text; REQUIRES as for the constructor.
  SourceQuery& operator+=(std::string_view sql) {
    sql_ += sql;
    return *this;
  }
  // Appends another query's text and values.
  SourceQuery& operator+=(const SourceQuery& other);
  // Appends a parameter marker standing for `text`.
  SourceQuery& add_value(std::string text, std::string key);

  // The SQL text with its markers.
  const std::string& sql() const { return sql_; }
  const std::vector<Value>& values() const { return values_; }
  bool empty() const { return sql_.empty(); }

  // The SQL text with each value put in as '{text}'. Throws quarrow::Failure
  // naming the value's key when a value holds a quote, a backslash or a
  // control character, which some dialect would read as more than text.
  std::string with_literals() const;

  bool operator==(const SourceQuery&) const = default;

 private:
  std::string sql_;
  std::vector<Value> values_;
  std::vector<size_t> markers_;  // where each value's marker stands in sql_
};

// Whether `text` can stand between two single quotes in every dialect:
// no quote, backslash or control character.
bool is_plain_literal(std::string_view text);

}  // namespace quarrow::readers
