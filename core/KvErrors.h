// The errors that readers of untrusted files and the converters' option
// routines raise, named for what was wrong. Most are thin helpers over the
// operating-system error code they have always carried, so the code and the
// message (OSErrorMessage) stay exactly as they were.
#pragma once

#include <cstdint>
#include <string>

#include "shell/noxShellBaseExtension.h"

// Reading a file ------------------------------------------------------------

// The data end before what the format needs.
[[noreturn]] inline void RaiseTruncatedData() { RaiseOSError(ERROR_INVALID_PARAMETER); }
// A header field outside what the format allows.
[[noreturn]] inline void RaiseBadHeader() { RaiseOSError(ERROR_INVALID_PARAMETER); }
// A size, a count or an offset that does not fit the format or the data.
[[noreturn]] inline void RaiseSizeOutOfRange() { RaiseOSError(ERROR_INVALID_PARAMETER); }
// Data that do not fit the screen of their mode: packed data that go on
// after the screen is full, or a mode that the data cannot hold.
[[noreturn]] inline void RaiseScreenMismatch() { RaiseOSError(ERROR_INVALID_PASSWORD); }
// Packed data that cannot be unpacked.
[[noreturn]] inline void RaiseCorruptData() { RaiseOSError(ERROR_INVALID_DATA); }

// Converting ----------------------------------------------------------------

// A palette kind, palette mode, palette index, screen mode or colour count
// that the routine does not handle.
[[noreturn]] inline void RaiseUnsupportedOption() { RaiseOSError(ERROR_INVALID_PARAMETER); }
// A picture the screen or its file cannot hold: larger than the screen,
// smaller than a screen the mode must fill, or of a size the file's header
// cannot describe.
[[noreturn]] inline void RaisePictureDoesNotFit() { RaiseOSError(ERROR_INVALID_PARAMETER); }
// A palette with more colours than the screen or its file holds, or with none
// where the conversion needs some.
[[noreturn]] inline void RaiseColorCountOutOfRange() { RaiseOSError(ERROR_INVALID_PARAMETER); }
// A colour level the hardware's table of levels does not have.
[[noreturn]] inline void RaiseLevelOutOfRange() { RaiseOSError(ERROR_INVALID_PARAMETER); }
// Colours the screen cannot write together: two that no attribute or colour
// table holds at once, a pair where one colour is needed, or a colour other
// than the two a two-colour screen writes.
[[noreturn]] inline void RaiseUnencodableColors() { RaiseOSError(ERROR_INVALID_PARAMETER); }
// A cell whose colours no ZX attribute holds (a dark and a bright colour
// together, a mixture the colour usage forbids); the cell search never
// offers one.
[[noreturn]] inline void RaiseUnencodableAttribute() { RaiseOSError(ERROR_INVALID_DATA); }
// A palette with more colours than the file's header has entries for, in the
// formats whose writers carry the invalid-data code for it.
[[noreturn]] inline void RaiseHeaderPaletteTooLarge() { RaiseOSError(ERROR_INVALID_DATA); }
// A palette kind, palette mode or palette entry refused by the palette
// routines that carry their own code for it.
[[noreturn]] inline void RaiseUnsupportedPalette() { RaiseOSError(ERROR_INVALID_PASSWORD); }
// A conversion to a chosen palette that holds no colour: there is nothing to
// map the picture to, and the message says what is missing.
[[noreturn]] inline void RaiseEmptyPalette() { throw Exception("The palette has no colors"); }

// Option values -------------------------------------------------------------

// The conversion settings hold values that no panel gives (a stored or a
// programmed setting): a refusal of one names the option and the value, so
// that the user can find what to change.

// A value an option has no name for, or one the mode has no use for:
// "Unsupported dither method: 99".
[[noreturn]] inline void RaiseUnsupportedOptionValue(const char* AOption, int64_t AValue) {
  throw EArgumentException(std::string("Unsupported ") + AOption + ": " + std::to_string(AValue));
}
// A number beyond what the mode can take: "Max color count out of range: 0".
[[noreturn]] inline void RaiseOptionOutOfRange(const char* AOption, int64_t AValue) {
  throw EArgumentException(std::string(AOption) + " out of range: " + std::to_string(AValue));
}

// Pictures ------------------------------------------------------------------

// A picture or a result without a single pixel: there is nothing to convert
// or to show, and the message says so rather than leaving the reason blank.
[[noreturn]] inline void RaiseEmptyPicture() { throw Exception("The picture is empty"); }
// A picture whose width the mode cannot store: its pixels are packed or
// grouped AMultiple to a unit, and the file has no room for part of one:
// "The picture width 6 is not a multiple of 4".
[[noreturn]] inline void RaisePictureWidthNotMultiple(int AWidth, int AMultiple) {
  throw Exception("The picture width " + std::to_string(AWidth) + " is not a multiple of " +
                  std::to_string(AMultiple));
}
// The same for a height: "The picture height 425 is not a multiple of 2".
[[noreturn]] inline void RaisePictureHeightNotMultiple(int AHeight, int AMultiple) {
  throw Exception("The picture height " + std::to_string(AHeight) + " is not a multiple of " +
                  std::to_string(AMultiple));
}
// A picture with more data than the file's header can count: "The picture of
// 4096 x 2049 pixels is too large for its file".
[[noreturn]] inline void RaisePictureTooLargeForFile(int AWidth, int AHeight) {
  throw Exception("The picture of " + std::to_string(AWidth) + " x " + std::to_string(AHeight) +
                  " pixels is too large for its file");
}
