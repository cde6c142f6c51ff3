// A small JSON reader that never allocates: one pass turns the text into a flat array of
// tokens with sibling links, and lookups walk that array. It exists for the real-time push,
// where a full datagram of about 3 KB arrives thousands of times a second per arm and a
// node-per-value tree costs more than the rest of the path together.
//
// Semantics follow what the rest of the client gets from its JSON library, so a datagram
// reads the same either way: the first value of the text is parsed and trailing text is
// ignored; key lookup is ASCII case-insensitive and the first match wins. The grammar is
// strict (RFC 8259). Nesting deeper than kMaxDepth or more than kMaxTokens values fail the
// parse, as does a text longer than 4 GiB.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ka::json {

enum class Type : uint8_t { Null, False, True, Number, String, Array, Object, Key };

// Walks the decoded characters of a string token without copying it.
class StringCursor {
 public:
  StringCursor(const char* p, size_t n, bool escaped) : p_(p), end_(p + n), escaped_(escaped) {}
  // Next decoded byte; false at the end. \uXXXX escapes decode to UTF-8.
  bool next(unsigned char* c);

 private:
  const char* p_;
  const char* end_;
  bool escaped_;
  unsigned char pending_[4] = {};
  int pending_n_ = 0;
  int pending_i_ = 0;
};

class FlatJson {
 public:
  static constexpr int kMaxTokens = 8192;
  static constexpr int kMaxDepth = 64;
  static constexpr int kNone = -1;

  // Parses text[0, len). False when it does not start with one valid JSON value.
  bool parse(const char* text, size_t len);

  int root() const { return count_ > 0 ? 0 : kNone; }
  Type type(int t) const { return tok_[t].type; }
  bool is_object(int t) const { return t != kNone && tok_[t].type == Type::Object; }
  bool is_array(int t) const { return t != kNone && tok_[t].type == Type::Array; }
  bool is_string(int t) const { return t != kNone && tok_[t].type == Type::String; }

  // Value of the first member named key (ASCII case-insensitive), or kNone.
  int find(int object, std::string_view key) const;
  // Elements of an array, values of an object.
  int size(int container) const { return static_cast<int>(tok_[container].len); }
  int first(int array) const { return size(array) > 0 ? array + 1 : kNone; }
  int next(int element) const { return tok_[element].next; }

  // A number or a boolean (true 1, false 0) as a double. False for any other type and for
  // a number the double range cannot hold.
  bool number(int t, double* out) const {
    if (t == kNone) return false;
    switch (tok_[t].type) {
      case Type::True:
        *out = 1.0;
        return true;
      case Type::False:
        *out = 0.0;
        return true;
      case Type::Number:
        if (!std::isfinite(tok_[t].num)) return false;
        *out = tok_[t].num;
        return true;
      default:
        return false;
    }
  }
  // The decoded string equals text exactly.
  bool string_equals(int t, std::string_view text) const;
  // Copies the decoded string, cut to cap - 1 bytes, always terminated.
  void copy_string(int t, char* dst, size_t cap) const;

 private:
  struct Token {
    double num;      // numbers: the value (infinite when out of the double range)
    uint32_t start;  // strings and keys: first byte after the quote; numbers: first byte
    uint32_t len;    // strings, keys, numbers: bytes of text; containers: element count
    int32_t next;    // next element of the enclosing container, or kNone
    Type type;
    bool escaped;  // string or key holds a backslash escape
  };

  int add(Type type, uint32_t start, uint32_t len);
  int parse_value(size_t* pos, int depth);
  void skip_space(size_t* pos) const {
    size_t i = *pos;
    // Compact text, as controllers send it, has no blank at all.
    if (i<len_&& static_cast<unsigned char>(text_[i])> ' ') return;
    while (i < len_ &&
           (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r'))
      ++i;
    *pos = i;
  }
  bool scan_string(size_t* pos, bool* escaped) const;
  bool scan_number(size_t* pos, double* value) const;
  StringCursor cursor(int t) const;

  const char* text_ = nullptr;
  size_t len_ = 0;
  int count_ = 0;
  std::array<Token, kMaxTokens> tok_{};
};

}  // namespace ka::json
