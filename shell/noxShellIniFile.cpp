/*
 * Converts between INI text and a flat map from slash-separated setting paths to each value's
 * written text. ParseIniSettings splits the text into lines, tracks the current group and joins it
 * to each unescaped key, keeping the value's trimmed text still escaped. FormatIniSettings groups
 * paths by their first part and writes the keys escaped and the values unchanged. Keys use %XX and
 * %UXXXX escapes with '\' for '/', values use C-style escapes and quotes, and '@' marks typed
 * values. Decoded escapes pass through TUtf16Sink, which joins surrogate units into UTF-8.
 */
#include "shell/noxShellIniFile.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "rtl/KvUtf8.h"

namespace {

constexpr std::string_view KBlanks = " \t\f\v";
constexpr char KHexDigits[] = "0123456789ABCDEF";
constexpr char KLowerHexDigits[] = "0123456789abcdef";

std::string_view Trim(std::string_view AText) {
  const size_t first = AText.find_first_not_of(KBlanks);
  if (first == std::string_view::npos) return {};
  return AText.substr(first, AText.find_last_not_of(KBlanks) - first + 1);
}

int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

// Escapes give UTF-16 units; a pair of surrogates is one character, a lone
// surrogate the replacement character.
class TUtf16Sink {
public:
  explicit TUtf16Sink(std::string& AOut) : FOut(AOut) {}
  ~TUtf16Sink() { Flush(); }
  // A low surrogate right after a pending high one completes the pair: D83D then DE00 gives
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  void Unit(uint16_t AUnit) {
    if (FHigh != 0 && AUnit >= 0xDC00 && AUnit <= 0xDFFF) {
      AppendUtf8(FOut, 0x10000 + ((FHigh - 0xD800u) << 10) + (AUnit - 0xDC00u));
      FHigh = 0;
      return;
    }
    // Any other unit first flushes a pending high surrogate as U+FFFD. A new high unit then waits
    // for its partner, and a lone low unit becomes U+FFFD.
    Flush();
    if (AUnit >= 0xD800 && AUnit <= 0xDBFF)
      FHigh = AUnit;
    else if (AUnit >= 0xDC00 && AUnit <= 0xDFFF)
      AppendUtf8(FOut, 0xFFFD);
    else
      AppendUtf8(FOut, AUnit);
  }
  void Code(uint32_t ACode) {
    Flush();
    AppendUtf8(FOut, ACode);
  }
  // Plain bytes of the text go as they are.
  void Byte(char AByte) {
    Flush();
    FOut += AByte;
  }
  void Flush() {
    // A high surrogate that is never followed by its low half becomes one replacement character.
    if (FHigh != 0) AppendUtf8(FOut, 0xFFFD);
    FHigh = 0;
  }

private:
  std::string& FOut;
  uint16_t FHigh = 0;
};

// The next character of UTF-8 text. A byte that starts no valid sequence is
// one replacement character.
uint32_t NextCodePoint(std::string_view AText, size_t& AAt) {
  char32_t code = 0;
  return NextUtf8(AText, AAt, code) ? code : 0xFFFD;
}

void AppendKeyUnit(std::string& AOut, uint32_t AUnit) {
  AOut += "%U";
  // Always four uppercase digits, so 0x263A gives "%U263A".
  for (int shift = 12; shift >= 0; shift -= 4) AOut += KHexDigits[(AUnit >> shift) & 0xF];
}

// A group line's name, or false for a line that is no group name.
bool GroupName(std::string_view ALine, std::string& AName) {
  if (ALine.size() < 3 || ALine.front() != '[' || ALine.back() != ']') return false;
  // Blanks inside the brackets are ignored and a name holding another bracket is rejected; "[ a\b
  // ]" gives the group "a/b".
  const std::string_view inner = Trim(ALine.substr(1, ALine.size() - 2));
  if (inner.empty() || inner.find_first_of("[]") != std::string_view::npos) return false;
  // "[General]" holds the top level; a group really named so is written "[%General]".
  if (inner == "General")
    AName.clear();
  else if (inner == "%General")
    AName = "General";
  else
    AName = NormalizeIniPath(UnescapeIniKey(inner));
  return true;
}

}  // namespace

std::string NormalizeIniPath(std::string_view APath) {
  std::string out;
  out.reserve(APath.size());
  for (const char c : APath) {
    if (c == '/' || c == '\\') {
      // Runs of '/' or '\' collapse to one '/' and a leading one is dropped, while a trailing one
      // is removed below: "//a\\b/" gives "a/b".
      if (!out.empty() && out.back() != '/') out += '/';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string EscapeIniKey(std::string_view AKey) {
  std::string out;
  out.reserve(AKey.size() * 3 / 2);
  for (size_t at = 0; at < AKey.size();) {
    // Invalid UTF-8 reads as U+FFFD and is written as "%UFFFD".
    const uint32_t code = NextCodePoint(AKey, at);
    if (code == '/') {
      out += '\\';
    } else if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') ||
               code == '_' || code == '-' || code == '.') {
      out += static_cast<char>(code);
    } else if (code <= 0xFF) {
      out += '%';
      out += KHexDigits[code >> 4];
      out += KHexDigits[code & 0xF];
    } else if (code <= 0xFFFF) {
      AppendKeyUnit(out, code);
    } else {
      AppendKeyUnit(out, 0xD800 + ((code - 0x10000) >> 10));
      AppendKeyUnit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string UnescapeIniKey(std::string_view AKey) {
  std::string out;
  out.reserve(AKey.size());
  TUtf16Sink sink(out);
  for (size_t i = 0; i < AKey.size();) {
    const char c = AKey[i];
    if (c == '\\') {
      sink.Byte('/');
      ++i;
      continue;
    }
    if (c == '%') {
      // "%U" needs four hex digits and a plain "%" needs two. When they are missing or not hex,
      // the '%' falls through and is kept as an ordinary character.
      const bool wide = i + 1 < AKey.size() && AKey[i + 1] == 'U';
      const size_t first = i + (wide ? 2 : 1), digits = wide ? 4 : 2;
      uint32_t unit = 0;
      bool ok = first + digits <= AKey.size();
      for (size_t d = 0; ok && d < digits; ++d) {
        const int v = HexValue(AKey[first + d]);
        ok = v >= 0;
        unit = (unit << 4) | static_cast<uint32_t>(v < 0 ? 0 : v);
      }
      if (ok) {
        sink.Unit(static_cast<uint16_t>(unit));
        i = first + digits;
        continue;
      }
    }
    // Keys are UTF-8 text; a byte that is not becomes the replacement character.
    sink.Code(NextCodePoint(AKey, i));
  }
  // The sink is flushed before returning because its destructor runs only after the return value
  // is built, so a trailing high surrogate would otherwise be lost.
  sink.Flush();
  return out;
}

std::string EscapeIniValue(std::string_view AValue) {
  std::string text;
  // A leading "@" marks a value of another kind; a string's own is doubled.
  if (!AValue.empty() && AValue.front() == '@') text += '@';
  text += AValue;
  std::string out;
  out.reserve(text.size() + 2);
  bool quote = false, escapeHexDigit = false;
  for (const char c : text) {
    // Any of these characters, or a leading or trailing space in the result, makes the whole value
    // quoted.
    if (c == ';' || c == ',' || c == '=' || c == '#') quote = true;
    // "\x1" followed by "a" would read as "\x1a": a hex digit after a
    // numeric escape is escaped too.
    if (escapeHexDigit && HexValue(c) >= 0) {
      out += "\\x";
      out += KLowerHexDigits[static_cast<uint8_t>(c) >> 4];
      out += KLowerHexDigits[static_cast<uint8_t>(c) & 0xF];
      continue;
    }
    escapeHexDigit = false;
    switch (c) {
      case '\0': out += "\\0", escapeHexDigit = true; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"':
      case '\\':
        out += '\\';
        out += c;
        break;
      default:
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
          out += "\\x";
          out += KLowerHexDigits[static_cast<uint8_t>(c) >> 4];
          out += KLowerHexDigits[static_cast<uint8_t>(c) & 0xF];
          escapeHexDigit = true;
        } else {
          out += c;
        }
    }
  }
  if (quote || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) out = '"' + out + '"';
  return out;
}

bool UnescapeIniValue(std::string_view AWritten, std::string& AValue) {
  // The text is trimmed first, then each unescaped '"' is dropped, so quoting only shields inner
  // leading or trailing blanks from that trim.
  const std::string_view written = Trim(AWritten);
  std::string text;
  text.reserve(written.size());
  {
    TUtf16Sink sink(text);
    for (size_t i = 0; i < written.size();) {
      const char c = written[i++];
      if (c == '"') continue;  // quotes only keep what they hold as it is
      if (c != '\\') {
        sink.Byte(c);
        continue;
      }
      // A backslash at the very end is dropped.
      if (i >= written.size()) break;
      const char e = written[i++];
      switch (e) {
        case 'a': sink.Byte('\a'); break;
        case 'b': sink.Byte('\b'); break;
        case 'f': sink.Byte('\f'); break;
        case 'n': sink.Byte('\n'); break;
        case 'r': sink.Byte('\r'); break;
        case 't': sink.Byte('\t'); break;
        case 'v': sink.Byte('\v'); break;
        case 'x':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
          // As many digits as follow; the unit is their value's low 16 bits.
          const int base = e == 'x' ? 16 : 8;
          // Octal starts from its first digit and accepts only 0-7: "\101" gives 65 and "\x41"
          // gives 0x41, both 'A'.
          uint32_t unit = e == 'x' ? 0 : static_cast<uint32_t>(e - '0');
          size_t digits = 0;
          for (; i < written.size(); ++i, ++digits) {
            const int v = HexValue(written[i]);
            if (v < 0 || v >= base) break;
            unit = ((unit * static_cast<uint32_t>(base)) + static_cast<uint32_t>(v)) & 0xFFFF;
          }
          if (e == 'x' && digits == 0) {
            sink.Byte('x');  // "\x" without digits
            break;
          }
          sink.Unit(static_cast<uint16_t>(unit));
          break;
        }
        default: sink.Byte(e);  // '"', '\'', '?', '\\' and unknown escapes: the character itself
      }
    }
  }
  if (text.empty() || text.front() != '@') {
    AValue = std::move(text);
    return true;
  }
  // "@@..." is a string that began with '@', so one '@' is removed.
  if (text.size() > 1 && text[1] == '@') {
    AValue = text.substr(1);
    return true;
  }
  // "@Kind(...)": a string or bytes give their text; other kinds are no string.
  const size_t open = text.find('(');
  // A leading '@' without a closing "(...)" form is kept as plain text.
  if (open == std::string::npos || text.back() != ')') {
    AValue = std::move(text);
    return true;
  }
  const std::string kind = text.substr(1, open - 1);
  // "@String(abc)" gives "abc"; any other kind returns false and leaves AValue unchanged.
  if (kind != "String" && kind != "ByteArray") return false;
  AValue = text.substr(open + 1, text.size() - open - 2);
  return true;
}

TnoxIniSettings ParseIniSettings(std::string_view AText) {
  TnoxIniSettings settings;
  // A UTF-8 byte order mark at the start is skipped.
  if (AText.substr(0, 3) == "\xEF\xBB\xBF") AText.remove_prefix(3);
  std::string group;
  while (!AText.empty()) {
    // Splitting at either '\r' or '\n' leaves an empty line inside each CRLF, which the empty-line
    // check then skips.
    const size_t end = AText.find_first_of("\r\n");
    const std::string_view line = Trim(AText.substr(0, end));
    AText.remove_prefix(end == std::string_view::npos ? AText.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      std::string name;
      // A bracket line that is no valid group name is ignored, and the previous group stays
      // current.
      if (GroupName(line, name)) group = std::move(name);
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Keys are unescaped and normalized like group names. An empty key is skipped, and a repeated
    // path keeps the later value.
    const std::string key = NormalizeIniPath(UnescapeIniKey(Trim(line.substr(0, equals))));
    if (key.empty()) continue;
    // Values keep their written, still escaped text; only the surrounding blanks are removed.
    settings[group.empty() ? key : group + '/' + key] = std::string(Trim(line.substr(equals + 1)));
  }
  return settings;
}

std::string FormatIniSettings(const TnoxIniSettings& ASettings) {
  // Group by the first part of the path; the top level comes first.
  std::map<std::string, std::vector<std::pair<std::string_view, std::string_view>>> groups;
  std::vector<std::pair<std::string_view, std::string_view>> top;
  for (const auto& [path, value] : ASettings) {
    const size_t slash = path.find('/');
    if (slash == std::string::npos)
      top.emplace_back(path, value);
    else
      groups[path.substr(0, slash)].emplace_back(std::string_view(path).substr(slash + 1), value);
  }
  std::string out;
  const auto section = [&out](const std::string& AHeader,
                              const std::vector<std::pair<std::string_view, std::string_view>>& AEntries) {
    if (!out.empty()) out += '\n';
    out += '[' + AHeader + "]\n";
    for (const auto& [key, value] : AEntries) {
      out += EscapeIniKey(key);
      out += '=';
      // Values are written unchanged, matching ParseIniSettings, which keeps them in written form.
      out += value;
      out += '\n';
    }
  };
  if (!top.empty()) section("General", top);
  // A group really named "General" is written "[%General]" so that it is not read back as the top
  // level.
  for (const auto& [name, entries] : groups) section(name == "General" ? "%General" : EscapeIniKey(name), entries);
  return out;
}
