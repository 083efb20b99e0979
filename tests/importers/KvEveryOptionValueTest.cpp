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
//
// A third test per mode walks the values no panel gives: every numeric option
// at and beyond its bounds (the least and largest number, -1, 0, and one on
// each side of the range the mode's panel offers), every enumerated option one
// past its last value and at the largest the byte holds, and the maximum
// colour count at those values with the whole palette kept as well; a
// refusal of one names the option and the value. Those are walked in every
// build. The sanitizer build, where a conversion costs many times as much,
// takes only a fixed sample of the named values above.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/KvDest.h"
#include "app/KvPanelSections.h"
#include "core/KvDither.h"
#include "core/KvThreadJob.h"
#include "importers/KvEveryModeWalk.h"

namespace {

struct TKvOptionValue {
  std::string Title;
  std::function<void(TKvDestEngineOptions&)> Set;
  // The value is the picture's size, which the walk leaves as it was set.
  bool SetsSize = false;
  // Values set together: when the conversion refuses them, each is tried
  // alone, so that a refusal of one hides nothing the others do.
  std::vector<TKvOptionValue> Parts{};
  // The refusal the value must get, when it is known in advance.
  std::string Refusal{};
};

#if defined(KV_SANITIZER_BUILD)
constexpr bool SanitizerBuild = true;
#else
constexpr bool SanitizerBuild = false;
#endif

// The share of the named values the sanitizer build converts: one in this
// many, a different one for each mode, so that the modes together still take
// every value.
constexpr int SanitizerSampleStep = 8;

// AValues as a build converts them for the mode of group AGroup.
std::vector<TKvOptionValue> Sampled(std::vector<TKvOptionValue> AValues, int AGroup) {
  if (!SanitizerBuild) return AValues;
  std::vector<TKvOptionValue> kept;
  for (size_t i = 0; i < AValues.size(); ++i)
    if ((static_cast<int>(i) + AGroup) % SanitizerSampleStep == 0) kept.push_back(std::move(AValues[i]));
  return kept;
}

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

// A numeric option: its setter and the shared panel control that offers it,
// if any (an edit or track bar by its range, a list of entries by its
// indexes).
struct TKvNumericOption {
  const char* Name;
  void (TKvDestEngineOptions::*Set)(int32_t);
  TKvControlId Control;
  bool IsSize;
};
const TKvNumericOption NumericOptions[] = {
    {"width", &TKvDestEngineOptions::SetWidth, pcWidthEdit, true},
    {"height", &TKvDestEngineOptions::SetHeight, pcHeightEdit, true},
    {"border colour", &TKvDestEngineOptions::SetBorderColor, -1, false},
    {"border index", &TKvDestEngineOptions::SetBorderIndex, pcBorderIndexCombo, false},
    {"palette index", &TKvDestEngineOptions::SetPaletteIndex, pcPaletteIndexCombo, false},
    {"second palette index", &TKvDestEngineOptions::SetSecondPaletteIndex, -1, false},
    {"max colour count", &TKvDestEngineOptions::SetMaxColorCount, pcMaxColorCountEdit, false},
    {"max flickering", &TKvDestEngineOptions::SetMaxFlickering, pcMaxFlickeringBar, false},
    {"gray palette parameter", &TKvDestEngineOptions::SetGrayPaletteParam, -1, false},
    {"HAM initial lines", &TKvDestEngineOptions::SetHAMInitialLines, pcHamInitialBar, false},
    {"HAM previous lines", &TKvDestEngineOptions::SetHAMPrevLines, pcHamPrevBar, false},
    {"HAM next lines", &TKvDestEngineOptions::SetHAMNextLines, pcHamNextBar, false},
    {"HAM max change count", &TKvDestEngineOptions::SetHAMMaxChangeCount, pcHamMaxChangeBar, false},
    {"error diffusion", &TKvDestEngineOptions::SetErrorDiffusion, pcErrorDiffusionBar, false},
    {"lightness fix", &TKvDestEngineOptions::SetLightnessFix, pcLightnessBar, false},
    {"saturation fix", &TKvDestEngineOptions::SetSaturationFix, pcSaturationBar, false},
};

// An enumerated option: its setter, the number of its named values, and the
// option as a refusal of a value past them names it.
struct TKvEnumOption {
  const char* Name;
  int Count;
  void (*Set)(TKvDestEngineOptions&, int);
  const char* Refused;
};
template <class T, void (TKvDestEngineOptions::*ASetter)(T)>
void SetEnum(TKvDestEngineOptions& AOptions, int AValue) {
  (AOptions.*ASetter)(static_cast<T>(AValue));
}
const TKvEnumOption EnumOptions[] = {
    {"position", poCentred + 1, SetEnum<TKvPosition, &TKvDestEngineOptions::SetPosition>, "position"},
    {"pixel aspect", PixelAspectCount, SetEnum<TKvPixelAspect, &TKvDestEngineOptions::SetPixelAspect>,
     "pixel aspect"},
    {"palette kind", PaletteTypeCount, SetEnum<TKvPaletteType, &TKvDestEngineOptions::SetPaletteType>,
     "palette type"},
    {"palette usage", PaletteUsageCount, SetEnum<TKvPaletteUsage, &TKvDestEngineOptions::SetPaletteUsage>,
     "palette usage"},
    {"colour usage", cuBrightOnly + 1, SetEnum<TKvColorUsage, &TKvDestEngineOptions::SetColorUsage>,
     "color usage"},
    {"gigascreen calculation", gcLinear + 1,
     SetEnum<TKvGigaCalculation, &TKvDestEngineOptions::SetGigaCalculation>, "gigascreen calculation"},
    {"palette mode", PaletteModeCount, SetEnum<TKvPaletteMode, &TKvDestEngineOptions::SetPaletteMode>,
     "palette mode"},
    {"gigascreen style", gsMixed + 1, SetEnum<TKvGigaStyle, &TKvDestEngineOptions::SetGigaStyle>,
     "gigascreen style"},
    {"dithering", static_cast<int>(KvDitherMethods().size()),
     SetEnum<TKvDitherMethod, &TKvDestEngineOptions::SetDitherMethod>, "dither method"},
    {"colour metric", cmCMC + 1, SetEnum<TKvColorMetric, &TKvDestEngineOptions::SetColorDiffMethod>,
     "color difference method"},
};

// The range each shared numeric control of the mode's panel offers, by
// control: an edit's or a track bar's, a list's first and last index.
std::map<TKvControlId, std::pair<int, int>> PanelRanges(const TKvDestEngineClass& AClass) {
  std::map<TKvControlId, std::pair<int, int>> ranges;
  auto engine = AClass.Create();
  auto options = engine->CreateOptions();
  auto ui = engine->CreateUI(options.get());
  const auto* panel = dynamic_cast<const TKvDestEngineUIEx*>(ui.get());
  if (!panel) return ranges;
  using CK = TKvPanelControlKind;
  for (int i = 0; i < static_cast<int>(panel->GetSections().size()); ++i)
    for (const TKvPanelControlInfo& c :
         SectionControls(panel->GetSections()[static_cast<size_t>(i)], i, *options).Controls) {
      if (c.Kind == CK::IntEdit || c.Kind == CK::TrackBar)
        ranges[c.Id] = {c.Min, c.Max};
      else if (!c.Items.empty())
        ranges[c.Id] = {0, static_cast<int>(c.Items.size()) - 1};
    }
  return ranges;
}

// The numbers an option of mode AClass is tried at: 0, 1, -1 and the
// largest, and one on each side of the range the panel offers, if any.
std::vector<int32_t> BoundNumbers(const TKvNumericOption& AOption,
                                  const std::map<TKvControlId, std::pair<int, int>>& ARanges) {
  std::set<int64_t> numbers = {-1, 0, 1, INT32_MAX};
  if (const auto r = ARanges.find(AOption.Control); r != ARanges.end())
    for (const int64_t v : {int64_t{r->second.first} - 1, int64_t{r->second.first}, int64_t{r->second.second},
                            int64_t{r->second.second} + 1})
      numbers.insert(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  return std::vector<int32_t>(numbers.begin(), numbers.end());
}

// The values no panel gives, of mode AClass. The sizes are tried one at a
// time: together they would make a picture of a gigapixel. The other numbers
// are tried together, the k-th conversion taking each option's k-th number,
// round again where an option has fewer, and each alone when the conversion
// refuses them. The maximum colour count goes with the whole palette kept and
// not. The enumerated options, which their setters refuse past their names,
// are tried one at a time.
std::vector<TKvOptionValue> EveryBoundValue(const TKvDestEngineClass& AClass) {
  const std::map<TKvControlId, std::pair<int, int>> ranges = PanelRanges(AClass);
  std::vector<TKvOptionValue> values;
  std::vector<std::vector<TKvOptionValue>> together;
  for (const TKvNumericOption& n : NumericOptions) {
    std::vector<TKvOptionValue> own;
    const auto set = n.Set;
    for (const int32_t number : BoundNumbers(n, ranges)) {
      own.push_back({std::string(n.Name) + " " + std::to_string(number),
                     [set, number](TKvDestEngineOptions& o) { (o.*set)(number); }, n.IsSize});
      if (set == &TKvDestEngineOptions::SetMaxColorCount)
        own.push_back({std::string(n.Name) + " " + std::to_string(number) + " with the whole palette kept",
                       [set, number](TKvDestEngineOptions& o) {
                         o.SetKeepWholePalette(true);
                         (o.*set)(number);
                       }});
    }
    if (n.IsSize)
      values.insert(values.end(), own.begin(), own.end());
    else
      together.push_back(std::move(own));
  }
  size_t rounds = 0;
  for (const std::vector<TKvOptionValue>& own : together) rounds = std::max(rounds, own.size());
  for (size_t k = 0; k < rounds; ++k) {
    TKvOptionValue round;
    for (const std::vector<TKvOptionValue>& own : together) {
      const TKvOptionValue& v = own[k % own.size()];
      round.Title += (round.Title.empty() ? "" : ", ") + v.Title;
      round.Parts.push_back(v);
    }
    round.Set = [parts = round.Parts](TKvDestEngineOptions& o) {
      for (const TKvOptionValue& p : parts) p.Set(o);
    };
    values.push_back(std::move(round));
  }
  for (const TKvEnumOption& e : EnumOptions)
    for (const int v : {e.Count, 255})
      values.push_back({std::string(e.Name) + " " + std::to_string(v),
                        [e, v](TKvDestEngineOptions& o) { e.Set(o, v); }, false, {},
                        std::string("Unsupported ") + e.Refused + ": " + std::to_string(v)});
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

// AWithKind: the palette kind counts as well.
std::string OptionsKey(TKvDestEngineOptions& AOptions, bool AWithKind) {
  std::string key = AWithKind ? std::to_string(AOptions.PaletteType) + ";" : "";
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
        int64_t{AOptions.ExcludeGrayMixes}, int64_t{AOptions.WriteFileHeader}, int64_t{AOptions.BorderColor},
        int64_t{AOptions.MaxFlickering}, int64_t{AOptions.HAMInitialLines}, int64_t{AOptions.HAMPrevLines},
        int64_t{AOptions.HAMNextLines}, int64_t{AOptions.HAMMaxChangeCount}, int64_t{AOptions.ErrorDiffusion},
        int64_t{AOptions.LightnessFix}, int64_t{AOptions.SaturationFix}, int64_t{AOptions.ColorDiffMethod}})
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
// options with the same key are not converted again (AWithKind: the palette
// kind is part of the key).
std::string ConvertWith(const TKvDestEngineClass& AClass, const TKvOptionValue& AValue,
                        std::set<std::string>* AConverted = nullptr, bool AWithKind = false) {
  try {
    auto engine = AClass.Create();
    auto options = engine->CreateOptions();
    options->BeginUpdate();
    AValue.Set(*options);
    options->EndUpdate();
    if (!AValue.SetsSize) {
      const TKvSize least = options->GetPictureSizes().Least;
      options->SetWidth(std::max(SmallWidth, least.Width));
      options->SetHeight(std::max(SmallHeight, least.Height));
    }
    if (AConverted && !AConverted->insert(OptionsKey(*options, AWithKind)).second) return "";
    auto source = SourcePicture();
    TKvDestResizeJob fit(*source, options->GetWidth(), options->GetHeight(), options->GetPixelAspectRatio(),
                         options->Position, false);
    fit.Run();
    if (!fit.Fitted) return "nothing fitted";
    FillOutsideRect(*fit.Fitted, fit.FittedRect, options->BorderColor);
    if (!ConvertWithOptions(AClass, *fit.Fitted, *options).Preview) return "no result";
  } catch (const Exception& e) {
    return e.Message().empty() ? "an error without a message" : e.Message();
  }
  return "";
}

// A refusal in the words of a value refused by name: "Unsupported palette
// index: 17", "Max color count out of range: 0", or, for a size of 0, the
// picture's own.
bool NamesOptionAndValue(const std::string& AError) {
  static const std::regex named("(Unsupported [a-zA-Z ]+|[A-Z][a-zA-Z ]* out of range): -?[0-9]+");
  return AError == "The picture is empty" || std::regex_match(AError, named);
}

// Which values a test of the walk converts.
enum TKvOptionWalkKind { wkPaletteKinds, wkOtherOptions, wkBounds };
const char* const OptionWalkKindNames[] = {"palette_kinds", "other_options", "bounds"};

// A mode group of the walk and which part of the values it converts.
struct TKvOptionWalkPart {
  int Group;
  TKvOptionWalkKind Kind;
};

void PrintTo(const TKvOptionWalkPart& APart, std::ostream* AOut) {
  *AOut << ModeTestName(APart.Group) << ", " << OptionWalkKindNames[APart.Kind];
}

std::vector<TKvOptionWalkPart> Parts() {
  std::vector<TKvOptionWalkPart> parts;
  for (int g = 0; g < static_cast<int>(EveryModeCaseGroups().size()); ++g)
    for (const TKvOptionWalkKind kind : {wkPaletteKinds, wkOtherOptions, wkBounds}) parts.push_back({g, kind});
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
  const int group = GetParam().Group;
  std::vector<TKvOptionValue> values;
  if (GetParam().Kind == wkPaletteKinds) {
    values = Sampled(EveryPaletteKind(), group);
  } else if (GetParam().Kind == wkOtherOptions) {
    values = EveryPaletteMode();
    for (TKvOptionValue& v : EveryCommonOptionValue()) values.push_back(std::move(v));
    values = Sampled(std::move(values), group);
  } else {
    values = EveryBoundValue(*mode.Class);
  }
  // Options that came out alike convert alike: the palette kinds and the
  // bounds, most of which a setter holds to its range, convert once each.
  std::set<std::string> converted;
  const auto convert = [&](const TKvOptionValue& AValue) {
    SCOPED_TRACE(AValue.Title);
    const std::string error =
        ConvertWith(*mode.Class, AValue, GetParam().Kind == wkOtherOptions ? nullptr : &converted,
                    GetParam().Kind == wkBounds);
    // A refusal is fine, as long as it says something.
    EXPECT_NE(error, "an error without a message");
    EXPECT_NE(error, "nothing fitted");
    // A value no panel gives is refused by a message that names the option
    // and the value, not by an operating-system text or "Internal error".
    if (!AValue.Refusal.empty()) {
      EXPECT_EQ(error, AValue.Refusal);
    } else if (GetParam().Kind == wkBounds && !error.empty()) {
      EXPECT_TRUE(NamesOptionAndValue(error)) << error;
    }
    return error;
  };
  for (const TKvOptionValue& value : values)
    if (!convert(value).empty())
      for (const TKvOptionValue& part : value.Parts) convert(part);
}

INSTANTIATE_TEST_SUITE_P(Modes, KvEveryOptionValue, ::testing::ValuesIn(Parts()),
                         [](const ::testing::TestParamInfo<TKvOptionWalkPart>& AInfo) {
                           return ModeTestName(AInfo.param.Group) + "_" + OptionWalkKindNames[AInfo.param.Kind];
                         });

}  // namespace
