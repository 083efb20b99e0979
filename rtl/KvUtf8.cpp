/*
 * Encodes code points as UTF-8 and decodes one character at a time. Decoding rejects overlong
 * forms, surrogates and values past U+10FFFF by moving past a single byte, so a caller can step
 * through malformed text and still reach every later character.
 */
#include "rtl/KvUtf8.h"

void AppendUtf8(std::string& AOut, char32_t ACode) {
  if (ACode < 0x80) {
    AOut += static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACode >> 6));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACode >> 12));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACode >> 18));
    AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  }
}

int Utf8LeadLength(uint8_t ALead) {
  if (ALead < 0x80) return 1;
  if (ALead >= 0xC2 && ALead <= 0xDF) return 2;
  if (ALead >= 0xE0 && ALead <= 0xEF) return 3;
  if (ALead >= 0xF0 && ALead <= 0xF4) return 4;
  return 0;
}

bool NextUtf8(std::string_view AText, size_t& AAt, char32_t& ACode) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(AText[i]); };
  const uint8_t lead = byte(AAt);
  const int length = Utf8LeadLength(lead);
  if (length == 1) {
    ACode = lead;
    ++AAt;
    return true;
  }
  // The least value of each length: a smaller one is an overlong form.
  static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  bool valid = length != 0 && AText.size() - AAt >= static_cast<size_t>(length);
  // The lead byte's payload bits, since 0x7F >> length keeps 5, 4 or 3 bits for lengths 2, 3 and
  // 4; e.g. lead 0xE2 with length 3 keeps 0xE2 & 0x0F = 0x02.
  char32_t code = valid ? lead & (0x7F >> length) : 0;
  for (int i = 1; valid && i < length; ++i) {
    valid = (byte(AAt + i) & 0xC0) == 0x80;
    code = (code << 6) | (byte(AAt + i) & 0x3F);
  }
  // E.g. E0 80 80 passes the lead and continuation checks but decodes to 0, below least[3] =
  // 0x800, so it is refused as overlong and only one byte is skipped.
  if (!valid || code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++AAt;
    return false;
  }
  ACode = code;
  AAt += static_cast<size_t>(length);
  return true;
}
