/*
 * Tests the INI reader and writer. Text is parsed into a map from slash-separated paths to written
 * values, and that map is formatted back. Values and keys are escaped to and from their written
 * forms. A randomized run checks that whatever is read from damaged text survives a write and a
 * re-read.
 */
#include "shell/noxShellIniFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace std::string_literals;

// Which lines count, and under which group.
TEST(noxShellIniFile, EveryWellFormedLineIsReadUnderTheLastWellFormedGroup) {
  // A bracket line is a group only when it holds one whole non-blank name, which is trimmed. An
  // invalid key byte becomes U+FFFD while the value keeps its raw byte. Empty path parts are
  // dropped, and a key left with no parts is dropped too.
  const struct {
    const char* Name;
    std::string Text;
    TnoxIniSettings Expected;
  } cases[] = {
      {"the program's own file",
       "[Software]\nNoxwell%20Software\\Kovrel\\Path=/pictures\nNoxwell%20Software\\Kovrel\\LastMode=Standard\n",
       {{"Software/Noxwell Software/Kovrel/Path", "/pictures"},
        {"Software/Noxwell Software/Kovrel/LastMode", "Standard"}}},
      {"malformed group lines keep the group",
       "[A]\n[[[\nx=1\n[b]c\ny=2\n[]\n[ ]\nz=3\n[d\n]\nw=4\n",
       {{"A/x", "1"}, {"A/y", "2"}, {"A/z", "3"}, {"A/w", "4"}}},
      {"a well-formed group changes it", "top=0\n[A]\nx=1\n[ B ]\nx=2\n",
       {{"top", "0"}, {"A/x", "1"}, {"B/x", "2"}}},
      {"other lines are skipped", "[A]\nno value\n=no key\n;k=1\n#k=2\n  key = v a l  \n\x01\xff=\xfe\n",
       {{"A/key", "v a l"}, {"A/\x01\xEF\xBF\xBD", "\xfe"}}},
      {"the top level and a group named General", "[General]\nk=1\n[%General]\nk=2\n", {{"k", "1"}, {"General/k", "2"}}},
      {"any line end, a byte order mark, the last of a path wins", "\xEF\xBB\xBF[A]\r\nx=1\ry=2\r\n\nx=3",
       {{"A/x", "3"}, {"A/y", "2"}}},
      {"paths lose empty parts", "[a\\\\b]\n\\c\\\\d\\=1\n[\\]\n\\=2\n", {{"a/b/c/d", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ParseIniSettings(c.Text), c.Expected);
  }
}

// The written forms are those of the files written so far, and every string
// reads back as it was written.
TEST(noxShellIniFile, ValuesAndKeysReadBackAsWritten) {
  const struct {
    std::string Value, Written;
  } values[] = {
      {"", ""},
      {"/home/u/Палитры", "/home/u/Палитры"},
      {"a,b", "\"a,b\""},
      {"x;y=z#", "\"x;y=z#\""},
      {" padded ", "\" padded \""},
      {"@at", "@@at"},
      {"C:\\dir \"q\"", "C:\\\\dir \\\"q\\\""},
      {"\n\t\r", "\\n\\t\\r"},
      {"\x01" "a", "\\x01\\x61"},
      {"\0" "1"s, "\\0\\x31"},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.Value);
    // Characters that would end or change a value force quotes, and a leading @ is doubled.
    // Control bytes become escapes, and a character right after a \x01 or \0 escape is itself
    // written as \xNN.
    EXPECT_EQ(EscapeIniValue(v.Value), v.Written);
    std::string read;
    ASSERT_TRUE(UnescapeIniValue(v.Written, read));
    EXPECT_EQ(read, v.Value);
  }
  const struct {
    std::string Key, Written;
  } keys[] = {
      {"Noxwell Software/Kovrel/Path", "Noxwell%20Software\\Kovrel\\Path"},
      {"a-b_c.d%", "a-b_c.d%25"},
      {"Ж\xF0\x9F\x98\x80", "%U0416%UD83D%UDE00"},
      {"é", "%E9"},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.Key);
    // Space becomes %20, % becomes %25 and / becomes a backslash. Characters up to U+00FF become
    // %XX; higher ones become %UXXXX, and characters above U+FFFF become a surrogate pair.
    EXPECT_EQ(EscapeIniKey(k.Key), k.Written);
    EXPECT_EQ(UnescapeIniKey(k.Written), k.Key);
  }
}

// Values written by hand or of kinds this program does not write.
TEST(noxShellIniFile, ForeignValues) {
  const struct {
    const char* Written;
    bool IsString;
    std::string Value;
  } cases[] = {
      {"\"quoted\"  ", true, "quoted"},
      {"half\"quoted, kept\"", true, "halfquoted, kept"},
      {"\\x41\\102\\?\\q", true, "AB?q"},
      {"\\xd83d\\xde00", true, "\xF0\x9F\x98\x80"},
      {"\\xd83d!", true, "\xEF\xBF\xBD!"},
      {"\\x", true, "x"},
      {"end\\", true, "end"},
      {"@String(text)", true, "text"},
      {"@ByteArray(bytes)", true, "bytes"},
      {"@plain", true, "@plain"},
      {"@Invalid()", false, ""},
      {"@Variant(\\0\\0\\0\\x7f)", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Written);
    std::string read;
    // Spaces after closing quotes are dropped, and inner quotes are removed. Both hex and octal
    // escapes are read, and an unknown escape keeps its letter. A lone high surrogate becomes
    // U+FFFD. Only @String and @ByteArray count as strings.
    EXPECT_EQ(UnescapeIniValue(c.Written, read), c.IsString);
    if (c.IsString) {
      EXPECT_EQ(read, c.Value);
    }
  }
}

// The file's text reads back as the settings it was made of, and what a
// damaged file is read as is written and read again unchanged.
TEST(noxShellIniFile, WrittenSettingsReadBackUnchanged) {
  const TnoxIniSettings own = {{"Software/Noxwell Software/Kovrel/LastPlatform", "Timex"},
                               {"Software/Noxwell Software/Kovrel/Path", EscapeIniValue("/a, b")},
                               {"top", "1"},
                               {"General/x", "@Variant(\\0)"}};
  const std::string text = FormatIniSettings(own);
  // Top-level keys go under [General], and paths starting General go under [%General]. Otherwise
  // the first part names the group, and groups are separated by a blank line.
  EXPECT_EQ(text,
            "[General]\ntop=1\n\n[%General]\nx=@Variant(\\0)\n\n[Software]\n"
            "Noxwell%20Software\\Kovrel\\LastPlatform=Timex\nNoxwell%20Software\\Kovrel\\Path=\"/a, b\"\n");
  EXPECT_EQ(ParseIniSettings(text), own);
  // Pseudo-random lines rich in the characters that matter.
  uint32_t state = 1;
  const std::string alphabet = "[]=\\%U0aF;#\"@ /\r\n\t\x00\x80\xC3\xFF"s;
  for (int round = 0; round < 2000; ++round) {
    std::string damaged;
    // Each round's length, up to 199, comes from the state left by the previous round.
    const int length = static_cast<int>(state % 200);
    for (int i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      damaged += (state >> 16) % 4 == 0 ? static_cast<char>(state >> 24) : alphabet[(state >> 20) % alphabet.size()];
    }
    SCOPED_TRACE(round);
    const TnoxIniSettings read = ParseIniSettings(damaged);
    // What was read must be a fixed point of formatting then parsing, and every string value must
    // survive escaping.
    ASSERT_EQ(ParseIniSettings(FormatIniSettings(read)), read);
    for (const auto& [path, written] : read) {
      std::string value;
      if (UnescapeIniValue(written, value)) {
        std::string again;
        ASSERT_TRUE(UnescapeIniValue(EscapeIniValue(value), again));
        ASSERT_EQ(again, value);
      }
    }
  }
}
