// The text of the settings file: "[group]" lines and "key=value" lines under
// them, keys and values escaped in the INI form the program has always
// written (a key's "/" is "\", other characters outside letters, digits and
// "_-." are "%XX" or "%UXXXX"; a value with ",;=#" or outer spaces is quoted,
// control characters and quotes are backslash escapes).
//
// The file is untrusted: every line that does not read as a group or a
// setting is skipped, and nothing in it can make the reader fail.
#pragma once

#include <map>
#include <string>
#include <string_view>

// The settings of a file: the path of each ("group/key", the parts joined by
// "/", UTF-8) and its value as the file writes it, still escaped. Keeping
// the written form lets values of kinds this program never reads (lists,
// variants) go back to the file as they came.
using TnoxIniSettings = std::map<std::string, std::string>;

// Reads every well-formed "key=value" line, under the last well-formed
// "[group]" line before it (none: the top level). Blank lines, comments
// (";" or "#"), lines without "=" or key and bracketed lines that are no
// group name ("[[[", "[a]b", "[]") are skipped and leave the group as it is.
// A later line for the same path wins.
TnoxIniSettings ParseIniSettings(std::string_view AText);

// The file's text: the top-level settings under "[General]" first, then one
// group per first part of the paths, each setting on its own line.
std::string FormatIniSettings(const TnoxIniSettings& ASettings);

// A path of parts split by "/" (or "\"), without empty parts.
std::string NormalizeIniPath(std::string_view APath);

std::string EscapeIniKey(std::string_view AKey);
std::string UnescapeIniKey(std::string_view AKey);

// The written form of a string value.
std::string EscapeIniValue(std::string_view AValue);
// The string a written value holds; false for a value of another kind (a
// variant, an invalid value), which reads as missing.
bool UnescapeIniValue(std::string_view AWritten, std::string& AValue);
