// The machine tables of README.md and docs/machines.md against the program:
// every platform in the order of the Platform list, its screens in the order
// of the Screen list, the native files the registry-wide walk's conversions
// write, and the machines whose files are only read. A new platform, screen
// or file type fails here until the documents say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "importers/KvEveryModeWalk.h"
#include "importers/KvImporterUnits.h"
#include "platforms/KvPlatformUnits.h"

namespace {

std::vector<std::string> DocLines(const std::string& AName) {
  std::ifstream file(std::string(KV_SOURCE_DIR) + "/" + AName);
  EXPECT_TRUE(file) << "cannot read " << AName;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::string Trim(const std::string& AText) {
  const size_t first = AText.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return AText.substr(first, AText.find_last_not_of(' ') - first + 1);
}

// The trimmed cells of a table row "| a | b |"; empty for any other line.
std::vector<std::string> Cells(const std::string& ALine) {
  std::vector<std::string> cells;
  if (ALine.size() < 2 || ALine.front() != '|' || ALine.back() != '|') return cells;
  std::stringstream row(ALine.substr(1, ALine.size() - 2));
  for (std::string cell; std::getline(row, cell, '|');) cells.push_back(Trim(cell));
  return cells;
}

// The body rows of the first table after line AFrom (its header and rule
// skipped), up to the first line that is not a row.
std::vector<std::vector<std::string>> TableAfter(const std::vector<std::string>& ALines, size_t AFrom) {
  std::vector<std::vector<std::string>> rows;
  size_t i = AFrom;
  while (i < ALines.size() && Cells(ALines[i]).empty()) ++i;
  for (i += 2; i < ALines.size(); ++i) {
    std::vector<std::string> cells = Cells(ALines[i]);
    if (cells.empty()) break;
    rows.push_back(cells);
  }
  return rows;
}

// A "Files written" cell: extensions with their dots, "—" for none.
std::set<std::string> FileTypes(const std::string& ACell) {
  std::set<std::string> types;
  std::stringstream words(ACell);
  for (std::string w; words >> w;)
    if (w != "—") types.insert(w);
  return types;
}

std::string Joined(const std::set<std::string>& ATypes) {
  std::string text;
  for (const std::string& t : ATypes) text += (text.empty() ? "" : " ") + t;
  return text.empty() ? "—" : text;
}

// The README's machine table: platform, screen count, files written.
std::vector<std::vector<std::string>> ReadmeMachines() {
  const std::vector<std::string> lines = DocLines("README.md");
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "## Machines") return TableAfter(lines, i + 1);
  ADD_FAILURE() << "README.md has no \"## Machines\" section";
  return {};
}

// docs/machines.md: one section per platform, each a table of screen and
// files written.
struct TKvDocPlatform {
  std::string Name;
  std::vector<std::vector<std::string>> Screens;
};
std::vector<TKvDocPlatform> DocPlatforms() {
  const std::vector<std::string> lines = DocLines("docs/machines.md");
  std::vector<TKvDocPlatform> platforms;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("## ", 0) == 0) platforms.push_back({lines[i].substr(3), TableAfter(lines, i + 1)});
  return platforms;
}

std::vector<std::string> RegistryPlatforms() {
  InitializePlatforms();
  std::vector<std::string> names;
  for (int p = 0; p < DestEngineList().GetCount(); ++p) names.push_back(DestEngineList().GetString(p));
  return names;
}

// The extension of every file the walk wrote for the cases of APlatform and
// AMode (every mode of the platform when AMode is null).
std::set<std::string> WrittenTypes(const std::string& APlatform, const std::string* AMode) {
  std::set<std::string> types;
  const std::vector<TKvWalkCase>& cases = EveryModeCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].Platform != APlatform || (AMode && cases[i].Mode != *AMode)) continue;
    const TKvWalkResult& r = EveryModeResult(static_cast<int>(i));
    EXPECT_EQ(r.Error, "") << CaseTitle(cases[i]);
    for (const TKvWalkFile& f : r.Files) types.insert(f.Name.substr(f.Name.find_last_of('.')));
  }
  return types;
}

TEST(KvMachineTable, EveryPlatformInListOrder) {
  const std::vector<std::string> registry = RegistryPlatforms();
  std::vector<std::string> readme, docs;
  for (const auto& row : ReadmeMachines()) readme.push_back(row.at(0));
  for (const TKvDocPlatform& p : DocPlatforms()) docs.push_back(p.Name);
  EXPECT_EQ(readme, registry) << "the platforms of README.md's machine table";
  EXPECT_EQ(docs, registry) << "the sections of docs/machines.md";
}

// Importer units named after a machine that no converter unit is named
// after read that machine's files only; these read formats of converter
// platforms, or palette files, instead.
const char* const FormatUnits[] = {
    "MAG",                 // the ".mag" files MSX screens write
    "ZxSpectrumSnapshot",  // ZX Spectrum tapes and snapshots
    "Palette",             // palette files, shown as their colours
};

// A unit's name without the prefix its list gives it ("KvOpenPlatformOric": "Oric").
std::string UnitMachine(const char* AUnit, const std::string& APrefix) {
  const std::string name = AUnit;
  EXPECT_EQ(name.rfind(APrefix, 0), 0u) << name;
  return name.substr(APrefix.size());
}

std::string WithoutSpacesAndDashes(const std::string& AName) {
  std::string key;
  for (char ch : AName)
    if (ch != ' ' && ch != '-') key += ch;
  return key;
}

TEST(KvMachineTable, ReadOnlyMachines) {
  const std::vector<std::string> lines = DocLines("README.md");
  std::set<std::string> listed;
  for (const std::string& line : lines) {
    if (line.rfind("Read only", 0) != 0) continue;
    std::stringstream names(line.substr(line.find(':') + 1));
    for (std::string name; std::getline(names, name, ',');) {
      name = Trim(name);
      if (!name.empty() && name.back() == '.') name.pop_back();
      listed.insert(WithoutSpacesAndDashes(name));
    }
  }
  std::set<std::string> converters, readOnly;
  for (const TKvUnitEntry& u : PlatformUnits().Units()) converters.insert(UnitMachine(u.Name, "KvSavePlatform"));
  for (const TKvUnitEntry& u : ImporterUnits().Units()) {
    const std::string name = UnitMachine(u.Name, "KvOpenPlatform");
    if (!converters.count(name) && std::find(std::begin(FormatUnits), std::end(FormatUnits), name) == std::end(FormatUnits))
      readOnly.insert(name);
  }
  EXPECT_EQ(listed, readOnly) << "README.md's \"Read only\" line against the importer units without a converter";
  for (const std::string& p : RegistryPlatforms()) EXPECT_FALSE(listed.count(WithoutSpacesAndDashes(p))) << p;
}

// One platform's README row and docs/machines.md section: its screens and the
// files they write. One test per platform, so that each converts only its
// own screens.
class KvMachineTableRow : public ::testing::TestWithParam<int> {};

TEST_P(KvMachineTableRow, ScreensAndFiles) {
  const int index = GetParam();
  const std::string platform = RegistryPlatforms().at(static_cast<size_t>(index));
  const TKvDestSubTypes& modes = DestEngineList().GetSubTypes(index);

  const auto readme = ReadmeMachines();
  ASSERT_GT(readme.size(), static_cast<size_t>(index));
  const std::vector<std::string>& row = readme[static_cast<size_t>(index)];
  ASSERT_EQ(row.size(), 3u);
  ASSERT_EQ(row[0], platform) << "README.md's machine table, row " << index + 1;
  EXPECT_EQ(row[1], std::to_string(modes.GetCount())) << "screens of " << platform << " in README.md";
  EXPECT_EQ(Joined(FileTypes(row[2])), Joined(WrittenTypes(platform, nullptr)))
      << "files written by " << platform << " in README.md";

  const auto docs = DocPlatforms();
  ASSERT_GT(docs.size(), static_cast<size_t>(index));
  const TKvDocPlatform& section = docs[static_cast<size_t>(index)];
  ASSERT_EQ(section.Name, platform) << "docs/machines.md, section " << index + 1;
  std::vector<std::string> listed, registered;
  for (const auto& screen : section.Screens) listed.push_back(screen.at(0));
  for (int m = 0; m < modes.GetCount(); ++m) registered.push_back(modes.GetString(m));
  ASSERT_EQ(listed, registered) << "the screens of " << platform << " in docs/machines.md";
  for (size_t m = 0; m < registered.size(); ++m) {
    ASSERT_EQ(section.Screens[m].size(), 2u) << platform << " / " << registered[m];
    EXPECT_EQ(Joined(FileTypes(section.Screens[m][1])), Joined(WrittenTypes(platform, &registered[m])))
        << "files written by " << platform << " / " << registered[m] << " in docs/machines.md";
  }
}

INSTANTIATE_TEST_SUITE_P(Platforms, KvMachineTableRow, ::testing::Range(0, static_cast<int>(RegistryPlatforms().size())),
                         [](const ::testing::TestParamInfo<int>& AInfo) {
                           std::string name = std::to_string(AInfo.param) + "_" + RegistryPlatforms()[static_cast<size_t>(AInfo.param)];
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
