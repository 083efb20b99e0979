/*
 * Builds the seed inputs for the importer fuzz target and checks what they reach.
 * ConverterImporterSeeds runs every converter mode on a made-up picture and turns each written
 * file into one input, with the result's next file as its companion. ImporterClassesDecoding
 * parses an input as the target does and returns the classes whose Decode succeeds.
 * FamilyImporterSeeds uses that list to copy each seed once per family it reaches, with the family
 * number put into the flags byte. Each public function calls InitializeImporters first, so any of
 * them can be called on its own.
 */
#include "fuzz/KvImporterSeeds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/KvDestEngines.h"
#include "bitmap/B32.h"
#include "core/KvBitmap.h"
#include "core/KvDestEngineOptions.h"
#include "core/KvDestProgress.h"
#include "core/KvStream.h"
#include "fuzz/KvImporterFuzzInput.h"
#include "importers/KvImporterUnits.h"
#include "rtl/KvSysUtils.h"

namespace {

// Smooth ramps with a few hard edges: every mode keeps several colours.
std::unique_ptr<TBitmap32> Picture(int AWidth, int AHeight) {
  auto b = std::make_unique<TBitmap32>(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      // Red runs from 0 at the left edge to 255 at the right: with width 320, x = 319 gives 255
      // and x = 160 gives 127; the max(1, ...) keeps a width or height of 1 from dividing by zero.
      const uint32_t r = static_cast<uint32_t>(x * 255 / std::max(1, AWidth - 1));
      const uint32_t g = static_cast<uint32_t>(y * 255 / std::max(1, AHeight - 1));
      // Blue alternates between 30 and 220 over a 16 by 16 checkerboard, which gives the hard
      // edges.
      const uint32_t bl = ((x / 16 + y / 16) & 1) ? 220u : 30u;
      *b->GetPixelPtr(x, y) = 0xFF000000u | (r << 16) | (g << 8) | bl;
    }
  return b;
}

// Each byte that isn't a letter or digit becomes an underscore, so "a b/c" turns into "a_b_c"; the
// cast keeps bytes above 127 from reaching isalnum as negative values.
std::string SafeName(std::string AText) {
  for (char& c : AText)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return AText;
}

std::vector<uint8_t> Bytes(TKvStream& AStream) {
  const uint8_t* p = AStream.GetMemory();
  // A stream without memory gives an empty file rather than a null read.
  return p ? std::vector<uint8_t>(p, p + AStream.GetSize()) : std::vector<uint8_t>();
}

}  // namespace

std::vector<TKvImporterSeed> ConverterImporterSeeds() {
  InitializeImporters();
  std::vector<TKvImporterSeed> seeds;
  TKvDestEngineList& list = DestEngineList();
  for (int p = 0; p < list.GetCount(); ++p) {
    TKvDestSubTypes& modes = list.GetSubTypes(p);
    for (int m = 0; m < modes.GetCount(); ++m) {
      const TKvDestEngineClass& cls = *modes.GetObject(m);
      // Stays null when Convert produces no streams; the loop below then yields no files for this
      // mode.
      std::unique_ptr<TKvStreamList> streams;
      try {
        auto engine = cls.Create();
        auto options = engine->CreateOptions();
        options->UpdatePalette();
        auto picture = Picture(options->GetWidth(), options->GetHeight());
        TKvDestProgress progress;
        bool abort = false;
        TKvConvertArgs args{&abort, *picture, nullptr, nullptr, *options, progress, streams};
        cls.Convert(args);
      } catch (const Exception& e) {
        std::fprintf(stderr, "%s / %s: %s\n", list.GetString(p).c_str(), modes.GetString(m).c_str(),
                     e.Message().c_str());
        continue;
      }
      // The files of one result: each stream, then its sub-streams, named
      // as saving names them (some streams put the name into their header).
      std::vector<std::pair<std::string, TKvStream*>> files;
      for (int i = 0; streams && i < streams->GetCount(); ++i) {
        TKvStream& stream = *streams->GetStream(i);
        std::string name = "picture." + stream.GetExtension();
        stream.AdjustFileName(name);
        stream.StoreFileName(name);
        files.emplace_back(name, &stream);
        for (int k = 0; k < stream.GetSubStreamCount(); ++k) {
          TKvStream& sub = *stream.GetSubStream(k);
          // The sub-stream keeps the main file's adjusted base name, so a main "picture.abc" with
          // sub extension "xyz" gives "picture.xyz"; a name without a dot keeps the whole name as
          // its base, because substr(0, npos) takes everything.
          std::string subName = name.substr(0, name.find_last_of('.')) + "." + sub.GetExtension();
          sub.AdjustFileName(subName);
          sub.StoreFileName(subName);
          files.emplace_back(subName, &sub);
        }
      }
      const size_t n = files.size();
      for (size_t i = 0; i < n; ++i) {
        const std::string& name = files[i].first;
        TKvStream& main = *files[i].second;
        // Larger files would slow every fuzzing run down for little gain.
        if (main.GetSize() > 0x20000) continue;
        // The companion is the next file, wrapping around: with files a, b, c the companions are
        // b, c, a; a lone file gets none.
        TKvStream* companion = n > 1 ? files[(i + 1) % n].second : nullptr;
        const size_t dot = name.find_last_of('.');
        // The extension keeps its dot, and a name without one gives the empty extension, the last
        // entry of the extension table.
        const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
        // Flags 0: no wrapper and the whole registry; equal names are numbered by the writer, and
        // a companion over 0xFFFF bytes is dropped by MakeImporterFuzzInput.
        seeds.push_back({SafeName(list.GetString(p) + "_" + modes.GetString(m)) + "." + SafeName(main.GetExtension()),
                         MakeImporterFuzzInput(ext, 0, Bytes(main),
                                               companion ? Bytes(*companion) : std::vector<uint8_t>())});
      }
    }
  }
  return seeds;
}

std::vector<std::string> ImporterClassesDecoding(const std::vector<uint8_t>& AInput) {
  InitializeImporters();
  std::vector<std::string> classes;
  TKvImporterFuzzInput input;
  // An input too short or too long for the target reaches no class.
  if (!input.Parse(AInput.data(), AInput.size())) return classes;
  TKvImporterFuzzSource source(input);
  std::unique_ptr<TKvSourceEngineList> list;
  try {
    // Asks the same classes as the fuzz target, so a seed with family bits set only counts the
    // classes of that family.
    list = source.FindEngines(ImporterFuzzClasses(input.Family));
  } catch (const Exception&) {
    return classes;
  }
  for (int i = 0; i < list->GetCount(); ++i) {
    TKvSourceEngine& engine = *list->GetEngine(i);
    try {
      // Only a Decode that returns true counts; a false result and a thrown Exception both leave
      // the class out.
      if (engine.Decode()) classes.push_back(engine.ClassType().GetClassName());
    } catch (const Exception&) {
      // Offered but unreadable: this input does not reach the class's decoder whole.
    }
  }
  return classes;
}

std::vector<TKvImporterSeed> FamilyImporterSeeds(const std::vector<TKvImporterSeed>& ASeeds) {
  InitializeImporters();
  std::map<std::string, unsigned> familyOf;
  const auto& families = ImporterFuzzFamilies();
  for (size_t f = 0; f < families.size(); ++f)
    for (const TKvSourceEngineClass* c : families[f]) familyOf[c->GetClassName()] = static_cast<unsigned>(f + 1);
  std::vector<TKvImporterSeed> seeds;
  for (const TKvImporterSeed& s : ASeeds) {
    std::set<unsigned> reached;
    // A class name missing from the map is inserted as 0 and then skipped as family 0; the set
    // gives one copy per family even when several classes in it decode.
    for (const std::string& c : ImporterClassesDecoding(s.Input)) reached.insert(familyOf[c]);
    for (unsigned f : reached) {
      // Only 6 bits of the flags byte hold the family, so numbers 64 and up can't be written; a
      // seed under 2 bytes has no flags byte to change.
      if (f == 0 || f >= (1u << (8 - ImporterFuzzFamilyShift)) || s.Input.size() < 2) continue;
      TKvImporterSeed copy = s;
      copy.Name += "_f" + std::to_string(f);
      // The two wrapper bits are kept and the family bits replaced: flags 0x01 with family 3 gives
      // 0x01 | 0x0C = 0x0D.
      copy.Input[1] = static_cast<uint8_t>((copy.Input[1] & ((1 << ImporterFuzzFamilyShift) - 1)) |
                                           (f << ImporterFuzzFamilyShift));
      seeds.push_back(std::move(copy));
    }
  }
  return seeds;
}
