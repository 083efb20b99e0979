/*
 * Exercises the destination engine options through Google Test, then the ZX and SPECTRA palette
 * builders and the progress counter. The options tests cover defaults and the creation hook,
 * setters that clamp, refuse unnamed enum values and raise Modified only on a real change, nested
 * BeginUpdate/EndUpdate, fixed-size subclasses, Assign and the name tables. Objects come from
 * TKvDestEngineOptions::Create, optionally templated on a subclass, so any overrides are in effect
 * when creation finishes. Palette tests write PaletteType, PaletteMode and similar fields
 * directly, bypassing the setters, and then call a builder explicitly before reading sample
 * colours and Skip flags.
 */
#include "core/KvDestEngineOptions.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/KvAddedDitherKernel.h"
#include "core/KvDestProgress.h"
#include "core/KvDither.h"
#include "core/KvSizeStep.h"
#include "KvTestHarness.h"
#include "rtl/KvSysUtils.h"

namespace {

// A converter's options: its own size, aspect and palette hook.
class TCountingOptions : public TKvDestEngineOptions {
public:
  // Counts palette rebuilds that ran with no update open. The creation hook makes it 1, and
  // UpdateNesting expects 2 only after the outer EndUpdate.
  int UpdateCalls = 0;
  // DefaultsAndCreationHook expects NativePixelAspect to equal pa1_2 after Create, even though
  // only PixelAspect is set here, so creation takes the aspect chosen in the constructor as
  // native.
  TCountingOptions() { SetPixelAspect(pa1_2); }
  // Create applies this size, so a new object reads width 256 and height 192.
  TKvSize GetDefaultSize() const override { return {256, 192}; }
  // The guard skips any call made while UpdateCount is above zero, so UpdateCalls counts only
  // rebuilds made outside a BeginUpdate/EndUpdate pair.
  void UpdatePalette() override {
    if (UpdateCount > 0) return;
    ++UpdateCalls;
  }
};

// A fixed-size subclass. FixedSizeAndAspect shows that SetWidth and SetHeight leave its 320x200
// unchanged and do not raise Modified.
class TFixedOptions : public TKvDestFixedSizeEngineOptions {
public:
  TKvSize GetDefaultSize() const override { return {320, 200}; }
  // The width comes from this override, not from the stored field. Assign reads it, which is why a
  // copied object ends with Width 320.
  int32_t GetWidth() const override { return 320; }
};

}  // namespace

// Checks a plain object's defaults, then that Create<T> gives a subclass its own size, native
// aspect and one palette rebuild.
TEST(KvDestEngineOptions, DefaultsAndCreationHook) {
  // Create without a template argument builds the base type. Its width reads 0.
  auto o = TKvDestEngineOptions::Create();
  EXPECT_EQ(o->GetWidth(), 0);
  EXPECT_EQ(o->PixelAspect, pa1_1);
  EXPECT_EQ(o->NativePixelAspect, pa1_1);
  EXPECT_EQ(o->MaxFlickering, 100);
  EXPECT_EQ(o->MaxColorCount, 256);
  EXPECT_EQ(o->HAMInitialLines, 16);
  EXPECT_EQ(o->HAMPrevLines, 4);
  EXPECT_EQ(o->HAMNextLines, 4);
  EXPECT_EQ(o->HAMMaxChangeCount, 1);
  EXPECT_EQ(o->DitherMethod, dmFloydSteinberg);
  EXPECT_EQ(o->ErrorDiffusion, 90);
  EXPECT_TRUE(o->LimitErrorInsideBlock && o->LimitErrorAtBlockBoundary && o->Serpentine);
  EXPECT_TRUE(o->WriteFileHeader);
  EXPECT_FALSE(o->Modified);
  EXPECT_EQ(CountColorMask(o->ColorMask), 0);
  // Palette tests false here, yet GetPalette still hands back a palette, one with zero colours.
  EXPECT_FALSE(o->Palette);
  EXPECT_EQ(o->GetPalette()->Count, 0);
  EXPECT_EQ(o->GetHardwarePalette()->GetCount(), 0);
  // The size range is 1x1 to 2048x2048 in steps of 1. Most is the bound that the sizes test clamps
  // against.
  EXPECT_EQ(o->GetPictureSizes().Least, (TKvSize{1, 1}));
  EXPECT_EQ(o->GetPictureSizes().Most, (TKvSize{2048, 2048}));
  EXPECT_EQ(o->GetPictureSizes().Step, (TKvSize{1, 1}));
  EXPECT_EQ(o->GetCellWidth(), 1);

  // The template argument selects the subclass, and the creation hook runs on it.
  auto c = TKvDestEngineOptions::Create<TCountingOptions>();
  EXPECT_EQ(c->GetWidth(), 256);
  EXPECT_EQ(c->GetHeight(), 192);
  EXPECT_EQ(c->NativePixelAspect, pa1_2);  // the converter's own aspect
  // The single call comes from creation. No setter has run yet.
  EXPECT_EQ(c->UpdateCalls, 1);
}

// Table-driven: each case checks the stored value after one set, that Modified rose, and that
// repeating the set leaves Modified down.
TEST(KvDestEngineOptions, SetterClampsAndModifiedFlag) {
  using O = TKvDestEngineOptions;
  // Getters widen every field to int64_t, so enums, bools, ints and colour components all compare
  // against one expected column.
  struct Case {
    const char* name;
    std::function<void(O&)> set;
    std::function<int64_t(const O&)> get;
    int64_t expected;
  };
  // The expected column shows the ranges: MaxColorCount 0..256, MaxFlickering 0..100,
  // GrayPaletteParam at most 100, LightnessFix at least -90, SaturationFix at most 90,
  // ErrorDiffusion 0..100, HAMInitialLines at least 1, HAM previous and next lines at least 0, and
  // HAMMaxChangeCount at least 1. For example, 300 colours store 256.
  const std::vector<Case> cases = {
      {"MaxColorCount 300", [](O& o) { o.SetMaxColorCount(300); }, [](const O& o) { return o.MaxColorCount; }, 256},
      {"MaxColorCount -1", [](O& o) { o.SetMaxColorCount(-1); }, [](const O& o) { return o.MaxColorCount; }, 0},
      {"MaxFlickering 101", [](O& o) { o.SetMaxFlickering(101); }, [](const O& o) { return o.MaxFlickering; }, 100},
      {"MaxFlickering -5", [](O& o) { o.SetMaxFlickering(-5); }, [](const O& o) { return o.MaxFlickering; }, 0},
      {"GrayPaletteParam 150", [](O& o) { o.SetGrayPaletteParam(150); }, [](const O& o) { return o.GrayPaletteParam; }, 100},
      {"LightnessFix -120", [](O& o) { o.SetLightnessFix(-120); }, [](const O& o) { return o.LightnessFix; }, -90},
      {"SaturationFix 95", [](O& o) { o.SetSaturationFix(95); }, [](const O& o) { return o.SaturationFix; }, 90},
      {"ErrorDiffusion 150", [](O& o) { o.SetErrorDiffusion(150); }, [](const O& o) { return o.ErrorDiffusion; }, 100},
      {"ErrorDiffusion -1", [](O& o) { o.SetErrorDiffusion(-1); }, [](const O& o) { return o.ErrorDiffusion; }, 0},
      {"HAMInitialLines 0", [](O& o) { o.SetHAMInitialLines(0); }, [](const O& o) { return o.HAMInitialLines; }, 1},
      {"HAMPrevLines -3", [](O& o) { o.SetHAMPrevLines(-3); }, [](const O& o) { return o.HAMPrevLines; }, 0},
      {"HAMNextLines -1", [](O& o) { o.SetHAMNextLines(-1); }, [](const O& o) { return o.HAMNextLines; }, 0},
      {"HAMMaxChangeCount -7", [](O& o) { o.SetHAMMaxChangeCount(-7); }, [](const O& o) { return o.HAMMaxChangeCount; }, 1},
      {"HAMInitialLines 40", [](O& o) { o.SetHAMInitialLines(40); }, [](const O& o) { return o.HAMInitialLines; }, 40},
      {"Width", [](O& o) { o.SetWidth(320); }, [](const O& o) { return o.GetWidth(); }, 320},
      {"Position", [](O& o) { o.SetPosition(poCentred); }, [](const O& o) { return o.Position; }, poCentred},
      {"PixelAspect", [](O& o) { o.SetPixelAspect(pa2_1); }, [](const O& o) { return o.PixelAspect; }, pa2_1},
      {"BorderColor", [](O& o) { o.SetBorderColor(0x123456); }, [](const O& o) { return o.BorderColor; }, 0x123456},
      {"PaletteType", [](O& o) { o.SetPaletteType(ptOrthodox); }, [](const O& o) { return o.PaletteType; }, ptOrthodox},
      {"PaletteMode", [](O& o) { o.SetPaletteMode(pmColor); }, [](const O& o) { return o.PaletteMode; }, pmColor},
      {"DitherMethod", [](O& o) { o.SetDitherMethod(dmNone); }, [](const O& o) { return o.DitherMethod; }, dmNone},
      {"Serpentine", [](O& o) { o.SetSerpentine(false); }, [](const O& o) { return o.Serpentine; }, 0},
      {"SafeMode", [](O& o) { o.SetSafeMode(true); }, [](const O& o) { return o.SafeMode; }, 1},
      {"SecondPaletteIndex", [](O& o) { o.SetSecondPaletteIndex(-1); }, [](const O& o) { return o.SecondPaletteIndex; }, -1},
      {"CustomColor3", [](O& o) { o.SetCustomColor3({1, 2, 3}); }, [](const O& o) { return o.CustomColor3.B; }, 3},
  };
  // Each case gets a fresh object, so no earlier case's value leaks into the change check.
  for (const auto& c : cases) {
    auto o = TKvDestEngineOptions::Create();
    // Start away from the bounds, so that a clamped value is a change.
    o->MaxColorCount = 100;
    // The default MaxFlickering of 100 is where 101 clamps to, so starting at 50 lets that case
    // count as a change.
    o->MaxFlickering = 50;
    // HAMMaxChangeCount defaults to 1, the value -7 clamps to, so 3 makes that case a change.
    o->HAMMaxChangeCount = 3;
    // UpdateNesting shows that BeginUpdate clears Modified, so the flag checked next reflects only
    // this setter. It also shows setters still raise Modified inside an update.
    o->BeginUpdate();
    c.set(*o);
    EXPECT_EQ(c.get(*o), c.expected) << c.name;
    EXPECT_TRUE(o->Modified) << c.name;
    // Clearing the field directly lets the repeated set be judged on its own.
    o->Modified = false;
    c.set(*o);  // the same value again: no change
    EXPECT_FALSE(o->Modified) << c.name;
    // Closes the pair opened above, so each fresh object ends with no update open.
    o->EndUpdate();
  }
  // Setting the value already held is no change either.
  auto o = TKvDestEngineOptions::Create();
  // 256 and 90 are the defaults checked in the first test. CustomColor1 likewise already holds
  // zeros, as the flag staying down shows.
  o->SetMaxColorCount(256);
  o->SetErrorDiffusion(90);
  o->SetCustomColor1({0, 0, 0});
  EXPECT_FALSE(o->Modified);
}

// For each enumerated setter, the last named value is stored, while one past the end and 255 are
// refused with a message and leave both the value and Modified unchanged.
TEST(KvDestEngineOptions, EnumeratedSettersTakeOnlyTheirNamedValues) {
  using O = TKvDestEngineOptions;
  // count is one past the last named value. option is the text a refusal uses after "Unsupported
  // ".
  struct Case {
    const char* name;
    const char* option;  // as a refusal names it
    int count;           // named values 0 .. count - 1
    std::function<void(O&, int)> set;
    std::function<int(const O&)> get;
  };
  // Counts follow the enums themselves (last enumerator + 1, a Count constant, or the size of the
  // dither method list), so adding a named value moves the bound with it.
  const std::vector<Case> cases = {
      {"Position", "position", poCentred + 1, [](O& o, int v) { o.SetPosition(TKvPosition(v)); },
       [](const O& o) { return int(o.Position); }},
      {"PixelAspect", "pixel aspect", PixelAspectCount, [](O& o, int v) { o.SetPixelAspect(TKvPixelAspect(v)); },
       [](const O& o) { return int(o.PixelAspect); }},
      {"PaletteType", "palette type", PaletteTypeCount, [](O& o, int v) { o.SetPaletteType(TKvPaletteType(v)); },
       [](const O& o) { return int(o.PaletteType); }},
      {"PaletteMode", "palette mode", PaletteModeCount, [](O& o, int v) { o.SetPaletteMode(TKvPaletteMode(v)); },
       [](const O& o) { return int(o.PaletteMode); }},
      {"PaletteUsage", "palette usage", PaletteUsageCount, [](O& o, int v) { o.SetPaletteUsage(TKvPaletteUsage(v)); },
       [](const O& o) { return int(o.PaletteUsage); }},
      {"ColorUsage", "color usage", cuBrightOnly + 1, [](O& o, int v) { o.SetColorUsage(TKvColorUsage(v)); },
       [](const O& o) { return int(o.ColorUsage); }},
      {"GigaCalculation", "gigascreen calculation", gcLinear + 1,
       [](O& o, int v) { o.SetGigaCalculation(TKvGigaCalculation(v)); },
       [](const O& o) { return int(o.GigaCalculation); }},
      {"GigaStyle", "gigascreen style", gsMixed + 1, [](O& o, int v) { o.SetGigaStyle(TKvGigaStyle(v)); },
       [](const O& o) { return int(o.GigaStyle); }},
      {"DitherMethod", "dither method", int(KvDitherMethods().size()),
       [](O& o, int v) { o.SetDitherMethod(TKvDitherMethod(v)); },
       [](const O& o) { return int(o.DitherMethod); }},
      {"ColorDiffMethod", "color difference method", cmCMC + 1,
       [](O& o, int v) { o.SetColorDiffMethod(TKvColorMetric(v)); },
       [](const O& o) { return int(o.ColorDiffMethod); }},
  };
  for (const auto& c : cases) {
    auto o = TKvDestEngineOptions::Create();
    // Taking the last name proves the upper bound is inclusive of count - 1.
    c.set(*o, c.count - 1);  // the last name is taken
    EXPECT_EQ(c.get(*o), c.count - 1) << c.name;
    o->Modified = false;
    // If count were 5, the first refusal would read "Unsupported position: 5". 255 checks a value
    // far past the end.
    for (const int past : {c.count, 255}) {
      // The refusal's text, as MessageOf reports it, must name the option and the rejected number.
      EXPECT_EQ(MessageOf([&] { c.set(*o, past); }),
                std::string("Unsupported ") + c.option + ": " + std::to_string(past));
      // A refused value leaves the last accepted one in place.
      EXPECT_EQ(c.get(*o), c.count - 1) << c.name << " " << past;
    }
    // Refusals never raise Modified, even though each case tried two bad values.
    EXPECT_FALSE(o->Modified) << c.name;
  }
  // A method added after the program's is named while it lives.
  auto o = TKvDestEngineOptions::Create();
  // Holds the added method's value past the override's scope, so it can be tried again once the
  // override is gone.
  TKvDitherMethod added;
  {
    // While extra lives, "Added" counts as a dither method backed by KvAddedDitherKernel, and
    // Added() yields its value.
    const TKvDitherMethodsOverride extra("Added", &KvAddedDitherKernel);
    added = extra.Added();
    o->SetDitherMethod(added);
    EXPECT_EQ(o->DitherMethod, added);
  }
  // Moving off the added value first means the next call asks for a different value, not the one
  // already held.
  o->SetDitherMethod(dmNone);
  // With the override gone, the same number is refused just like any other unnamed value.
  EXPECT_EQ(MessageOf([&] { o->SetDitherMethod(added); }), "Unsupported dither method: " + std::to_string(added));
}

// Width and height clamp into 0..Most. KvRoundUpSize rounds to a multiple of the step without
// wrapping past INT32_MAX. HAM counts clamp to the picture height or palette size.
TEST(KvDestEngineOptions, SizesHoldWithinTheLargestAndRoundUpWithoutOverflow) {
  auto o = TKvDestEngineOptions::Create();
  // With the default range this is 2048x2048.
  const TKvSize largest = o->GetPictureSizes().Most;
  // INT32_MAX and 2049 both land on 2048.
  o->SetWidth(INT32_MAX);
  o->SetHeight(largest.Height + 1);
  EXPECT_EQ(o->GetWidth(), largest.Width);
  EXPECT_EQ(o->GetHeight(), largest.Height);
  // Negative sizes clamp to 0, not to Least's 1.
  o->SetWidth(-1);
  o->SetHeight(INT32_MIN);
  EXPECT_EQ(o->GetWidth(), 0);
  EXPECT_EQ(o->GetHeight(), 0);
  // Rounding goes up to the next multiple of the step, and negative values give 0. For example, 9
  // by 4 gives 12. INT32_MAX - 1 is already even and stays. INT32_MAX by 2 or by 8 would need 2^31
  // or more, so it stays INT32_MAX instead of overflowing.
  const struct {
    int32_t value, step, expected;
  } rounded[] = {{0, 8, 0}, {1, 8, 8}, {8, 8, 8}, {9, 4, 12}, {-1, 4, 0}, {INT32_MIN, 2, 0},
                 {INT32_MAX - 1, 2, INT32_MAX - 1}, {INT32_MAX, 2, INT32_MAX}, {INT32_MAX, 8, INT32_MAX}};
  for (const auto& r : rounded)
    EXPECT_EQ(KvRoundUpSize(r.value, r.step), r.expected) << r.value << " by " << r.step;
  // Counts of lines and changes past any picture or palette are held there.
  o->SetHAMInitialLines(INT32_MAX);
  o->SetHAMPrevLines(INT32_MAX);
  o->SetHAMNextLines(INT32_MAX);
  o->SetHAMMaxChangeCount(INT32_MAX);
  // With the default range, the three line counts end at 2048 and the change count at 256.
  EXPECT_EQ(o->HAMInitialLines, largest.Height);
  EXPECT_EQ(o->HAMPrevLines, largest.Height);
  EXPECT_EQ(o->HAMNextLines, largest.Height);
  EXPECT_EQ(o->HAMMaxChangeCount, 256);
}

// Comment trimming, colour mask helpers and palette setters, each checked for when Modified rises.
TEST(KvDestEngineOptions, CommentMasksAndPalettes) {
  auto o = TKvDestEngineOptions::Create();
  // Leading and trailing spaces, tabs, CR and LF are trimmed, and the inner space is kept.
  o->SetComment(" \t hello world\r\n ");
  EXPECT_EQ(o->Comment, "hello world");
  EXPECT_TRUE(o->Modified);
  o->Modified = false;
  // The trimmed text equals the stored comment, so nothing changes.
  o->SetComment("hello world");
  EXPECT_FALSE(o->Modified);

  // Value-initialisation zeroes both masks. Index 4095 is valid, so a mask has at least 4096
  // entries.
  TKvColorMask a{}, b{};
  EXPECT_TRUE(SameColorMask(a, b));
  b[4095] = 1;
  EXPECT_FALSE(SameColorMask(a, b));
  // CountColorMask counts non-zero entries, not their sum: entries 1 and 200 give 2.
  b[7] = 200;
  EXPECT_EQ(CountColorMask(b), 2);
  // The mask is stored by value, so entry 7 reads back as 200.
  o->SetColorMask2(b);
  EXPECT_TRUE(o->Modified);
  EXPECT_EQ(o->ColorMask2[7], 200);
  o->Modified = false;
  o->SetColorMask2(b);
  EXPECT_FALSE(o->Modified);
  // ClearColorMask zeroes every entry, bringing the count back to 0.
  ClearColorMask(b);
  EXPECT_EQ(CountColorMask(b), 0);

  // The palette is copied every time; Modified only when the colours differ.
  TKvPalette256 p;
  p.AddRGB(1, 2, 3);
  p.Name = "first";
  o->SetPalette(&p);
  EXPECT_TRUE(o->Modified);
  o->Modified = false;
  // Only the name differs, so Modified stays down, but the name is still copied in.
  p.Name = "second";
  o->SetPalette(&p);
  EXPECT_FALSE(o->Modified);
  EXPECT_EQ(o->GetPalette()->Name, "second");
  // A null source leaves the already-empty fixed palette as it was, so nothing changes.
  o->SetFixedPalette(nullptr);
  EXPECT_FALSE(o->Modified);  // the empty fixed palette stays empty
  // One colour now differs from the empty fixed palette.
  o->SetFixedPalette(&p);
  EXPECT_TRUE(o->Modified);
}

// Only the outermost EndUpdate runs UpdatePalette, and a change made inside the pair keeps
// Modified raised after it.
TEST(KvDestEngineOptions, UpdateNesting) {
  auto o = TKvDestEngineOptions::Create<TCountingOptions>();
  // Outside an update this raises Modified, but UpdateCalls stays at the creation count of 1, so a
  // setter does not rebuild by itself.
  o->SetLightnessFix(10);
  EXPECT_TRUE(o->Modified);
  // BeginUpdate clears the flag set just above.
  o->BeginUpdate();
  EXPECT_FALSE(o->Modified);
  // The second BeginUpdate makes UpdateCount 2, so the inner EndUpdate only brings it back to 1.
  o->BeginUpdate();
  o->SetLightnessFix(20);
  o->EndUpdate();
  EXPECT_EQ(o->UpdateCalls, 1);  // the inner pair rebuilds nothing
  EXPECT_EQ(o->LightnessFix, 20);
  // UpdateCount reaches 0 here, and this is the one rebuild.
  o->EndUpdate();
  EXPECT_EQ(o->UpdateCalls, 2);
  EXPECT_TRUE(o->Modified);
}

// A fixed-size object ignores size setters. The test then maps pixel aspects to ratios, unpacks
// the border colour and maps a colour onto a palette.
TEST(KvDestEngineOptions, FixedSizeAndAspect) {
  auto f = TKvDestEngineOptions::Create<TFixedOptions>();
  // The height comes from GetDefaultSize, since the subclass overrides only GetWidth.
  EXPECT_EQ(f->Height, 200);
  f->SetWidth(10);
  f->SetHeight(10);
  EXPECT_EQ(f->Width, 320);
  EXPECT_EQ(f->Height, 200);
  // Both setters were ignored, so no change was recorded.
  EXPECT_FALSE(f->Modified);

  // The ratio swaps the named sides: a:b becomes {b, a} in whole numbers. So 1:2.4 gives {12, 5},
  // 2:1 gives {1, 2}, and 1.138:1 gives {500, 569}.
  struct Case { TKvPixelAspect aspect; TKvSize ratio; const char* name; };
  const Case cases[] = {{pa1_2p4, {12, 5}, "1:2.4"}, {pa1_1, {1, 1}, "1:1"}, {pa1p138_1, {500, 569}, "1.138:1"},
                        {pa2_1, {1, 2}, "2:1"}, {pa4p552_1, {500, 2276}, "4.552:1"}};
  for (const auto& c : cases) {
    f->SetPixelAspect(c.aspect);
    EXPECT_EQ(f->GetPixelAspectRatio(), c.ratio) << int(c.aspect);
    EXPECT_STREQ(PixelAspectNames[c.aspect], c.name);
  }
  f->PixelAspect = static_cast<TKvPixelAspect>(200);  // a stray byte reads as 1:1 instead of past the table
  EXPECT_EQ(f->GetPixelAspectRatio(), (TKvSize{1, 1}));

  // BorderColor is 0xRRGGBB: 0x80FF00 splits into red 0x80, green 0xFF and blue 0x00.
  f->SetBorderColor(0x80FF00);
  EXPECT_EQ(f->GetBorderStdRGB(), StdRGBColor(0x80, 0xFF, 0x00));
  // The linear red is the standard value 0x80 converted with StdToLin.
  EXPECT_DOUBLE_EQ(f->GetBorderLinRGB().R, StdToLin(0x80));
  TKvPalette256 p;
  p.FillRGB8();
  int32_t color = 0x30E010;
  // MapColor returns the index it picks, 2 here, and rewrites color in place with that entry's
  // value, 0x00FF00.
  EXPECT_EQ(f->MapColor(color, &p), 2);
  EXPECT_EQ(color, 0x00FF00);
}

// Every setting, including both palettes by value, is copied from a fully configured source. The
// border index, hardware palette, update count and Modified stay as the destination had them.
TEST(KvDestEngineOptions, AssignCopiesSettingsButNotTheRest) {
  auto src = TKvDestEngineOptions::Create<TFixedOptions>();
  // Written directly so the destination's height can only come from Assign. The source's width is
  // fixed at 320 anyway.
  src->Height = 150;
  src->LockDimension = true;
  src->SetPosition(poStretched);
  src->SetPixelAspect(pa0p7375_1);
  src->NativePixelAspect = pa3_4;
  src->SetBorderColor(0x010203);
  src->SetPaletteType(ptRGB444);
  src->SetPaletteUsage(puColors16);
  src->GetPalette()->AddRGB(9, 9, 9);
  src->GetFixedPalette()->AddRGB(8, 8, 8);
  src->GetFixedPalette()->AddRGB(7, 7, 7);
  src->SetPaletteIndex(3);
  src->SetExtraFlag(true);
  src->SetSecondPaletteIndex(-1);
  src->SetMaxColorCount(16);
  src->SetKeepWholePalette(true);
  src->SetUseAsGrayPalette(true);
  src->SetGrayPaletteParam(40);
  src->SetUseSourcePalette(true);
  src->SetUseOnlyOriginalColors(true);
  src->SetMaxFlickering(30);
  src->SetColorUsage(cuBrightOnly);
  src->SetGigaCalculation(gcLinear);
  src->SetExcludeGrayMixes(true);
  src->SetPaletteMode(pmCustom);
  TKvColorMask m{};
  m[5] = 1;
  src->SetColorMask(m);
  // This change comes after SetColorMask. The destination still shows ColorMask[6] as 0, which
  // proves SetColorMask stored a copy of m.
  m[6] = 1;
  src->SetColorMask2(m);
  src->SetGigaStyle(gsMixed);
  src->SetSafeMode(true);
  src->SetCustomColor1({1, 1, 1});
  src->SetCustomColor2({2, 2, 2});
  src->SetCustomColor3({3, 3, 3});
  src->SetCustomColor4({4, 4, 4});
  src->SetHAMInitialLines(8);
  src->SetHAMPrevLines(2);
  src->SetHAMNextLines(3);
  src->SetHAMMaxChangeCount(5);
  src->SetDitherMethod(dmAtkinson);
  src->SetErrorDiffusion(50);
  src->SetLimitErrorInsideBlock(false);
  src->SetLimitErrorAtBlockBoundary(false);
  src->SetSerpentine(false);
  src->SetLightnessFix(-10);
  src->SetSaturationFix(20);
  src->SetColorDiffMethod(cmCIEDE2000);
  src->SetWriteFileHeader(false);
  src->SetComment("note");
  src->SetBorderIndex(7);
  // Gives the source a hardware palette, so its absence in the destination shows it is not copied.
  src->GetHardwarePalette();

  auto dst = TKvDestEngineOptions::Create();
  // A border index different from the source's 7 makes the uncopied field visible.
  dst->SetBorderIndex(2);
  dst->Modified = false;
  // Assign runs inside an update, which is why UpdateCount reads 1 below and Modified stays down.
  dst->BeginUpdate();
  dst->Assign(src.get());
  EXPECT_EQ(dst->Width, 320);  // through the source's GetWidth
  EXPECT_EQ(dst->Height, 150);
  EXPECT_TRUE(dst->LockDimension);
  EXPECT_EQ(dst->Position, poStretched);
  EXPECT_EQ(dst->PixelAspect, pa0p7375_1);
  EXPECT_EQ(dst->NativePixelAspect, pa3_4);
  EXPECT_EQ(dst->BorderColor, 0x010203);
  EXPECT_EQ(dst->PaletteType, ptRGB444);
  EXPECT_EQ(dst->PaletteUsage, puColors16);
  // Same colours in a different object: the palette is copied, not shared.
  EXPECT_TRUE(dst->GetPalette()->SameColors(src->GetPalette()));
  // The fixed palette's two colours arrive too.
  EXPECT_EQ(dst->GetFixedPalette()->Count, 2);
  EXPECT_NE(dst->GetPalette(), src->GetPalette());
  EXPECT_EQ(dst->PaletteIndex, 3);
  EXPECT_TRUE(dst->ExtraFlag);
  EXPECT_EQ(dst->SecondPaletteIndex, -1);
  EXPECT_EQ(dst->MaxColorCount, 16);
  EXPECT_TRUE(dst->KeepWholePalette && dst->UseAsGrayPalette && dst->UseSourcePalette &&
              dst->UseOnlyOriginalColors && dst->ExcludeGrayMixes && dst->SafeMode);
  EXPECT_EQ(dst->GrayPaletteParam, 40);
  EXPECT_EQ(dst->MaxFlickering, 30);
  EXPECT_EQ(dst->ColorUsage, cuBrightOnly);
  EXPECT_EQ(dst->GigaCalculation, gcLinear);
  EXPECT_EQ(dst->PaletteMode, pmCustom);
  EXPECT_EQ(dst->ColorMask[5], 1);
  EXPECT_EQ(dst->ColorMask[6], 0);
  EXPECT_EQ(dst->ColorMask2[6], 1);
  EXPECT_EQ(dst->GigaStyle, gsMixed);
  EXPECT_EQ(dst->CustomColor1.R, 1);
  EXPECT_EQ(dst->CustomColor4.B, 4);
  EXPECT_EQ(dst->HAMInitialLines, 8);
  EXPECT_EQ(dst->HAMPrevLines, 2);
  EXPECT_EQ(dst->HAMNextLines, 3);
  EXPECT_EQ(dst->HAMMaxChangeCount, 5);
  EXPECT_EQ(dst->DitherMethod, dmAtkinson);
  EXPECT_EQ(dst->ErrorDiffusion, 50);
  EXPECT_FALSE(dst->LimitErrorInsideBlock || dst->LimitErrorAtBlockBoundary || dst->Serpentine ||
               dst->WriteFileHeader);
  EXPECT_EQ(dst->LightnessFix, -10);
  EXPECT_EQ(dst->SaturationFix, 20);
  EXPECT_EQ(dst->ColorDiffMethod, cmCIEDE2000);
  EXPECT_EQ(dst->Comment, "note");
  // Left out: border index, hardware palette, update count, Modified.
  EXPECT_EQ(dst->BorderIndex, 2);
  // HardwarePalette tests false even though the source built one.
  EXPECT_FALSE(dst->HardwarePalette);
  EXPECT_EQ(dst->UpdateCount, 1);
  // Assign does not raise Modified, although nearly every setting changed.
  EXPECT_FALSE(dst->Modified);
  // Closes the update opened before Assign.
  dst->EndUpdate();
}

// Each enumerator is checked against its name in the mode, aspect, usage and dither tables, and a
// mode set is checked to hold only its members.
TEST(KvDestEngineOptions, NameTables) {
  EXPECT_STREQ(PaletteModeNames[0], "Black/white");
  EXPECT_STREQ(PaletteModeNames[10], "\xD0\xA1olor (bright)");
  EXPECT_STREQ(PaletteModeNames[12], "\xD0\xA1olor without gray");
  EXPECT_STREQ(PaletteModeNames[17], "Custom");
  EXPECT_STREQ(PaletteUsageNames[1], "Black + 15 colors");
  // The named values index the names they stand for.
  const std::pair<TKvPaletteMode, const char*> modes[] = {
      {pmBlackWhite, "Black/white"},
      {pmGray, "Gray"},
      {pmGrayGreen, "Gray (green)"},
      {pmGrayRed, "Gray (red)"},
      {pm5Colors, "5 colors"},
      {pm8Colors, "8 colors"},
      {pm8Of15Colors, "8 from 15 colors"},
      {pm8Of16Colors, "8 from 16 colors"},
      {pmColor17Of256, "Color (17 from 256)"},
      {pmColor64Of256, "Color (64 from 256, slow)"},
      {pmColorBright, "\xD0\xA1olor (bright)"},
      {pmColor, "\xD0\xA1olor"},
      {pmColorWithoutGray, "\xD0\xA1olor without gray"},
      {pm4ColorsPerImage, "4 colors per image"},
      {pm4ColorsPerLine, "4 colors per line"},
      {pmRGB, "RGB"},
      {pmGRB, "GRB"},
      {pmCustom, "Custom"}};
  // Every enumerator indexes its own entry, so reordering either the enum or the table fails here.
  for (const auto& [mode, name] : modes) EXPECT_STREQ(PaletteModeNames[mode], name) << int(mode);
  const std::pair<TKvPixelAspect, const char*> aspects[] = {
      {pa1_2p4, "1:2.4"},     {pa1_2, "1:2"},           {pa1p138_2, "1.138:2"}, {pa0p6_1, "0.6:1"},
      {pa1_1p37, "1:1.37"},   {pa0p7375_1, "0.7375:1"}, {pa3_4, "3:4"},         {pa2_3, "2:3"},
      {pa1_1p2, "1:1.2"},     {pa0p92_1, "0.92:1"},     {pa1_1, "1:1"},         {pa1p25_1, "1.25:1"},
      {pa1p138_1, "1.138:1"}, {pa1_0p75, "1:0.75"},     {pa7_5, "7:5"},         {pa1p475_1, "1.475:1"},
      {pa1p5_1, "1.5:1"},     {pa2_1, "2:1"},           {pa2p276_1, "2.276:1"}, {pa8_3, "8:3"},
      {pa4_1, "4:1"},         {pa4p552_1, "4.552:1"}};
  for (const auto& [aspect, name] : aspects) EXPECT_STREQ(PixelAspectNames[aspect], name) << int(aspect);
  EXPECT_STREQ(PaletteUsageNames[puColors15], "15 colors");
  EXPECT_STREQ(PaletteUsageNames[puBlackAndColors15], "Black + 15 colors");
  EXPECT_STREQ(PaletteUsageNames[puColors16], "16 colors");
  // A set holds exactly the values it is built from.
  constexpr TKvPaletteModeSet set = PaletteModes(pmBlackWhite, pmColor, pmCustom);
  // The range runs from -1 to PaletteModeCount so that both out-of-range ints also report false.
  for (int m = -1; m <= PaletteModeCount; ++m)
    EXPECT_EQ(set.Has(m), m == pmBlackWhite || m == pmColor || m == pmCustom) << m;
  // Each dithering name is the kernel its value selects; a stored value
  // keeps its name, and a new method comes after them.
  const char* dither[] = {"None",   "Floyd\xE2\x80\x93Steinberg", "Jarvis, Judice & Ninke",
                          "Burkes", "Sierra",                     "Two-row Sierra",
                          "Sierra Lite", "Stucki",                "Atkinson",
                          "Ordered 2x2"};
  const std::span<const TKvDitherMethodInfo> methods = KvDitherMethods();
  // ASSERT stops the test before indexing past a shorter list. A longer list is allowed, since
  // added methods come after these ten.
  ASSERT_GE(methods.size(), std::size(dither));
  for (size_t i = 0; i < std::size(dither); ++i) EXPECT_STREQ(methods[i].Name, dither[i]) << i;
}

// --- ZX and SPECTRA builders ---------------------------------------------------

TEST(KvZxPalettes, ColourModels) {
  // Each listed model has six levels and a 3x3 matrix that is zero off the diagonal. Only
  // ptOrthodox has a diagonal other than all 255s.
  struct Case { TKvPaletteType type; int32_t levels[6]; int32_t diag[3]; };
  const Case cases[] = {{ptPulsar, {0, 118, 205, 233, 255, 159}, {255, 255, 255}},
                        {ptColoredLinear, {0, 150, 188, 232, 255, 188}, {255, 255, 255}},
                        {ptAlone, {0, 96, 160, 224, 255, 160}, {255, 255, 255}},
                        {ptStdRGBMiddle, {0, 150, 128, 232, 255, 188}, {255, 255, 255}},
                        {ptOrthodox, {0, 118, 205, 233, 255, 159}, {208, 228, 255}},
                        {ptRGB888, {0, 150, 188, 232, 255, 188}, {255, 255, 255}},
                        {ptCommandore64Light, {0, 150, 188, 232, 255, 188}, {255, 255, 255}}};
  for (const auto& c : cases) {
    const TKvZxColorModel& m = ZxColorModel(c.type);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m.Levels[k], c.levels[k]) << int(c.type) << " " << k;
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col)
        EXPECT_EQ(m.Matrix[r][col], r == col ? c.diag[r] : 0) << int(c.type);
  }
}

// BuildZxPalette and the subset and bright builders are checked against sample colours, and they
// are shown to do nothing while an update is open.
TEST(KvZxPalettes, StandardPalettes) {
  auto o = TKvDestEngineOptions::Create();
  struct Case { TKvPaletteType type; TKvPaletteMode mode; int index; uint32_t rgb; };
  const Case cases[] = {{ptColoredLinear, pmColor, 2, 0xBC0000}, {ptColoredLinear, pmColor, 10, 0xFF0000},
                        {ptColoredLinear, pmColor, 4, 0x00BC00}, {ptColoredLinear, pmColor, 1, 0x0000BC},
                        {ptOrthodox, pmColor, 7, 0xA7B7CD},      {ptOrthodox, pmColor, 15, 0xD0E4FF},
                        {ptPulsar, pmColor, 7, 0xCDCDCD},        {ptStdRGBMiddle, pmColor, 6, 0x808000},
                        {ptRGB444, pmColor, 2, 0xBC0000}};
  for (const auto& c : cases) {
    // Fields are set directly, bypassing the setters, so the palette is rebuilt only by the
    // explicit call below.
    o->PaletteType = c.type;
    o->PaletteMode = c.mode;
    // The samples show the index bits: 1 blue, 2 red, 4 green, 8 bright. Plain colours use
    // Levels[2] and bright ones Levels[4]. For ptOrthodox, index 7 scales 205 by 208/255, 228/255
    // and 255/255, giving 0xA7, 0xB7 and 0xCD.
    o->BuildZxPalette();
    ASSERT_EQ(o->GetPalette()->Count, 16);
    EXPECT_EQ(o->GetPalette()->GetRGBQuad(c.index), c.rgb) << int(c.type) << " " << c.index;
  }
  o->PaletteType = ptColoredLinear;
  o->PaletteMode = pmBlackWhite;
  o->BuildZxPalette();
  // Black and white keeps two entries, with white at index 1.
  ASSERT_EQ(o->GetPalette()->Count, 2);
  EXPECT_EQ(o->GetPalette()->GetRGBQuad(1), 0xFFFFFFu);

  // With pmBlackWhite still set, the subset builder keeps all 16 entries.
  o->BuildZxPaletteSubset();
  EXPECT_EQ(o->GetPalette()->Count, 16);
  o->PaletteMode = pmGray;
  o->BuildZxPaletteSubset();
  // Gray keeps 4 entries, with 0xBCBCBC at index 1 and black at index 2.
  ASSERT_EQ(o->GetPalette()->Count, 4);
  EXPECT_EQ(o->GetPalette()->GetRGBQuad(1), 0xBCBCBCu);
  EXPECT_EQ(o->GetPalette()->GetRGBQuad(2), 0u);
  o->BuildZxBrightPalette();
  // The bright builder keeps 8 entries. Index 2 is bright red, which the 16-colour palette holds
  // at index 10.
  ASSERT_EQ(o->GetPalette()->Count, 8);
  EXPECT_EQ(o->GetPalette()->GetRGBQuad(2), 0xFF0000u);

  // While updating, these builders leave the palette alone.
  o->BeginUpdate();
  o->BuildZxPalette();
  o->SetBlackWhitePalette();
  // The count is still the 8 from BuildZxBrightPalette: neither call changed it.
  EXPECT_EQ(o->GetPalette()->Count, 8);
  o->EndUpdate();
}

// The 256 gigascreen pairs are checked for mixed colour and for Skip under ordering, SafeMode,
// MaxFlickering, colour usage, gray mode, gray-mix exclusion and linear mixing.
TEST(KvZxPalettes, GigascreenPairs) {
  auto o = TKvDestEngineOptions::Create();
  o->PaletteType = ptColoredLinear;
  o->PaletteMode = pmColor;
  // Pairs sit at i * 16 + j, with i the first frame's colour and j the second's. With false, the j
  // < i pairs are not all skipped.
  o->BuildZxGigaPalette(false);
  // p stays valid across the rebuilds below; the later checks read through it.
  TKvPalette256* p = o->GetPalette();
  ASSERT_EQ(p->Count, 256);
  struct Case { int i, j; uint32_t rgb; bool skip; };
  const Case standard[] = {
      {0, 0, 0x000000, false},
      {0, 7, 0x969696, false},   // off + on: level 1
      {7, 0, 0x969696, false},
      {2, 10, 0xE80000, false},  // on + bright on: level 3
      {10, 2, 0xE80000, true},   // a bright first frame over a dark second is never kept
      {0, 10, 0xBC0000, false},  // off + bright on: level 5
      {15, 15, 0xFFFFFF, false},
  };
  for (const auto& c : standard) {
    const int k = c.i * 16 + c.j;
    EXPECT_EQ(p->GetRGBQuad(k), c.rgb) << c.i << "," << c.j;
    EXPECT_EQ(p->Colors[k].Skip, c.skip) << c.i << "," << c.j;
  }

  // With true, every pair whose second colour index is below the first is skipped, so each
  // unordered pair keeps one entry.
  o->BuildZxGigaPalette(true);
  EXPECT_TRUE(p->Colors[7 * 16 + 0].Skip);
  EXPECT_FALSE(p->Colors[0 * 16 + 7].Skip);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < i; ++j) ASSERT_TRUE(p->Colors[i * 16 + j].Skip);

  // SafeMode also skips 2/10, so both orders of that pair drop out.
  o->SafeMode = true;
  o->BuildZxGigaPalette(false);
  EXPECT_TRUE(p->Colors[2 * 16 + 10].Skip);
  EXPECT_TRUE(p->Colors[10 * 16 + 2].Skip);
  o->SafeMode = false;

  // No flicker allowed: only pairs of equal gray survive.
  o->MaxFlickering = 0;
  o->BuildZxGigaPalette(false);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      // "Equal gray" here means any pair left unskipped. The check allows only identical colours
      // or two blacks, 0 and 8.
      const bool equalGray = o->GetPalette()->Colors[i * 16 + j].Skip == false;
      if (equalGray) {
        EXPECT_TRUE(i == j || (i % 8 == 0 && j % 8 == 0)) << i << "," << j;
      }
    }
  EXPECT_FALSE(p->Colors[3 * 16 + 3].Skip);
  // Restores the default so the checks below see flicker allowed again.
  o->MaxFlickering = 100;

  // Colour usage, gray mode and gray mixes.
  o->ColorUsage = cuDarkOnly;
  o->BuildZxGigaPalette(false);
  EXPECT_TRUE(p->Colors[0 * 16 + 9].Skip);
  EXPECT_FALSE(p->Colors[1 * 16 + 2].Skip);
  o->ColorUsage = cuBrightOnly;
  o->BuildZxGigaPalette(false);
  EXPECT_TRUE(p->Colors[1 * 16 + 9].Skip);
  EXPECT_FALSE(p->Colors[9 * 16 + 10].Skip);
  o->ColorUsage = cuDarkAndBright;
  // In gray mode, black with bright white stays, while black with blue is skipped.
  o->PaletteMode = pmGray;
  o->BuildZxGigaPalette(false);
  EXPECT_FALSE(p->Colors[0 * 16 + 15].Skip);
  EXPECT_TRUE(p->Colors[0 * 16 + 1].Skip);
  o->PaletteMode = pmColor;
  o->ExcludeGrayMixes = true;
  o->BuildZxGigaPalette(false);
  EXPECT_TRUE(p->Colors[0 * 16 + 15].Skip);   // off + bright on: gray 188
  EXPECT_FALSE(p->Colors[0 * 16 + 7].Skip);   // white of either frame stays
  EXPECT_FALSE(p->Colors[0 * 16 + 0].Skip);   // black stays

  // Linear mixing is the mean of the two linear colours.
  o->ExcludeGrayMixes = false;
  o->GigaCalculation = gcLinear;
  o->BuildZxGigaPalette(false);
  // Pair 0/10 mixes black with bright red, so red is (0 + StdToLin(255)) / 2.
  EXPECT_DOUBLE_EQ(p->GetLinRGB(0 * 16 + 10).R, StdToLin(255) / 2);
}

// BuildSpectraPalette's entry count depends on both type and mode. The sample colours are checked,
// then BuildSpectra15Palette's linear components.
TEST(KvZxPalettes, SpectraPalettes) {
  auto o = TKvDestEngineOptions::Create();
  TKvPalette256* p = o->GetPalette();
  struct Case { TKvPaletteType type; TKvPaletteMode mode; int count; int index; uint32_t rgb; };
  // 16 * 1 + 4 * 2 + 3 is index 27, written as three base-4 digits.
  const Case cases[] = {{ptColored15x1, pmBlackWhite, 16, 8, 0x000000},
                        {ptColored15x2, pmColor, 16, 15, 0xFFFFFF},
                        {ptColored15x1, pmGray, 3, 1, 0xBCBCBC},
                        {ptColored64x1, pmBlackWhite, 64, 16 * 1 + 4 * 2 + 3, 0xB959FF},
                        {ptColored64x2, pmGray, 4, 1, 0x595959},
                        {ptRGB888, pmBlackWhite, 64, 63, 0xFFFFFF}};
  for (const auto& c : cases) {
    o->PaletteType = c.type;
    o->PaletteMode = c.mode;
    o->BuildSpectraPalette();
    ASSERT_EQ(p->Count, c.count) << int(c.type) << "/" << int(c.mode);
    EXPECT_EQ(p->GetRGBQuad(c.index), c.rgb) << int(c.type) << "/" << int(c.mode);
  }
  o->BuildSpectra15Palette();
  // The bits match the ZX layout: index 2 is dark red at 0.5, and index 9 is bright blue at 1.0.
  EXPECT_EQ(p->GetLinRGB(2).R, 0.5);  // red bit, dark
  EXPECT_EQ(p->GetLinRGB(4).G, 0.5);  // green bit
  EXPECT_EQ(p->GetLinRGB(9).B, 1.0);  // blue bit, bright
}

// A fresh counter reads zero. Four threads each add 1000 increments, and none may be lost.
TEST(KvDestProgress, CountsUnderTheLock) {
  TKvDestProgress progress;
  // Starting at -1 shows GetProgress writes both outputs.
  int32_t total = -1, done = -1;
  progress.GetProgress(total, done);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(done, 0);
  progress.SetProgress(16, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) progress.IncProgress();
    });
  // Joining before reading ensures every increment has finished.
  for (auto& th : threads) th.join();
  progress.GetProgress(total, done);
  EXPECT_EQ(total, 16);
  // The total of 16 does not cap done, and an exact 4000 shows no increment was lost between
  // threads.
  EXPECT_EQ(done, 4000);  // nothing clamps to the total
}
