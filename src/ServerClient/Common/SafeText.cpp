#include "ServerClient/Common/SafeText.h"

#include <array>
#include <cstdint>

namespace kel {

namespace {

char lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isNameChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool isBlank(char c) noexcept {
  return c == ' ' || c == '\t';
}

bool isSpace(char c) noexcept {
  return isBlank(c) || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Headers whose whole value is a secret, however it is written ("Cookie: a=b; c=d").
bool isHeaderName(std::string_view name) noexcept {
  std::string lowered;
  for (char c : name) lowered += lower(c);
  return lowered.find("authorization") != std::string::npos ||
         lowered.find("cookie") != std::string::npos;
}

// Where a bare value (a number, a word, a cookie or query value) ends.
bool endsBareValue(char c) noexcept {
  switch (c) {
    case ',':
    case ';':
    case '&':
    case '}':
    case ']':
    case ')':
    case '"':
    case '\'':
    case '\\':
    case '<':
    case '>':
      return true;
    default:
      return isSpace(c);
  }
}

bool endsAuthority(char c) noexcept {
  return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == '\\' || isSpace(c);
}

// The end of a JSON string whose opening quote is at `open` (the end of the text when it is cut
// short): just past the closing quote.
std::size_t stringEnd(std::string_view text, std::size_t open) noexcept {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of an object or list whose opening bracket is at `open`, brackets inside strings not
// counted; the end of the text when it is cut short.
std::size_t bracketEnd(std::string_view text, std::size_t open) noexcept {
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = stringEnd(text, i) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

std::size_t bareEnd(std::string_view text, std::size_t from) noexcept {
  while (from < text.size() && !endsBareValue(text[from])) ++from;
  return from;
}

std::size_t lineEnd(std::string_view text, std::size_t from) noexcept {
  while (from < text.size() && text[from] != '\n' && text[from] != '\r' && text[from] != '"' &&
         !(text[from] == '\\' && from + 1 < text.size() &&
           (text[from + 1] == 'n' || text[from + 1] == 'r' || text[from + 1] == '"'))) {
    ++from;
  }
  return from;
}

bool startsLine(std::string_view text, std::size_t at) noexcept {
  while (at > 0 && isBlank(text[at - 1])) --at;
  return at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
}

// Writes the redacted form of the value that starts at `at` and returns where it ends. `line`
// makes a value that is not quoted or bracketed run to the end of the line.
std::size_t redactValue(std::string_view text, std::size_t at, bool line, std::string& out) {
  if (at >= text.size()) return at;
  if (text[at] == '"') {
    const std::size_t end = stringEnd(text, at);
    out += '"';
    out += kRedacted;
    if (end > at + 1 && text[end - 1] == '"') out += '"';
    return end;
  }
  if (text.substr(at).starts_with("\\\"")) {
    // A string inside a string: {\"token\":\"abc\"}.
    const auto close = text.find("\\\"", at + 2);
    out += "\\\"";
    out += kRedacted;
    if (close == std::string_view::npos) return text.size();
    out += "\\\"";
    return close + 2;
  }
  if (text[at] == '{' || text[at] == '[') {
    out += kRedacted;
    return bracketEnd(text, at);
  }
  const std::size_t end = line ? lineEnd(text, at) : bareEnd(text, at);
  if (end > at) out += kRedacted;
  return end;
}

}  // namespace

bool isSecretName(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 10> kParts{
      "token",         "password", "passwd",  "secret",     "cookie",
      "authorization", "apikey",   "api_key", "privatekey", "private_key"};
  if (equalsIgnoringCase(name, "pwd") || equalsIgnoringCase(name, "pass")) return true;
  std::string lowered;
  lowered.reserve(name.size());
  for (char c : name) lowered += lower(c);
  // A token's scheme ("token_type": "Bearer") says how a secret is used, not what it is.
  if (lowered.ends_with("type")) return false;
  for (auto part : kParts) {
    if (lowered.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string redactSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A URL's user name and password: scheme://user:pass@host.
    if (text.substr(i).starts_with("://")) {
      out += "://";
      i += 3;
      std::size_t end = i;
      while (end < text.size() && !endsAuthority(text[end])) ++end;
      const auto at = text.substr(i, end - i).rfind('@');
      if (at != std::string_view::npos) {
        out += kRedacted;
        i += at;  // the '@' and the host are copied on
      }
      continue;
    }
    if (!isNameChar(text[i])) {
      out += text[i++];
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && isNameChar(text[i])) ++i;
    const std::string_view name = text.substr(start, i - start);
    out += name;

    // Credentials named by a scheme rather than a key: "Bearer abc", the frame "AUTH abc".
    if ((equalsIgnoringCase(name, "bearer") || name == "AUTH") && i + 1 < text.size() &&
        text[i] == ' ' && !endsBareValue(text[i + 1])) {
      out += ' ';
      out += kRedacted;
      i = bareEnd(text, i + 1);
      continue;
    }
    if (!isSecretName(name)) continue;

    // name, an optional closing quote, a separator, the value.
    std::size_t j = i;
    bool quoted = false;
    if (j < text.size() && text[j] == '"') {
      quoted = true;
      ++j;
    } else if (text.substr(j).starts_with("\\\"")) {
      quoted = true;
      j += 2;
    }
    while (j < text.size() && isBlank(text[j])) ++j;
    if (j >= text.size() || (text[j] != ':' && text[j] != '=')) continue;
    const char separator = text[j++];
    while (j < text.size() && isBlank(text[j])) ++j;

    bool line = false;
    if (!quoted && separator == ':') {
      // "Cookie: ...", or a "field: value" line of a record's description. Elsewhere a bare
      // "token:" is prose ("Error saving token: ...") unless a quoted or bracketed value follows.
      line = isHeaderName(name) || startsLine(text, start);
      const bool structured =
          j < text.size() && (text[j] == '"' || text[j] == '{' || text[j] == '[');
      if (!line && !structured) continue;
    }
    out.append(text.substr(i, j - i));
    i = redactValue(text, j, line, out);
  }
  return out;
}

std::string truncateForDisplay(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "\u2026 (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string displayText(std::string_view text, std::size_t limit) {
  return truncateForDisplay(redactSecrets(text), limit);
}

namespace {

void appendHex(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

// The length of the valid UTF-8 sequence at `at` and its code point; 0 when invalid.
std::size_t utf8Sequence(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(k) & 0x3F);
  }
  if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20 || c == 0x7F) {
        appendHex(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    std::uint32_t codePoint = 0;
    const std::size_t length = utf8Sequence(text, i, codePoint);
    if (length == 0) {
      appendHex(out, c);
      ++i;
    } else if (codePoint <= 0x9F) {
      appendHex(out, codePoint);  // a C1 control
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace kel
