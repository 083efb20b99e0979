// UTF-8, the encoding of every text inside the program: the one coder for
// the places that turn other encodings (UTF-16 names, single-byte code
// pages, a machine's character set) into it and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Appends the UTF-8 bytes of ACode (up to four bytes, for values up to
// 0x1FFFFF; the caller keeps to the values it means to write).
void AppendUtf8(std::string& AOut, char32_t ACode);

// The length of the sequence a lead byte starts, 1 to 4, or 0 for a byte
// that starts none (a continuation byte, or a lead no well-formed sequence
// has: C0, C1, F5 and above).
int Utf8LeadLength(uint8_t ALead);

// The character at AAt of a UTF-8 text into ACode, and AAt moved past it.
// False, with AAt moved past one byte, where no well-formed character
// starts: a stray continuation byte, a sequence cut short, an overlong form,
// a surrogate or a value past U+10FFFF. AAt must lie inside the text.
bool NextUtf8(std::string_view AText, size_t& AAt, char32_t& ACode);
