// Every converter mode with every named value of each option, on a small
// picture. The option setters take any of these values whatever a panel
// offers, so a conversion may refuse one with an error, but never crashes on
// it. The walk runs as two tests per mode, the palette kinds and the other
// options, so that they convert in parallel processes.
//
// To keep the walk within a minute or two of a full test run, values share
// conversions where one cannot hide another:
// - Each palette kind is set on the mode's options; a kind that leaves the
//   options as an earlier kind did (the same palettes and settings, the kind
//   itself aside) converts as that one did and is not converted again. The
//   slowest modes take only a few palette kinds of their own, and most
//   kinds leave them at their defaults.
// - The palette modes, which a converter commonly refuses, are converted one
//   at a time; the options that every converter takes (dithering, pixel
//   aspect, position, palette and colour usages, gigascreen style and
//   calculation) change together, the k-th conversion taking the k-th value
//   of each, round again where an option has fewer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/KvDest.h"
#include "core/KvDither.h"
#include "core/KvThreadJob.h"
#include "importers/KvEveryModeWalk.h"

namespace {

struct TKvOptionValue {
  std::string Title;
  std::function<void(TKvDestEngineOptions&)> Set;
};

std::vector<TKvOptionValue> EveryPaletteKind() {
  std::vector<TKvOptionValue> values;
  for (int i = 0; i < PaletteTypeCount; ++i)
    values.push_back({std::string("palette kind ") + PaletteTypeNames[i],
                      [i](TKvDestEngineOptions& o) { o.SetPaletteType(static_cast<TKvPaletteType>(i)); }});
  return values;
}

// The palette modes, one value a conversion.
std::vector<TKvOptionValue> EveryPaletteMode() {
  std::vector<TKvOptionValue> values;
  for (int i = 0; i < PaletteModeCount; ++i)
    values.push_back({std::string("palette mode ") + PaletteModeNames[i],
                      [i](TKvDestEngineOptions& o) { o.SetPaletteMode(static_cast<TKvPaletteMode>(i)); }});
  return values;
}

// The options every converter takes, all of them in each conversion.
std::vector<TKvOptionValue> EveryCommonOptionValue() {
  const TKvColorUsage usages[] = {cuDarkAndBright, cuDarkOnly, cuDarkOnlyForceBright, cuBrightOnly};
  const TKvGigaStyle styles[] = {gsLines, gsChessboard, gsMixed};
  const TKvGigaCalculation calculations[] = {gcStandard, gcLinear};
  const TKvPosition positions[] = {poFitSourceInResult, poFitResultInSource, poStretched, poCentred};
  const std::span<const TKvDitherMethodInfo> methods = KvDitherMethods();
  const int methodCount = static_cast<int>(methods.size());
  const int count = std::max({methodCount, PixelAspectCount, PaletteUsageCount});
  std::vector<TKvOptionValue> values;
  for (int k = 0; k < count; ++k) {
    const int dither = k % methodCount, aspect = k % PixelAspectCount, usage = k % PaletteUsageCount;
    const TKvColorUsage colorUsage = usages[k % std::size(usages)];
    const TKvGigaStyle style = styles[k % std::size(styles)];
    const TKvGigaCalculation calculation = calculations[k % std::size(calculations)];
    const TKvPosition position = positions[k % std::size(positions)];
    values.push_back({std::string("dithering ") + methods[dither].Name + ", pixel aspect " +
                          PixelAspectNames[aspect] + ", palette usage " + PaletteUsageNames[usage] +
                          ", colour usage " + std::to_string(colorUsage) + ", gigascreen style " +
                          std::to_string(style) + ", calculation " + std::to_string(calculation) + ", position " +
                          std::to_string(position),
                      [=](TKvDestEngineOptions& o) {
                        o.SetDitherMethod(static_cast<TKvDitherMethod>(dither));
                        o.SetPixelAspect(static_cast<TKvPixelAspect>(aspect));
                        o.SetPaletteUsage(static_cast<TKvPaletteUsage>(usage));
                        o.SetColorUsage(colorUsage);
                        o.SetGigaStyle(style);
                        o.SetGigaCalculation(calculation);
                        o.SetPosition(position);
                      }});
  }
  return values;
}

// What a palette kind did to the options, the kind itself aside: their
// palettes (a level table by its levels) and the settings a kind may change.
void AddPaletteKey(std::string& AKey, const TKvPalette* APalette) {
  auto add = [&](int64_t AValue) { AKey += std::to_string(AValue) + ","; };
  if (!APalette) {
    AKey += "none;";
    return;
  }
  if (const auto* levels = dynamic_cast<const TKvPaletteRGB*>(APalette)) {
    AKey += "levels:";
    for (const TKvChannelLevels* c : {&levels->Red, &levels->Green, &levels->Blue}) {
      add(c->LevelCount);
      for (int i = 0; i < c->LevelCount && i < 256; ++i) add(c->LevelBytes[i]);
    }
    AddPaletteKey(AKey, levels->GrayPalette.get());
    return;
  }
  add(APalette->GetCount());
  for (int i = 0; i < APalette->GetCount(); ++i) add(APalette->GetRGBQuad(i));
  AKey += ";";
}

std::string OptionsKey(TKvDestEngineOptions& AOptions) {
  std::string key;
  AddPaletteKey(key, AOptions.Palette.get());
  AddPaletteKey(key, AOptions.HardwarePalette.get());
  AddPaletteKey(key, AOptions.FixedPalette.get());
  for (const int64_t v :
       {int64_t{AOptions.GetWidth()}, int64_t{AOptions.GetHeight()}, int64_t{AOptions.PaletteMode},
        int64_t{AOptions.PaletteUsage}, int64_t{AOptions.MaxColorCount}, int64_t{AOptions.UseAsGrayPalette},
        int64_t{AOptions.GrayPaletteParam}, int64_t{AOptions.ColorUsage}, int64_t{AOptions.GigaCalculation},
        int64_t{AOptions.GigaStyle}, int64_t{AOptions.PixelAspect}, int64_t{AOptions.NativePixelAspect},
        int64_t{AOptions.DitherMethod}, int64_t{AOptions.Position}, int64_t{AOptions.BorderIndex},
        int64_t{AOptions.PaletteIndex}, int64_t{AOptions.SecondPaletteIndex}, int64_t{AOptions.ExtraFlag},
        int64_t{AOptions.KeepWholePalette}, int64_t{AOptions.UseSourcePalette}, int64_t{AOptions.SafeMode},
        int64_t{AOptions.ExcludeGrayMixes}, int64_t{AOptions.WriteFileHeader}})
    key += std::to_string(v) + ",";
  return key;
}

// Ramps with a few hard blocks, of another shape than most screens, so that
// the position and pixel aspect change what the converter gets.
std::unique_ptr<TBitmap32> SourcePicture() {
  constexpr int width = 40, height = 22;
  auto b = std::make_unique<TBitmap32>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t r = static_cast<uint32_t>(x * 255 / (width - 1)), g = static_cast<uint32_t>(y * 255 / (height - 1));
      uint32_t bl = ((x / 8 + y / 6) & 1) ? 230u : 20u;
      if ((x / 10 + y / 7) % 3 == 0) r = g = bl = ((x ^ y) & 4) ? 255u : 0u;
      *b->GetPixelPtr(x, y) = 0xFF000000u | (r << 16) | (g << 8) | bl;
    }
  return b;
}

// Modes that take the picture's size get a small one.
constexpr int SmallWidth = 32;
constexpr int SmallHeight = 24;

// Converts as the window does after a change on the panel: the value is set
// between BeginUpdate and EndUpdate, the picture fitted by the options'
// position and pixel aspect. Returns the error message, "" on success.
// AConverted, when given, holds the keys of the options converted before:
// options with the same key are not converted again.
std::string ConvertWith(const TKvDestEngineClass& AClass, const TKvOptionValue& AValue,
                        std::set<std::string>* AConverted = nullptr) {
  try {
    auto engine = AClass.Create();
    auto options = engine->CreateOptions();
    options->BeginUpdate();
    AValue.Set(*options);
    options->EndUpdate();
    const TKvSize least = options->GetMinSize();
    options->SetWidth(std::max(SmallWidth, least.Width));
    options->SetHeight(std::max(SmallHeight, least.Height));
    if (AConverted && !AConverted->insert(OptionsKey(*options)).second) return "";
    auto source = SourcePicture();
    TKvDestResizeJob fit(*source, options->GetWidth(), options->GetHeight(), options->GetPixelAspectRatio(),
                         options->Position, false);
    fit.Run();
    if (!fit.Fitted) return "nothing fitted";
    FillOutsideRect(*fit.Fitted, fit.FittedRect, options->BorderColor);
    TKvDestProgress progress;
    bool abort = false;
    std::unique_ptr<TKvStreamList> streams;
    TKvConvertArgs args{&abort, *fit.Fitted, nullptr, nullptr, *options, progress, streams};
    const std::unique_ptr<TKvBitmap> result = AClass.Convert(args);
    if (!result) return "no result";
  } catch (const Exception& e) {
    return e.Message().empty() ? "an error without a message" : e.Message();
  }
  return "";
}

// A mode group of the walk and which half of the values it converts.
struct TKvOptionWalkPart {
  int Group;
  bool PaletteKinds;
};

void PrintTo(const TKvOptionWalkPart& APart, std::ostream* AOut) {
  *AOut << ModeTestName(APart.Group) << (APart.PaletteKinds ? ", palette kinds" : ", other options");
}

std::vector<TKvOptionWalkPart> Parts() {
  std::vector<TKvOptionWalkPart> parts;
  for (int g = 0; g < static_cast<int>(EveryModeCaseGroups().size()); ++g)
    for (const bool kinds : {true, false}) parts.push_back({g, kinds});
  return parts;
}

class KvEveryOptionValue : public ::testing::TestWithParam<TKvOptionWalkPart> {};

TEST_P(KvEveryOptionValue, ConvertsOrGivesANamedError) {
  // The walk runs beside many others of its kind: one processor each keeps
  // them from crowding one another.
  const TKvProcessorCountOverride oneProcessor(1);
  const TKvWalkCase& mode =
      EveryModeCases().at(static_cast<size_t>(EveryModeCaseGroups().at(static_cast<size_t>(GetParam().Group))[0]));
  SCOPED_TRACE(CaseTitle(mode));
  std::vector<TKvOptionValue> values = EveryPaletteKind();
  if (!GetParam().PaletteKinds) {
    values = EveryPaletteMode();
    for (TKvOptionValue& v : EveryCommonOptionValue()) values.push_back(std::move(v));
  }
  std::set<std::string> converted;
  for (const TKvOptionValue& value : values) {
    SCOPED_TRACE(value.Title);
    const std::string error = ConvertWith(*mode.Class, value, GetParam().PaletteKinds ? &converted : nullptr);
    // A refusal is fine, as long as it says something.
    EXPECT_NE(error, "an error without a message");
    EXPECT_NE(error, "nothing fitted");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, KvEveryOptionValue, ::testing::ValuesIn(Parts()),
                         [](const ::testing::TestParamInfo<TKvOptionWalkPart>& AInfo) {
                           return ModeTestName(AInfo.param.Group) +
                                  (AInfo.param.PaletteKinds ? "_palette_kinds" : "_other_options");
                         });

}  // namespace
