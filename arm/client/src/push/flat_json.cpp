/*
 * Reads a JSON text in one recursive pass into a flat array of tokens and answers lookups on that
 * array. A container's token is stored ahead of its contents, a member's value directly follows
 * its key, and siblings are chained through next. Strings are validated while scanned but stay in
 * their raw form; StringCursor decodes the escapes when one is compared or copied. Tokens hold
 * offsets into the caller's text, which is not copied, so it must stay in place while they are
 * used. Another parse on the same object replaces them.
 */
#include "flat_json.h"

#include <charconv>
#include <cmath>

namespace ka::json {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The -1 for a non-hex character is what lets scan_string reject a bad escape, so hex4 only ever
// adds values from 0 to 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds ASCII letters only. Bytes from 0x80 up pass unchanged, so non-ASCII parts of a key must
// match exactly.
unsigned char lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Four hex digits at p (the caller has checked that they are there).
unsigned hex4(const char* p) {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) v = v * 16 + static_cast<unsigned>(hex_value(p[i]));
  return v;
}

}  // namespace

// Hands out the decoded string one byte at a time; false means the end, with *c left untouched.
// One unicode escape can yield several bytes, which wait in pending_ and are drained before more
// text is read.
bool StringCursor::next(unsigned char* c) {
  if (pending_i_ < pending_n_) {
    *c = pending_[pending_i_++];
    return true;
  }
  if (p_ >= end_) return false;
  if (!escaped_ || *p_ != '\\') {
    *c = static_cast<unsigned char>(*p_++);
    return true;
  }
  // The token was validated when it was scanned, so every escape is complete.
  char e = p_[1];
  p_ += 2;
  switch (e) {
    case 'b':
      *c = '\b';
      return true;
    case 'f':
      *c = '\f';
      return true;
    case 'n':
      *c = '\n';
      return true;
    case 'r':
      *c = '\r';
      return true;
    case 't':
      *c = '\t';
      return true;
    case 'u':
      break;
    default:
      *c = static_cast<unsigned char>(e);
      return true;  // " \ /
  }
  unsigned cp = hex4(p_);
  p_ += 4;
  // A character beyond 0xFFFF is written as two escapes, high half first: D83D then DE00 gives
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The length test comes first because the string may
  // end right after the first half.
  if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
    unsigned lo = hex4(p_ + 2);
    if (lo >= 0xDC00 && lo <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      p_ += 6;
    }
  }
  // Everything pending was handed out before this point was reached, so the buffer can be refilled
  // from its start.
  pending_n_ = 0;
  pending_i_ = 0;
  if (cp < 0x80) {
    pending_[pending_n_++] = static_cast<unsigned char>(cp);
  } else if (cp < 0x800) {
    pending_[pending_n_++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    pending_[pending_n_++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example 0x20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    pending_[pending_n_++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    pending_[pending_n_++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    pending_[pending_n_++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else {
    pending_[pending_n_++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    pending_[pending_n_++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    pending_[pending_n_++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    pending_[pending_n_++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  }
  *c = pending_[pending_i_++];
  return true;
}

// A full table gives kNone, which callers pass up so that the whole parse fails rather than losing
// elements.
int FlatJson::add(Type type, uint32_t start, uint32_t len) {
  if (count_ >= kMaxTokens) return kNone;
  tok_[count_] = Token{0.0, start, len, kNone, type, false};
  return count_++;
}

// On success *pos moves to the closing quote, not past it; on failure it stays where it was.
bool FlatJson::scan_string(size_t* pos, bool* escaped) const {
  size_t i = *pos;  // just after the opening quote
  *escaped = false;
  while (i < len_) {
    // Unsigned, because a UTF-8 byte in a signed char would be negative and fail the
    // control-character test below.
    unsigned char c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      *pos = i;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      *escaped = true;
      if (i + 1 >= len_) return false;
      char e = text_[i + 1];
      if (e == 'u') {
        if (i + 6 > len_) return false;
        for (int k = 2; k < 6; ++k)
          if (hex_value(text_[i + k]) < 0) return false;
        i += 6;
        continue;
      }
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
          e != 't')
        return false;
      i += 2;
      continue;
    }
    ++i;
  }
  return false;
}

// Moves *pos and sets *value only on success.
bool FlatJson::scan_number(size_t* pos, double* value) const {
  const char* const begin = text_ + *pos;
  const char* const end = text_ + len_;
  const char* p = begin;
  const bool neg = *p == '-';  // the caller saw a digit or '-' here
  p += neg;
  if (p >= end || !is_digit(*p)) return false;
  // Plain integers of up to 15 digits (nearly every number of a push) are exact in a double
  // and are converted while they are scanned (unsigned, so a long run merely wraps; a
  // leading 0 stands alone).
  const char* const digits = p;
  uint64_t v = static_cast<uint64_t>(*p++ - '0');
  if (v != 0)
    while (p < end && is_digit(*p)) v = v * 10u + static_cast<uint64_t>(*p++ - '0');
  const bool more = p < end && (*p == '.' || *p == 'e' || *p == 'E');
  if (!more && p - digits <= 15) {
    // The sign is applied to the double, not the integer, so -0 keeps its sign.
    const double d = static_cast<double>(v);
    *value = neg ? -d : d;
    *pos = static_cast<size_t>(p - text_);
    return true;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p >= end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
  }
  // Out of the double range reads as infinite, which number() refuses.
  double d = 0;
  // The loops above have already fixed where the number ends by JSON's rules; the conversion must
  // stop at that same place. It ignores the locale, so the decimal separator is a point on every
  // host.
  auto r = std::from_chars(begin, p, d);
  if (r.ec == std::errc::result_out_of_range)
    d = HUGE_VAL;
  else if (r.ec != std::errc() || r.ptr != p)
    return false;
  *value = d;
  *pos = static_cast<size_t>(p - text_);
  return true;
}

bool FlatJson::parse(const char* text, size_t len) {
  text_ = text;
  len_ = len;
  count_ = 0;
  // Token offsets and lengths are 32 bits wide, hence the limit.
  if (text == nullptr || len > 0xFFFFFFFFu) return false;
  size_t i = 0;
  if (parse_value(&i, 0) != kNone) return true;
  // Drops the tokens stored before the error, so a failed parse leaves no partial tree.
  count_ = 0;
  return false;
}

// Returns the index of the value's token and leaves *pos just past the value, or kNone.
// {"a":[1,2]} gives 0 Object, 1 Key, 2 Array, 3 and 4 Number, with token 3's next set to 4.
int FlatJson::parse_value(size_t* pos, int depth) {
  skip_space(pos);
  size_t i = *pos;
  if (i >= len_) return kNone;
  const char c = text_[i];
  if (c == '{' || c == '[') {
    // Each nested container costs one recursion, so this bounds the stack use whatever the text
    // holds.
    if (depth >= kMaxDepth) return kNone;
    const bool object = c == '{';
    const int t = add(object ? Type::Object : Type::Array, static_cast<uint32_t>(i), 0);
    if (t == kNone) return kNone;
    *pos = i + 1;
    skip_space(pos);
    // The empty container is settled here because the loop demands an element each time round;
    // that is also why a trailing comma, as in [1,], is refused.
    if (*pos < len_ && text_[*pos] == (object ? '}' : ']')) {
      ++*pos;
      return t;
    }
    int last = kNone;
    while (true) {
      int element;
      if (object) {
        skip_space(pos);
        if (*pos >= len_ || text_[*pos] != '"') return kNone;
        size_t end = *pos + 1;
        bool esc = false;
        if (!scan_string(&end, &esc)) return kNone;
        // Start and length leave out the quotes: in {"a":1} the key has start 2 and length 1.
        element =
            add(Type::Key, static_cast<uint32_t>(*pos + 1), static_cast<uint32_t>(end - *pos - 1));
        if (element == kNone) return kNone;
        tok_[element].escaped = esc;
        *pos = end + 1;
        skip_space(pos);
        if (*pos >= len_ || text_[*pos] != ':') return kNone;
        ++*pos;
        // The member's value is the token right after its key.
        if (parse_value(pos, depth + 1) == kNone) return kNone;
      } else if (*pos < len_ && (is_digit(text_[*pos]) || text_[*pos] == '-')) {
        // Arrays of numbers are most of a push: their elements skip the general dispatch.
        const size_t at = *pos;
        double value = 0;
        if (!scan_number(pos, &value)) return kNone;
        element = add(Type::Number, static_cast<uint32_t>(at), static_cast<uint32_t>(*pos - at));
        if (element == kNone) return kNone;
        tok_[element].num = value;
      } else {
        // Numbers come this way too when a space follows the comma, since the test above looks
        // only at the very next byte.
        element = parse_value(pos, depth + 1);
        if (element == kNone) return kNone;
      }
      // In an object the chain links keys, not values; find walks it from key to key.
      if (last != kNone) tok_[last].next = element;
      last = element;
      // A container's len counts its elements or members, not bytes of text.
      ++tok_[t].len;
      skip_space(pos);
      if (*pos >= len_) return kNone;
      if (text_[*pos] == ',') {
        ++*pos;
        continue;
      }
      if (text_[*pos] == (object ? '}' : ']')) {
        ++*pos;
        return t;
      }
      return kNone;
    }
  }
  if (c == '"') {
    size_t end = i + 1;
    bool esc = false;
    if (!scan_string(&end, &esc)) return kNone;
    const int t =
        add(Type::String, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(end - i - 1));
    if (t == kNone) return kNone;
    tok_[t].escaped = esc;
    *pos = end + 1;
    return t;
  }
  if (c == '-' || is_digit(c)) {
    size_t end = i;
    double value = 0;
    if (!scan_number(&end, &value)) return kNone;
    *pos = end;
    const int t = add(Type::Number, static_cast<uint32_t>(i), static_cast<uint32_t>(end - i));
    if (t != kNone) tok_[t].num = value;
    return t;
  }
  const std::string_view rest(text_ + i, len_ - i);
  for (auto [word, type] : {std::pair{std::string_view("true"), Type::True},
                            std::pair{std::string_view("false"), Type::False},
                            std::pair{std::string_view("null"), Type::Null}}) {
    // substr stops at the end of the text, so a cut-off word such as "tru" just compares unequal.
    if (rest.substr(0, word.size()) == word) {
      *pos = i + word.size();
      return add(type, static_cast<uint32_t>(i), static_cast<uint32_t>(word.size()));
    }
  }
  return kNone;
}

// Does not check t; callers make sure it is a string or key token first.
StringCursor FlatJson::cursor(int t) const {
  return StringCursor(text_ + tok_[t].start, tok_[t].len, tok_[t].escaped);
}

// Returns the index of the value, not of the key. ASCII case is ignored, and the first of
// duplicate keys wins.
int FlatJson::find(int object, std::string_view key) const {
  if (!is_object(object)) return kNone;
  for (int k = first(object); k != kNone; k = tok_[k].next) {
    const Token& tk = tok_[k];
    if (!tk.escaped) {
      // Nearly every key: compare the raw bytes, length first.
      if (tk.len != key.size()) continue;
      const char* p = text_ + tk.start;
      // The length test guards key[0]: with both lengths zero there is no first byte to compare.
      if (tk.len > 0 &&
          lower(static_cast<unsigned char>(p[0])) != lower(static_cast<unsigned char>(key[0])))
        continue;
      size_t n = 0;
      while (n < key.size() &&
             lower(static_cast<unsigned char>(p[n])) == lower(static_cast<unsigned char>(key[n])))
        ++n;
      if (n == key.size()) return k + 1;
      continue;
    }
    // The raw length says nothing about an escaped key, as a six-character escape may stand for
    // one letter, so it is decoded and compared byte by byte.
    StringCursor cur = cursor(k);
    size_t n = 0;
    unsigned char ch;
    bool same = true;
    while (cur.next(&ch)) {
      if (n >= key.size() || lower(ch) != lower(static_cast<unsigned char>(key[n]))) {
        same = false;
        break;
      }
      ++n;
    }
    // The count rules out a key that is only a prefix of the wanted one.
    if (same && n == key.size()) return k + 1;
  }
  return kNone;
}

// Compares the decoded text exactly, case included, unlike find.
bool FlatJson::string_equals(int t, std::string_view text) const {
  if (!is_string(t)) return false;
  StringCursor cur = cursor(t);
  size_t n = 0;
  unsigned char ch;
  while (cur.next(&ch)) {
    if (n >= text.size() || ch != static_cast<unsigned char>(text[n])) return false;
    ++n;
  }
  return n == text.size();
}

// Writes at most cap - 1 decoded bytes and the NUL: "abcde" with cap 4 leaves "abc". A token that
// is not a string gives an empty text.
void FlatJson::copy_string(int t, char* dst, size_t cap) const {
  if (cap == 0) return;
  size_t n = 0;
  if (is_string(t)) {
    StringCursor cur = cursor(t);
    unsigned char ch;
    while (n + 1 < cap && cur.next(&ch)) dst[n++] = static_cast<char>(ch);
  }
  dst[n] = '\0';
}

}  // namespace ka::json
