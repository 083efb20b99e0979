/*
 * Records a destination engine's options panel as an ordered list of sections, then turns each
 * section into control descriptions and keeps those controls in memory. The TKvDestEngineUIEx Add
 * methods append sections, and each section carries a kind plus its flag, bit set, sizes, items
 * and glyphs. The index some of them return lets later calls fill items, glyphs or read-only
 * state. SectionControls builds one section's controls with TSectionBuilder, and each shared
 * control shows its option's value through the PanelOptions table. StoreOptions writes the
 * controls back through the option setters, in table order. TKvPanelControlState holds each
 * control's state by id and enables or disables controls through related links whenever a list's
 * selection changes.
 */
#include "app/KvPanelSections.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/KvDestEngineOptions.h"
#include "core/KvDither.h"
#include "core/KvPalette.h"
#include "core/KvPaletteRGB.h"

using K = TKvPanelSectionKind;

// Stamps the current FGroup on the section, so every section added after a group change carries
// that group. The returned index is the section's position; sections are only ever appended here,
// so an index stays valid for later calls that take ASectionIndex.
int TKvDestEngineUIEx::Append(TKvPanelSection ASection) {
  ASection.Group = FGroup;
  FSections.push_back(std::move(ASection));
  return static_cast<int>(FSections.size()) - 1;
}

void TKvDestEngineUIEx::AddDimensionSection(bool ANativeButton) {
  // Flag carries ANativeButton; DimensionSection adds the "Native dimension" button only when it
  // is set.
  Append({.Kind = K::Dimension, .Flag = ANativeButton});
}

void TKvDestEngineUIEx::AddPositionSection(TKvPixelAspectSet AAspects) {
  // Only the given aspect bits are stored here; PositionAspectSet later adds the native aspect and
  // 1:1 when the controls are built.
  Append({.Kind = K::Position, .Set = AAspects.Bits});
}

void TKvDestEngineUIEx::AddPaletteSeparator() { Append({.Kind = K::PaletteSeparator}); }

void TKvDestEngineUIEx::AddPaletteLabel() { Append({.Kind = K::PaletteLabel}); }

void TKvDestEngineUIEx::AddOriginalColorsCheckBox() { Append({.Kind = K::OriginalColorsCheckBox}); }

int TKvDestEngineUIEx::AddDestPalette(int AColumns, int ARows, bool ANoDrop) {
  // Flag is the grid's NoDrop. The returned index is what SetDestPaletteReadOnly expects.
  return Append({.Kind = K::DestPalette, .Flag = ANoDrop, .Columns = AColumns, .Rows = ARows});
}

void TKvDestEngineUIEx::SetDestPaletteReadOnly(int ASectionIndex, bool AReadOnly) {
  // at() throws std::out_of_range for an index no Append returned. SectionControls copies ReadOnly
  // onto the grid control it builds for this section.
  FSections.at(static_cast<size_t>(ASectionIndex)).ReadOnly = AReadOnly;
}

void TKvDestEngineUIEx::AddOptimizedPaletteSection() { Append({.Kind = K::OptimizedPalette}); }

// With Flag set, DitheringSection adds the two block-limit check boxes and links them to the
// method list.
void TKvDestEngineUIEx::AddDitheringSection(bool ABlockLimits) { Append({.Kind = K::Dithering, .Flag = ABlockLimits}); }

// The index is used with AddSectionItem to fill Items; KindList then shows the palette type name
// of each value and drops values outside 0..PaletteTypeCount-1.
int TKvDestEngineUIEx::AddCustomPaletteComboBox() { return Append({.Kind = K::CustomPaletteComboBox}); }

int TKvDestEngineUIEx::AddCustomPaletteComboBoxEx() { return Append({.Kind = K::CustomPaletteComboBoxEx}); }

int TKvDestEngineUIEx::AddPaletteIndexComboBoxEx() { return Append({.Kind = K::PaletteIndexComboBoxEx}); }

int TKvDestEngineUIEx::AddBorderColorComboBoxEx() { return Append({.Kind = K::BorderColorComboBoxEx}); }

// Items and Captions grow together, so entry k of one matches entry k of the other. A plain
// CustomPaletteComboBox ignores the captions, the Ex list prefers a non-empty caption, and the
// index lists use only the captions.
void TKvDestEngineUIEx::AddSectionItem(int ASectionIndex, int AValue, const std::string& ACaption) {
  TKvPanelSection& LSection = FSections.at(static_cast<size_t>(ASectionIndex));
  LSection.Items.push_back(AValue);
  LSection.Captions.push_back(ACaption);
}

// The section is looked up before the item index is checked, so a bad section index throws even
// when AItemIndex is negative.
void TKvDestEngineUIEx::SetSectionGlyph(int ASectionIndex, int AItemIndex, const TKvPalette* APalette) {
  TKvPanelSection& LSection = FSections.at(static_cast<size_t>(ASectionIndex));
  if (AItemIndex < 0) return;
  const size_t LItem = static_cast<size_t>(AItemIndex);
  // Grows the glyph list with default entries up to the item. For example, item 3 on an empty list
  // makes four glyphs, of which only the last is filled here.
  if (LSection.Glyphs.size() <= LItem) LSection.Glyphs.resize(LItem + 1);
  TKvPanelGlyph& LGlyph = LSection.Glyphs[LItem];
  LGlyph.Given = true;
  LGlyph.Colors.clear();
  // A null palette still marks the glyph as given, with no colours.
  if (!APalette) return;
  // Caps the copied colours at MaxGlyphColors, taking them from the start of the palette.
  const int LCount = std::min(APalette->GetCount(), MaxGlyphColors);
  for (int i = 0; i < LCount; ++i) LGlyph.Colors.push_back(APalette->GetStdRGB(i));
}

// Hands back the caller's scratch palette unchanged and reports zero columns.
TKvPalette* TKvDestEngineUIEx::GetEditedPalette(TKvPalette256& AScratch, int& AColumns) {
  AColumns = 0;
  return &AScratch;
}

void TKvDestEngineUIEx::EditPalette(IKvPanelControls& AControls, TKvPalette* APalette, int AColumns) {
  // The editor is not run for a null or empty palette.
  if (APalette && APalette->GetCount() > 0) AControls.RunPaletteEditor(*APalette, AColumns);
}

void TKvDestEngineUIEx::AddPaletteUsageSection(TKvPaletteUsageSet AUsages) {
  Append({.Kind = K::PaletteUsage, .Set = AUsages.Bits});
}

void TKvDestEngineUIEx::AddPaletteModeSection(TKvPaletteModeSet AModes) {
  Append({.Kind = K::PaletteMode, .Set = AModes.Bits});
}

void TKvDestEngineUIEx::AddMaxColorCountSection(int AMin, int AMax) {
  // SectionControls passes AMax as the edit's default and 0 as its empty threshold.
  Append({.Kind = K::MaxColorCount, .Min = AMin, .Max = AMax});
}

void TKvDestEngineUIEx::AddPaletteIndexLabel() { Append({.Kind = K::PaletteIndexLabel}); }

void TKvDestEngineUIEx::AddGrayPaletteCheckBox() { Append({.Kind = K::GrayPaletteCheckBox}); }

void TKvDestEngineUIEx::AddFixedPaletteSection(int AColumns, int ARows) {
  Append({.Kind = K::FixedPalette, .Columns = AColumns, .Rows = ARows});
}

void TKvDestEngineUIEx::AddFilteredFixedPaletteSection(int AColumns, int ARows) {
  // Flag true becomes the fixed palette list's ConverterFilter; the unfiltered variant above
  // leaves it false.
  Append({.Kind = K::FixedPalette, .Flag = true, .Columns = AColumns, .Rows = ARows});
}

void TKvDestEngineUIEx::AddZxPaletteSection(TKvPaletteModeSet AModes) {
  Append({.Kind = K::ZxPalette, .Set = AModes.Bits});
}

void TKvDestEngineUIEx::AddZxGigaScreenPaletteSection(bool AWith64x1, TKvPaletteModeSet AModes) {
  // AWith64x1 inserts the 64x1 kind between 15x2 and 64x2 in the palette list.
  Append({.Kind = K::ZxGigaScreenPalette, .Flag = AWith64x1, .Set = AModes.Bits});
}

void TKvDestEngineUIEx::AddColorUsageSection(bool AForceBright) {
  // AForceBright inserts the "force set bright bit" entry before "Bright only".
  Append({.Kind = K::ColorUsage, .Flag = AForceBright});
}

void TKvDestEngineUIEx::AddCalculationSection() { Append({.Kind = K::Calculation}); }

void TKvDestEngineUIEx::AddMaxFlickeringSection() { Append({.Kind = K::MaxFlickering}); }

void TKvDestEngineUIEx::AddStyleSection() { Append({.Kind = K::Style}); }

void TKvDestEngineUIEx::AddSafeModeCheckBox() { Append({.Kind = K::SafeModeCheckBox}); }

void TKvDestEngineUIEx::AddHamSection(bool AInitial, bool APrev, bool ANext, bool AMaxChange) {
  // Starts empty, and each true argument adds its setting's bit; HamSection shows only the track
  // bars whose bits are present.
  TKvHamSettingSet settings;
  if (AInitial) settings = settings | HamSettings(hsInitialLines);
  if (APrev) settings = settings | HamSettings(hsPrevLines);
  if (ANext) settings = settings | HamSettings(hsNextLines);
  if (AMaxChange) settings = settings | HamSettings(hsMaxChangeCount);
  AddHamSection(settings);
}

void TKvDestEngineUIEx::AddHamSection(TKvHamSettingSet ASettings) { Append({.Kind = K::Ham, .Set = ASettings.Bits}); }

void TKvDestEngineUIEx::AddFileFormatSeparator() { Append({.Kind = K::FileFormatSeparator}); }

void TKvDestEngineUIEx::AddFileFormatCheckBox(const std::string& ACaption) {
  // The caption is the check box's text, because the file format box has no fixed wording.
  Append({.Kind = K::FileFormatCheckBox, .Caption = ACaption});
}

void TKvDestEngineUIEx::AddCommentSeparator() { Append({.Kind = K::CommentSeparator}); }

void TKvDestEngineUIEx::AddCommentEdit() { Append({.Kind = K::CommentEdit}); }

// ---- own controls ----

int TKvDestEngineUIEx::AddOwnComboBox(const std::string& ACaption, const std::vector<std::string>& AItems,
                                      int AItemIndex, bool APaletteTarget, const std::vector<int>& AValues) {
  // Items holds the entry values and Captions the shown strings; Value is the initially selected
  // index. When fewer values than captions are given, OwnValueSection uses the entry's position as
  // its value. Flag becomes the list's PaletteChange.
  return Append({.Kind = K::OwnComboBox,
                 .Flag = APaletteTarget,
                 .Caption = ACaption,
                 .Items = AValues,
                 .Captions = AItems,
                 .Value = AItemIndex});
}

int TKvDestEngineUIEx::AddOwnCheckBox(const std::string& ACaption, bool AChecked, bool APaletteTarget) {
  // Stored as 1 or 0 in Value, which OwnCheckBox compares against 0.
  return Append({.Kind = K::OwnCheckBox, .Flag = APaletteTarget, .Caption = ACaption, .Value = AChecked ? 1 : 0});
}

int TKvDestEngineUIEx::AddOwnTrackBar(const std::string& ACaption, int AMin, int AMax, int ADefault, int APosition,
                                      bool APaletteTarget) {
  // The position is clamped into Min..max(Min, Max) only when the controls are built; the section
  // keeps it as given.
  return Append({.Kind = K::OwnTrackBar,
                 .Flag = APaletteTarget,
                 .Min = AMin,
                 .Max = AMax,
                 .Caption = ACaption,
                 .Value = APosition,
                 .Default = ADefault});
}

int TKvDestEngineUIEx::AddOwnIntEdit(const std::string& ACaption, int AMin, int AMax, int ADefault, int AValue) {
  return Append(
      {.Kind = K::OwnIntEdit, .Min = AMin, .Max = AMax, .Caption = ACaption, .Value = AValue, .Default = ADefault});
}

int TKvDestEngineUIEx::AddOwnColorBox(const std::string& ACaption, uint32_t AColor, const std::string& ASelectCaption) {
  // Flag is always true here. The colour is cut to 24 bits, so it fits a non-negative int. The
  // select caption goes to ButtonCaption, and the button is added only when it is non-empty.
  return Append({.Kind = K::OwnColorBox,
                 .Flag = true,
                 .Caption = ACaption,
                 .Value = static_cast<int>(AColor & 0xFFFFFF),
                 .ButtonCaption = ASelectCaption});
}

int TKvDestEngineUIEx::AddOwnButton(const std::string& ACaption) {
  // A button's text lives in ButtonCaption, not Caption.
  return Append({.Kind = K::OwnButton, .ButtonCaption = ACaption});
}

int TKvDestEngineUIEx::AddOwnLabel(const std::string& ACaption) {
  return Append({.Kind = K::OwnLabel, .Caption = ACaption});
}

int TKvDestEngineUIEx::AddOwnSeparator(const std::string& ACaption) {
  return Append({.Kind = K::OwnSeparator, .Caption = ACaption});
}

// ---- related controls ----

void TKvDestEngineUIEx::AddRelated(TKvControlId AMaster, int AItemIndex, TKvControlId AControl, bool AInverse) {
  // These links are appended after every section's own links in TKvPanelControlState, so for a
  // control that both switch, these applied later have the last word.
  FRelated.push_back({.Master = AMaster, .ItemIndex = AItemIndex, .Control = AControl, .Inverse = AInverse});
}

// ---- the options the shared controls show and write back ----

namespace {

using TOptions = TKvDestEngineOptions;

// How a shared control holds its option's value.
enum class TKvOptionCarrier {
  Value,        // an integer edit or track bar
  Checked,      // a check box
  ItemIndex,    // a list whose entries stand for 0..n-1; stored while an entry is selected
  ItemValue,    // a list of values; stored while an entry is selected
  Color,        // a colour box
  // The setter receives the kind from the selected entry's value, and only after the chosen
  // palette is set.
  PaletteFile,  // the palette file list: the palette it chose, then the kind of that choice
  Text,         // an edit
};

// One shared control that shows an option and writes it back: what the
// control shows at first (Read) and the setter a store goes through (Write).
struct TKvPanelOption {
  // The key PanelOption searches by; it is also the control id passed to IKvPanelControls.
  TKvControlId Id;
  TKvOptionCarrier Carrier;
  // Set by every entry except the comment edit, which uses ReadText and WriteText instead.
  int (*Read)(const TOptions&) = nullptr;
  void (*Write)(TOptions&, int) = nullptr;
  // The control shows the option again after the store: the setter may have corrected the value.
  bool Echo = false;
  std::string (*ReadText)(const TOptions&) = nullptr;
  void (*WriteText)(TOptions&, const std::string&) = nullptr;
};

using OC = TKvOptionCarrier;

// The option a control shows: a field, or a getter where the options compute it.
template <auto AOption>
int Read(const TOptions& o) {
  // if constexpr picks a getter call or a field read, and either way the result is cast to int, so
  // a bool option reads as 0 or 1 and an enum as its number.
  if constexpr (std::is_member_function_pointer_v<decltype(AOption)>)
    return static_cast<int>((o.*AOption)());
  else
    return static_cast<int>(o.*AOption);
}

// Gives the parameter type of a setter of the form void (TOptions::*)(T). The primary template has
// no definition, so a setter of any other shape fails to compile at its table entry.
template <class T>
struct TSetterArg;
template <class T>
struct TSetterArg<void (TOptions::*)(T)> {
  using Type = T;
};

// The setter a control writes through, given the control's value as the setter's own type.
template <auto ASetter>
void Write(TOptions& o, int v) {
  using T = typename TSetterArg<decltype(ASetter)>::Type;
  // A bool setter gets v != 0, so any nonzero control value means true; other setters get v cast
  // to their own type, such as an enum.
  if constexpr (std::is_same_v<T, bool>)
    (o.*ASetter)(v != 0);
  else
    (o.*ASetter)(static_cast<T>(v));
}

// In the order a store writes them: a setter may depend on what an earlier one set.
constexpr TKvPanelOption PanelOptions[] = {
    {pcWidthEdit, OC::Value, Read<&TOptions::GetWidth>, Write<&TOptions::SetWidth>, true},
    {pcHeightEdit, OC::Value, Read<&TOptions::GetHeight>, Write<&TOptions::SetHeight>, true},
    // A new panel shows the lock open; the box is written directly, as the lock alone restarts no conversion.
    {pcLockCheckBox, OC::Checked, [](const TOptions&) { return 0; },
     [](TOptions& o, int v) { o.LockDimension = v != 0; }},
    {pcPositionCombo, OC::ItemIndex, Read<&TOptions::Position>, Write<&TOptions::SetPosition>},
    {pcAspectCombo, OC::ItemValue, Read<&TOptions::PixelAspect>, Write<&TOptions::SetPixelAspect>},
    {pcBorderColorBox, OC::Color, Read<&TOptions::BorderColor>, Write<&TOptions::SetBorderColor>},
    {pcCustomPaletteCombo, OC::ItemValue, Read<&TOptions::PaletteType>, Write<&TOptions::SetPaletteType>},
    {pcCustomPaletteComboEx, OC::ItemValue, Read<&TOptions::PaletteType>, Write<&TOptions::SetPaletteType>},
    {pcPaletteIndexCombo, OC::ItemIndex, Read<&TOptions::PaletteIndex>, Write<&TOptions::SetPaletteIndex>},
    {pcBorderIndexCombo, OC::ItemIndex, Read<&TOptions::BorderIndex>, Write<&TOptions::SetBorderIndex>},
    // A loaded palette file answers the colour kind.
    {pcPaletteCombo, OC::PaletteFile, Read<&TOptions::PaletteType>, Write<&TOptions::SetPaletteType>},
    {pcUsageCombo, OC::ItemValue, Read<&TOptions::PaletteUsage>, Write<&TOptions::SetPaletteUsage>},
    {pcModeCombo, OC::ItemValue, Read<&TOptions::PaletteMode>, Write<&TOptions::SetPaletteMode>},
    {pcMaxColorCountEdit, OC::Value, Read<&TOptions::MaxColorCount>, Write<&TOptions::SetMaxColorCount>},
    {pcKeepWholePaletteCheckBox, OC::Checked, Read<&TOptions::KeepWholePalette>,
     Write<&TOptions::SetKeepWholePalette>},
    {pcGrayPaletteCheckBox, OC::Checked, Read<&TOptions::UseAsGrayPalette>, Write<&TOptions::SetUseAsGrayPalette>},
    {pcOriginalColorsCheckBox, OC::Checked, Read<&TOptions::UseOnlyOriginalColors>,
     Write<&TOptions::SetUseOnlyOriginalColors>},
    {pcCalculationCombo, OC::ItemIndex, Read<&TOptions::GigaCalculation>, Write<&TOptions::SetGigaCalculation>},
    {pcColorUsageCombo, OC::ItemValue, Read<&TOptions::ColorUsage>, Write<&TOptions::SetColorUsage>},
    {pcMaxFlickeringBar, OC::Value, Read<&TOptions::MaxFlickering>, Write<&TOptions::SetMaxFlickering>},
    {pcStyleCombo, OC::ItemIndex, Read<&TOptions::GigaStyle>, Write<&TOptions::SetGigaStyle>},
    {pcSafeModeCheckBox, OC::Checked, Read<&TOptions::SafeMode>, Write<&TOptions::SetSafeMode>},
    {pcHamInitialBar, OC::Value, Read<&TOptions::HAMInitialLines>, Write<&TOptions::SetHAMInitialLines>},
    {pcHamPrevBar, OC::Value, Read<&TOptions::HAMPrevLines>, Write<&TOptions::SetHAMPrevLines>},
    {pcHamNextBar, OC::Value, Read<&TOptions::HAMNextLines>, Write<&TOptions::SetHAMNextLines>},
    {pcHamMaxChangeBar, OC::Value, Read<&TOptions::HAMMaxChangeCount>, Write<&TOptions::SetHAMMaxChangeCount>},
    {pcLightnessBar, OC::Value, Read<&TOptions::LightnessFix>, Write<&TOptions::SetLightnessFix>},
    {pcSaturationBar, OC::Value, Read<&TOptions::SaturationFix>, Write<&TOptions::SetSaturationFix>},
    {pcDitherMethodCombo, OC::ItemValue, Read<&TOptions::DitherMethod>, Write<&TOptions::SetDitherMethod>},
    {pcErrorDiffusionBar, OC::Value, Read<&TOptions::ErrorDiffusion>, Write<&TOptions::SetErrorDiffusion>},
    {pcLimitInsideCheckBox, OC::Checked, Read<&TOptions::LimitErrorInsideBlock>,
     Write<&TOptions::SetLimitErrorInsideBlock>},
    {pcLimitBoundaryCheckBox, OC::Checked, Read<&TOptions::LimitErrorAtBlockBoundary>,
     Write<&TOptions::SetLimitErrorAtBlockBoundary>},
    {pcSerpentineCheckBox, OC::Checked, Read<&TOptions::Serpentine>, Write<&TOptions::SetSerpentine>},
    {pcFileFormatCheckBox, OC::Checked, Read<&TOptions::WriteFileHeader>, Write<&TOptions::SetWriteFileHeader>},
    {.Id = pcCommentEdit,
     .Carrier = OC::Text,
     .ReadText = [](const TOptions& o) { return o.Comment; },
     .WriteText = [](TOptions& o, const std::string& v) { o.SetComment(v); }},
};

// Linear search where the first entry with the id wins. A control id without an entry throws
// std::logic_error, including when Shown is asked for it.
const TKvPanelOption& PanelOption(TKvControlId AId) {
  for (const TKvPanelOption& option : PanelOptions)
    if (option.Id == AId) return option;
  throw std::logic_error("no option for panel control " + std::to_string(AId));
}

// Writes the control of AOption, when the panel has it, through the option's setter.
void StoreOption(const TKvPanelOption& AOption, IKvPanelControls& C, TOptions& AOptions) {
  const TKvControlId id = AOption.Id;
  // A control the panel lacks is skipped, and its option keeps its current value.
  if (!C.HasControl(id)) return;
  switch (AOption.Carrier) {
    case OC::Value:
      // Echo is set only for width and height, so the edit then shows whatever value the setter
      // kept rather than what was typed.
      AOption.Write(AOptions, C.GetValue(id));
      if (AOption.Echo) C.SetValue(id, AOption.Read(AOptions));
      break;
    case OC::Checked: AOption.Write(AOptions, C.GetChecked(id) ? 1 : 0); break;
    case OC::ItemIndex:
      // With no selection (-1) the option is left unchanged.
      if (C.GetItemIndex(id) >= 0) AOption.Write(AOptions, C.GetItemIndex(id));
      break;
    case OC::ItemValue:
      // Writes the selected entry's value rather than its position; for example, a list offering
      // values {0, 2} with entry 1 selected stores 2.
      if (C.GetItemIndex(id) >= 0) AOption.Write(AOptions, C.GetItemValue(id));
      break;
    // Colour boxes hold only 24 bits, so the cast to int32_t stays non-negative.
    case OC::Color: AOption.Write(AOptions, static_cast<int32_t>(C.GetColor(id))); break;
    case OC::PaletteFile: {
      // The palette is taken whether or not an entry is selected.
      AOptions.SetPalette(C.GetPalette(id));
      const int kind = C.GetItemValue(id);
      // The kind is written only when the selected entry has a non-negative value, which excludes
      // the -1 that GetItemValue gives without a selection.
      if (kind >= 0) AOption.Write(AOptions, kind);
      break;
    }
    case OC::Text: AOption.WriteText(AOptions, C.GetText(id)); break;
  }
}

}  // namespace

// ---- hooks ----

void TKvDestEngineUIEx::StoreOptions(IKvPanelControls& C) {
  // Walks the whole table in order, so width is set before height. When the panel has both a
  // custom palette list and the palette file list, the file list writes PaletteType last and has
  // the last word.
  for (const TKvPanelOption& option : PanelOptions) StoreOption(option, C, *FOptions);
}
void TKvDestEngineUIEx::ArrangeControls(IKvPanelControls& C, int& ATop) {
  // The control column sits right of the widest caption; the vertical label
  // spacing is what separates them.
  const TnoxShellUIMetrics& M = C.GetMetrics();
  C.SetControlLeft(M.MarginX + C.GetCaptionWidth() + M.LabelSpacingY);
  // Restarts from the top on every call; each section then advances ATop past its own controls.
  ATop = 0;
  for (int i = 0; i < static_cast<int>(FSections.size()); ++i) ArrangeSection(C, i, ATop);
}

// ---- the controls of each section ----

uint32_t PositionAspectSet(uint32_t AAspectSet, int APixelAspect) {
  // With no aspects given, three unusual native aspects each add their simpler neighbour. The
  // native aspect itself is added when in range, and 1:1 is always added. For example, set 0 with
  // pa2p276_1 gives pa2_1, pa2p276_1 and pa1_1, while an explicit set gets no neighbour.
  uint32_t set = AAspectSet;
  if (set == 0) {
    // Modes with an unusual native aspect offer its simpler neighbour beside "1:1".
    switch (APixelAspect) {
      case pa1p138_2: set = PixelAspects(pa1_2).Bits; break;
      case pa2p276_1: set = PixelAspects(pa2_1).Bits; break;
      case pa4p552_1: set = PixelAspects(pa4_1).Bits; break;
      default: break;
    }
  }
  // The range check keeps the shift below PixelAspectCount; a negative aspect adds nothing.
  if (APixelAspect >= 0 && APixelAspect < PixelAspectCount) set |= 1u << APixelAspect;
  return set | PixelAspects(pa1_1).Bits;
}

namespace {

using CK = TKvPanelControlKind;

// Gives the position of the first match, or -1 when the value is absent.
int IndexOf(const std::vector<int>& AList, int AValue) {
  const auto it = std::find(AList.begin(), AList.end(), AValue);
  return it == AList.end() ? -1 : static_cast<int>(it - AList.begin());
}

// Builds the control list of one section.
class TSectionBuilder {
public:
  // Keeps only a reference, so the options must outlive the builder.
  explicit TSectionBuilder(const TKvDestEngineOptions& AOptions) : O(AOptions) {}

  // The value a shared control shows at first: its option's.
  int Shown(TKvControlId AId) const { return PanelOption(AId).Read(O); }

  // The returned reference points into Result.Controls and is only good until the next Add, so
  // callers set its fields before adding another control.
  TKvPanelControlInfo& Add(TKvControlId AId, CK AKind, std::string AText = {}) {
    Result.Controls.push_back({.Id = AId, .Kind = AKind, .Text = std::move(AText)});
    return Result.Controls.back();
  }
  void Caption(TKvControlId AId, std::string AText) {
    // The caption is placed in the caption column, left of the control column that ArrangeControls
    // sets.
    Add(AId, CK::Caption, std::move(AText)).Place = TKvPanelPlace::Caption;
  }
  TKvPanelControlInfo& Beside(TKvPanelControlInfo& AInfo, TKvPanelGap AGap) {
    // Places the control to the right of the one added before it, with the given gap.
    AInfo.Place = TKvPanelPlace::Beside;
    AInfo.Gap = AGap;
    return AInfo;
  }
  TKvPanelControlInfo& Check(TKvControlId AId, std::string AText, bool AChecked, bool APaletteChange = false) {
    TKvPanelControlInfo& info = Add(AId, CK::CheckBox, std::move(AText));
    info.Value = AChecked ? 1 : 0;
    info.PaletteChange = APaletteChange;
    return info;
  }
  // A shared check box showing its option.
  TKvPanelControlInfo& OptionCheck(TKvControlId AId, std::string AText, bool APaletteChange = false) {
    // Any nonzero option value shows as checked.
    return Check(AId, std::move(AText), Shown(AId) != 0, APaletteChange);
  }
  TKvPanelControlInfo& List(TKvControlId AId, CK AKind, std::vector<std::string> AItems, std::vector<int> AValues,
                            int AItemIndex, bool APaletteChange) {
    TKvPanelControlInfo& info = Add(AId, AKind);
    info.Items = std::move(AItems);
    info.Values = std::move(AValues);
    info.ItemIndex = AItemIndex;
    info.PaletteChange = APaletteChange;
    return info;
  }
  // A shared list showing the entry of its option's value (none when it does not offer it).
  TKvPanelControlInfo& OptionList(TKvControlId AId, CK AKind, std::vector<std::string> AItems,
                                  std::vector<int> AValues, bool APaletteChange) {
    // An option value the list does not offer leaves no entry selected (-1).
    const int index = IndexOf(AValues, Shown(AId));
    return List(AId, AKind, std::move(AItems), std::move(AValues), index, APaletteChange);
  }
  // The values of ASet below ACount, each shown by its name.
  void NamedList(TKvControlId AId, CK AKind, const char* const* ANames, int ACount, uint32_t ASet,
                 bool APaletteChange = true) {
    std::vector<std::string> items;
    std::vector<int> values;
    // Each set bit below ACount (and below 32) becomes an entry whose value is the bit position
    // and whose text is ANames at that position. For example, ASet 0b101 gives names 0 and 2 with
    // values {0, 2}.
    for (int v = 0; v < ACount && v < 32; ++v)
      if (ASet & (1u << v)) {
        items.emplace_back(ANames[v]);
        values.push_back(v);
      }
    OptionList(AId, AKind, std::move(items), std::move(values), APaletteChange);
  }
  // A list whose entries are the indexes 0..n-1: an index beyond them shows the first.
  void IndexList(TKvControlId AId, CK AKind, const std::vector<std::string>& AItems,
                 const std::vector<TKvPanelGlyph>& AGlyphs) {
    const int count = static_cast<int>(AItems.size());
    std::vector<int> values(AItems.size());
    for (int i = 0; i < count; ++i) values[static_cast<size_t>(i)] = i;
    const int selected = Shown(AId);
    // With three entries, a shown value of 2 selects 2, 5 selects entry 0, and -1 selects nothing;
    // an empty list always selects nothing.
    const int index = selected < count ? (selected >= 0 ? selected : -1) : (count > 0 ? 0 : -1);
    // The glyphs are copied as given, matched to entries by position.
    List(AId, AKind, AItems, std::move(values), index, true).Glyphs = AGlyphs;
  }
  void KindList(const std::vector<int>& AKinds) {
    std::vector<std::string> items;
    std::vector<int> values;
    // Kinds outside 0..PaletteTypeCount-1 are dropped, so they can never be selected. The list is
    // always the pcCustomPaletteCombo control.
    for (int k : AKinds)
      if (k >= 0 && k < PaletteTypeCount) {
        items.emplace_back(PaletteTypeNames[k]);
        values.push_back(k);
      }
    OptionList(pcCustomPaletteCombo, CK::PaletteKindList, std::move(items), std::move(values), true);
  }
  TKvPanelControlInfo& IntEdit(TKvControlId AId, int AMin, int AMax, int AValue, int ADefault = 0,
                               int AEmptyThreshold = -1) {
    TKvPanelControlInfo& info = Add(AId, CK::IntEdit);
    info.Min = AMin;
    info.Max = AMax;
    info.Value = AValue;
    info.Default = ADefault;
    info.EmptyThreshold = AEmptyThreshold;
    return info;
  }
  void TrackBar(TKvControlId AId, int AMin, int AMax, int ADefault, int AValue, bool APaletteChange = false) {
    TKvPanelControlInfo& info = Add(AId, CK::TrackBar);
    info.Min = AMin;
    info.Max = AMax;
    info.Default = ADefault;
    info.Value = AValue;
    info.PaletteChange = APaletteChange;
  }
  // A shared track bar showing its option.
  void OptionTrackBar(TKvControlId AId, int AMin, int AMax, int ADefault, bool APaletteChange = false) {
    TrackBar(AId, AMin, AMax, ADefault, Shown(AId), APaletteChange);
  }
  // The colour is cut to 24 bits before being stored as an int.
  void ColorBox(TKvControlId AId, uint32_t AColor) { Add(AId, CK::ColorBox).Value = static_cast<int>(AColor & 0xFFFFFF); }
  void Grid(TKvControlId AId, CK AKind, int AColumns, int ARows, bool ANoDrop) {
    TKvPanelControlInfo& info = Add(AId, AKind);
    info.Columns = AColumns;
    info.Rows = ARows;
    info.NoDrop = ANoDrop;
  }
  void ModeSection(uint32_t AModeSet) {
    Caption(pcModeLabel, "&Mode:");
    NamedList(pcModeCombo, CK::PaletteModeList, PaletteModeNames, PaletteModeCount, AModeSet);
    // "Custom" comes with the button that opens the palette editor.
    if (TKvPaletteModeSet{AModeSet}.Has(pmCustom)) Beside(Add(pcEditButton, CK::Button, "Edit..."), TKvPanelGap::Unrelated);
  }
  void FixedPaletteSection(int AColumns, int ARows, bool AConverterFilter) {
    Caption(pcFixedPaletteLabel, "Fixed pa&lette:");
    // ConverterFilter is the only difference between the plain and the filtered fixed palette
    // sections.
    Add(pcFixedPaletteCombo, CK::FixedPaletteList).ConverterFilter = AConverterFilter;
    Grid(pcFixedPalette, CK::FixedPaletteGrid, AColumns, ARows, false);
  }
  void GrayPaletteCheck() { OptionCheck(pcGrayPaletteCheckBox, "Use as &gray palette", true); }
  void MaxColorCount(int AMin, int AMax, int ADefault, int AEmptyThreshold = -1) {
    Caption(pcMaxColorCountLabel, "Max color &count:");
    // Shows the option's current count; AEmptyThreshold passes through to the edit unchanged.
    IntEdit(pcMaxColorCountEdit, AMin, AMax, Shown(pcMaxColorCountEdit), ADefault, AEmptyThreshold);
  }

  // Public so the section functions can read the options directly, for example the picture sizes.
  const TKvDestEngineOptions& O;
  // Accumulates the controls and links of one section; SectionControls moves it out.
  TKvSectionControls Result;
};

// ---- the sections with more than a control or two ----

// The edits range over the sizes the mode takes.
void DimensionSection(TSectionBuilder& b, const TKvPanelSection& S) {
  // The width and height edits range from the least to the most size these options report.
  const TKvPictureSizes sizes = b.O.GetPictureSizes();
  b.Caption(pcDimensionLabel, "&Dimension:");
  b.IntEdit(pcWidthEdit, sizes.Least.Width, sizes.Most.Width, b.Shown(pcWidthEdit));
  // The " x " label and the height edit sit beside the width edit with no gap, forming one row.
  b.Beside(b.Add(pcTimesLabel, CK::Label, " x "), TKvPanelGap::None);
  b.Beside(b.IntEdit(pcHeightEdit, sizes.Least.Height, sizes.Most.Height, b.Shown(pcHeightEdit)), TKvPanelGap::None);
  if (S.Flag) b.Beside(b.Add(pcNativeButton, CK::Button, "&Native dimension"), TKvPanelGap::Unrelated);
  // The lock's Read always gives 0, so it starts unchecked whatever LockDimension holds.
  b.Beside(b.OptionCheck(pcLockCheckBox, "Lock"), TKvPanelGap::Unrelated);
}

void PositionSection(TSectionBuilder& b, const TKvPanelSection& S) {
  b.Caption(pcPositionLabel, "P&osition:");
  b.OptionList(pcPositionCombo, CK::List, {"Fit source in result", "Fit result in source", "Stretched", "Centred"},
               {poFitSourceInResult, poFitResultInSource, poStretched, poCentred}, false);
  // The aspect list is computed from the option's current aspect, so that aspect is always
  // offered.
  const uint32_t aspects = PositionAspectSet(S.Set, b.Shown(pcAspectCombo));
  // When 1:1 is the only choice, the caption and list are left out entirely, and a store then
  // skips the aspect option.
  if (aspects != PixelAspects(pa1_1).Bits) {
    b.Caption(pcAspectLabel, "Pi&xel aspect ratio:");
    b.NamedList(pcAspectCombo, CK::PixelAspectList, PixelAspectNames, PixelAspectCount, aspects, false);
  }
  b.Caption(pcBorderColorLabel, "&Border color:");
  // The border colour comes back from Read as an int and is masked to 24 bits by ColorBox.
  b.ColorBox(pcBorderColorBox, static_cast<uint32_t>(b.Shown(pcBorderColorBox)));
  b.Beside(b.Add(pcBorderColorButton, CK::Button, "Select..."), TKvPanelGap::Related);
}

// The palette file list, the 16x16 grid and the 16x1 fixed palette are fixed here. The max count
// edit ranges 0..256 with default 0 and empty threshold 1.
void OptimizedPaletteSection(TSectionBuilder& b) {
  b.Add(pcPaletteSeparator, CK::Separator, "Palette");
  b.Caption(pcPaletteLabel, "P&alette:");
  // Marked as a palette change; its entries are filled elsewhere, since no items are given here.
  b.Add(pcPaletteCombo, CK::PaletteFileList).PaletteChange = true;
  b.Grid(pcDestPalette, CK::PaletteGrid, 16, 16, false);
  b.MaxColorCount(0, 256, 0, 1);
  b.OptionCheck(pcKeepWholePaletteCheckBox, "Keep &whole palette in output file");
  b.GrayPaletteCheck();
  b.FixedPaletteSection(16, 1, false);
}

void DitheringSection(TSectionBuilder& b, const TKvPanelSection& S) {
  b.Add(pcDitheringSeparator, CK::Separator, "Dithering");
  b.Caption(pcDitherMethodLabel, "Me&thod:");
  // None and every kernel; the ordered map, which only some conversions
  // honour, is not offered.
  std::vector<std::string> methods;
  std::vector<int> values;
  for (const TKvDitherMethodInfo& m : KvDitherMethods())
    if (m.Method == dmNone || m.Kernel) {
      methods.emplace_back(m.Name);
      values.push_back(m.Method);
    }
  b.OptionList(pcDitherMethodCombo, CK::List, std::move(methods), std::move(values), false);
  b.Caption(pcErrorDiffusionLabel, "&Error diffusion:");
  b.OptionTrackBar(pcErrorDiffusionBar, 0, 100, 100);
  // Collects every control that diffusion alone uses, so the links below can switch them together.
  std::vector<TKvControlId> diffusion = {pcErrorDiffusionLabel, pcErrorDiffusionBar};
  if (S.Flag) {
    // The two block limits belong together.
    b.OptionCheck(pcLimitInsideCheckBox, "Limit error inside block").RelatedBelow = true;
    b.OptionCheck(pcLimitBoundaryCheckBox, "Limit error at block boundary");
    diffusion.insert(diffusion.end(), {pcLimitInsideCheckBox, pcLimitBoundaryCheckBox});
  }
  b.OptionCheck(pcSerpentineCheckBox, "Serpentine scanning");
  // The links below name entry 0, the first method the filter above keeps, so the order of
  // KvDitherMethods decides which entry they key on.
  diffusion.push_back(pcSerpentineCheckBox);
  b.Caption(pcLightnessLabel, "Lightness fix:");
  // Lightness and saturation fixes range -90..90 with default 0 and are not linked to the method
  // list.
  b.OptionTrackBar(pcLightnessBar, -90, 90, 0);
  b.Caption(pcSaturationLabel, "Saturation fix:");
  b.OptionTrackBar(pcSaturationBar, -90, 90, 0);
  // Without dithering ("None") nothing is diffused.
  for (TKvControlId id : diffusion)
    b.Result.Related.push_back({.Master = pcDitherMethodCombo, .ItemIndex = 0, .Control = id, .Inverse = true});
}

void CustomPaletteComboBoxExSection(TSectionBuilder& b, const TKvPanelSection& S) {
  b.Caption(pcPaletteLabel, "P&alette:");
  std::vector<std::string> items;
  // A non-empty caption wins. Otherwise the palette type name is shown, with the value clamped
  // into range, so a value of 99 shows the last type name while the entry still stores 99.
  for (size_t i = 0; i < S.Items.size(); ++i)
    items.push_back(i < S.Captions.size() && !S.Captions[i].empty()
                        ? S.Captions[i]
                        : PaletteTypeNames[std::clamp(S.Items[i], 0, PaletteTypeCount - 1)]);
  // The entry values are the section's Items unchanged, so the option's value is selected only
  // when it is one of them.
  b.OptionList(pcCustomPaletteComboEx, CK::PaletteKindImageList, std::move(items), S.Items, true).Glyphs = S.Glyphs;
}

void ZxPaletteSection(TSectionBuilder& b, const TKvPanelSection& S) {
  // One function serves both ZX kinds, and only the section kind tells them apart.
  const bool giga = S.Kind == K::ZxGigaScreenPalette;
  b.Add(pcPaletteSeparator, CK::Separator, "Palette");
  b.Caption(pcPaletteLabel, "P&alette:");
  if (giga) {
    // The GigaScreen kinds are listed as 15x1, 15x2, an optional 64x1, then 64x2.
    std::vector<int> kinds = {ptColored15x1, ptColored15x2};
    if (S.Flag) kinds.push_back(ptColored64x1);
    kinds.push_back(ptColored64x2);
    b.KindList(kinds);
  } else {
    b.KindList({ptPulsar, ptColoredLinear, ptAlone});
  }
  // An empty mode set adds no mode list and no Edit button.
  if (S.Set) b.ModeSection(S.Set);
  // The GigaScreen grid has four rows against one, and both grids set NoDrop.
  b.Grid(pcDestPalette, CK::PaletteGrid, 16, giga ? 4 : 1, true);
}

void ColorUsageSection(TSectionBuilder& b, const TKvPanelSection& S) {
  b.Caption(pcColorUsageLabel, "Color &usage:");
  std::vector<std::string> items = {"Dark and bright", "Dark only"};
  std::vector<int> values = {cuDarkAndBright, cuDarkOnly};
  if (S.Flag) {
    items.emplace_back("Dark only but force set bright bit");
    values.push_back(cuDarkOnlyForceBright);
  }
  items.emplace_back("Bright only");
  values.push_back(cuBrightOnly);
  // The converter's own value is shown, so the first store keeps it.
  const int index = IndexOf(values, b.Shown(pcColorUsageCombo));
  b.List(pcColorUsageCombo, CK::List, std::move(items), std::move(values), index >= 0 ? index : 0, true);
}

void HamSection(TSectionBuilder& b, const TKvPanelSection& S) {
  const TKvHamSettingSet settings{S.Set};
  b.Add(pcHamSeparator, CK::Separator, "HAM");
  if (settings.Has(hsInitialLines)) {
    b.Caption(pcHamInitialLabel, "Initial palette lines:");
    b.OptionTrackBar(pcHamInitialBar, 1, 100, 1);
  }
  if (settings.Has(hsPrevLines)) {
    // Without next lines, the previous-lines bar is captioned "Extra lines".
    b.Caption(pcHamPrevLabel, settings.Has(hsNextLines) ? "Prev lines:" : "Extra lines:");
    b.OptionTrackBar(pcHamPrevBar, 0, 10, 1);
  }
  if (settings.Has(hsNextLines)) {
    b.Caption(pcHamNextLabel, "Next lines:");
    b.OptionTrackBar(pcHamNextBar, 0, 10, 1);
  }
  if (settings.Has(hsMaxChangeCount)) {
    // The converter's own count is kept, and the range leaves room to raise it.
    b.Caption(pcHamMaxChangeLabel, "Max change count:");
    // The range reaches at least 16; a current count of 40 gives 1..40, so the value stays
    // reachable.
    b.OptionTrackBar(pcHamMaxChangeBar, 1, std::max(16, b.Shown(pcHamMaxChangeBar)), 1);
  }
}

// An own list, track bar, integer edit or colour box, after its caption.
void OwnValueSection(TSectionBuilder& b, const TKvPanelSection& S, int AIndex) {
  // The caption is added only when one was given, with its id taken from the section index.
  if (!S.Caption.empty()) b.Caption(OwnControl(AIndex, opCaption), S.Caption);
  const TKvControlId id = OwnControl(AIndex);
  // The upper bound max(Min, Max) keeps std::clamp valid when Max is below Min; for example, Min
  // 10, Max 5 and Value 3 gives 10.
  const int value = std::clamp(S.Value, S.Min, std::max(S.Min, S.Max));
  if (S.Kind == K::OwnComboBox) {
    std::vector<int> values;
    // Each caption gets the matching given value, or its own position when there are fewer values
    // than captions.
    for (size_t k = 0; k < S.Captions.size(); ++k) values.push_back(k < S.Items.size() ? S.Items[k] : static_cast<int>(k));
    // The raw Value is the selected index, not the clamped one; an index outside the captions
    // selects nothing.
    const bool listed = S.Value >= 0 && S.Value < static_cast<int>(S.Captions.size());
    b.List(id, CK::List, S.Captions, std::move(values), listed ? S.Value : -1, S.Flag);
  } else if (S.Kind == K::OwnTrackBar) {
    b.TrackBar(id, S.Min, S.Max, S.Default, value, S.Flag);
  } else if (S.Kind == K::OwnIntEdit) {
    b.IntEdit(id, S.Min, S.Max, value, S.Default);
  } else {
    // The colour box takes Value unclamped, since the colour was masked when the section was
    // added.
    b.ColorBox(id, static_cast<uint32_t>(S.Value));
    if (!S.ButtonCaption.empty())
      b.Beside(b.Add(OwnControl(AIndex, opButton), CK::Button, S.ButtonCaption), TKvPanelGap::Related);
  }
}

}  // namespace

// Every call starts a new builder, so building the same section against the same options yields
// the same controls. That is what lets TKvPanelControlState::ArrangeSection rebuild them just for
// placement.
TKvSectionControls SectionControls(const TKvPanelSection& S, int AIndex, const TKvDestEngineOptions& O) {
  TSectionBuilder b(O);
  switch (S.Kind) {
    case K::Dimension: DimensionSection(b, S); break;
    case K::Position: PositionSection(b, S); break;
    case K::PaletteSeparator: b.Add(pcPaletteSeparator, CK::Separator, "Palette"); break;
    case K::PaletteLabel: b.Caption(pcPaletteLabel, "P&alette:"); break;
    case K::OriginalColorsCheckBox: b.OptionCheck(pcOriginalColorsCheckBox, "Use only original colors"); break;
    case K::DestPalette:
      b.Grid(pcDestPalette, CK::PaletteGrid, S.Columns, S.Rows, S.Flag);
      // The grid is the only control this case adds, so back() is that grid.
      b.Result.Controls.back().ReadOnly = S.ReadOnly;
      break;
    case K::OptimizedPalette: OptimizedPaletteSection(b); break;
    case K::Dithering: DitheringSection(b, S); break;
    case K::CustomPaletteComboBox:
      b.Caption(pcPaletteLabel, "P&alette:");
      // Items come from AddSectionItem on the index AddCustomPaletteComboBox returned.
      b.KindList(S.Items);
      break;
    case K::CustomPaletteComboBoxEx: CustomPaletteComboBoxExSection(b, S); break;
    case K::PaletteIndexComboBoxEx:
      b.Caption(pcPaletteLabel, "P&alette:");
      b.IndexList(pcPaletteIndexCombo, CK::PaletteIndexImageList, S.Captions, S.Glyphs);
      break;
    case K::BorderColorComboBoxEx:
      b.Caption(pcBorderIndexLabel, "Border color:");
      b.IndexList(pcBorderIndexCombo, CK::ColorImageList, S.Captions, S.Glyphs);
      break;
    case K::PaletteUsage:
      b.Caption(pcUsageLabel, "&Usage:");
      b.NamedList(pcUsageCombo, CK::PaletteUsageList, PaletteUsageNames, PaletteUsageCount, S.Set);
      break;
    case K::PaletteMode: b.ModeSection(S.Set); break;
    // The section's maximum doubles as the edit's default.
    case K::MaxColorCount: b.MaxColorCount(S.Min, S.Max, S.Max, 0); break;
    case K::PaletteIndexLabel: b.Add(pcPaletteIndexLabel, CK::PaletteIndexLabel); break;
    case K::GrayPaletteCheckBox: b.GrayPaletteCheck(); break;
    case K::FixedPalette: b.FixedPaletteSection(S.Columns, S.Rows, S.Flag); break;
    case K::ZxPalette:
    case K::ZxGigaScreenPalette: ZxPaletteSection(b, S); break;
    case K::ColorUsage: ColorUsageSection(b, S); break;
    case K::Calculation:
      b.Caption(pcCalculationLabel, "&Calculation:");
      b.OptionList(pcCalculationCombo, CK::List, {"Standard", "Linear"}, {gcStandard, gcLinear}, true);
      break;
    case K::MaxFlickering:
      b.Caption(pcMaxFlickeringLabel, "Max flic&kering:");
      b.OptionTrackBar(pcMaxFlickeringBar, 0, 100, 50, true);
      break;
    case K::Style:
      b.Caption(pcStyleLabel, "St&yle:");
      b.OptionList(pcStyleCombo, CK::List, {"Lines", "Chessboard", "Mixed"}, {gsLines, gsChessboard, gsMixed}, true);
      break;
    case K::SafeModeCheckBox: b.OptionCheck(pcSafeModeCheckBox, "Safe mode", true); break;
    case K::Ham: HamSection(b, S); break;
    case K::FileFormatSeparator: b.Add(pcFileFormatSeparator, CK::Separator, "File format"); break;
    case K::FileFormatCheckBox: b.OptionCheck(pcFileFormatCheckBox, S.Caption); break;
    case K::CommentSeparator: b.Add(pcCommentSeparator, CK::Separator, "Comment"); break;
    case K::CommentEdit:
      b.Caption(pcCommentLabel, "&Comment:");
      // The edit's initial text is the options' Comment, through the table's text reader.
      b.Add(pcCommentEdit, CK::Edit, PanelOption(pcCommentEdit).ReadText(O));
      break;
    case K::OwnComboBox:
    case K::OwnTrackBar:
    case K::OwnIntEdit:
    case K::OwnColorBox: OwnValueSection(b, S, AIndex); break;
    case K::OwnCheckBox: b.Check(OwnControl(AIndex), S.Caption, S.Value != 0, S.Flag); break;
    case K::OwnButton: b.Add(OwnControl(AIndex), CK::Button, S.ButtonCaption); break;
    case K::OwnLabel: b.Add(OwnControl(AIndex), CK::Label, S.Caption); break;
    case K::OwnSeparator: b.Add(OwnControl(AIndex), CK::Separator, S.Caption); break;
  }
  // Moves the accumulated controls and links out; the builder is discarded.
  return std::move(b.Result);
}

// ---- the controls in memory ----

TKvPanelControlState::TKvPanelControlState(TKvDestEngineUIEx& APanel) : FPanel(APanel) {
  // Builds every section against the panel's current options, in section order.
  const std::vector<TKvPanelSection>& sections = APanel.GetSections();
  for (int i = 0; i < static_cast<int>(sections.size()); ++i) {
    TKvSectionControls section = SectionControls(sections[static_cast<size_t>(i)], i, *APanel.GetOptions());
    for (TKvPanelControlInfo& info : section.Controls) {
      // An id already present keeps the state of its first occurrence. Ids such as pcPaletteLabel,
      // which several sections add, therefore take their text from the earliest section.
      const auto [it, made] = FControls.try_emplace(info.Id);
      if (!made) continue;
      TControl& c = it->second;
      c.Kind = info.Kind;
      c.Text = std::move(info.Text);
      c.Items = std::move(info.Items);
      c.ItemValues = std::move(info.Values);
      c.ItemIndex = info.ItemIndex;
      // Only check boxes, colour boxes, integer edits and track bars carry Value, and each into
      // its own field.
      switch (info.Kind) {
        case CK::CheckBox: c.Checked = info.Value != 0; break;
        case CK::ColorBox: c.Color = static_cast<uint32_t>(info.Value); break;
        case CK::IntEdit:
        case CK::TrackBar: c.Value = info.Value; break;
        default: break;
      }
    }
    // Each section's links are kept in section order.
    FRelated.insert(FRelated.end(), section.Related.begin(), section.Related.end());
  }
  FRelated.insert(FRelated.end(), APanel.GetRelated().begin(), APanel.GetRelated().end());
  // The Edit button's state is set before the links are applied.
  UpdateEditButton();
  // In order, as the window links them: for a control two lists switch, the later link has the last word.
  for (const TKvPanelRelated& r : FRelated)
    if (HasControl(r.Master)) SetEnabled(r.Control, r.EnabledFor(GetItemIndex(r.Master)));
}

// Without a mode list or a selection, GetItemValue gives -1, so the button stays disabled unless
// pmCustom is selected.
void TKvPanelControlState::UpdateEditButton() {
  // "Edit..." opens the editor only while the mode list shows "Custom" and the converter allows it.
  if (HasControl(pcEditButton))
    SetEnabled(pcEditButton, GetItemValue(pcModeCombo) == pmCustom && FPanel.CanEditPalette());
}

// Re-evaluates only the links whose master is AMaster, in the order they were collected, so the
// later link wins for a shared control.
void TKvPanelControlState::ApplyRelated(TKvControlId AMaster) {
  if (!HasControl(AMaster)) return;
  const int index = GetItemIndex(AMaster);
  for (const TKvPanelRelated& r : FRelated)
    if (r.Master == AMaster) SetEnabled(r.Control, r.EnabledFor(index));
}

TKvPanelControlState::TControl* TKvPanelControlState::Find(TKvControlId AId) {
  const auto It = FControls.find(AId);
  return It == FControls.end() ? nullptr : &It->second;
}

const TKvPanelControlState::TControl* TKvPanelControlState::Find(TKvControlId AId) const {
  const auto It = FControls.find(AId);
  return It == FControls.end() ? nullptr : &It->second;
}

// A missing control reads as disabled; the getters below likewise return false, -1, 0 or empty for
// unknown ids.
bool TKvPanelControlState::GetEnabled(TKvControlId AId) const {
  const TControl* C = Find(AId);
  return C && C->Enabled;
}

void TKvPanelControlState::SetEnabled(TKvControlId AId, bool AEnabled) {
  if (TControl* C = Find(AId)) C->Enabled = AEnabled;
}

bool TKvPanelControlState::GetVisible(TKvControlId AId) const {
  const TControl* C = Find(AId);
  return C && C->Visible;
}

void TKvPanelControlState::SetVisible(TKvControlId AId, bool AVisible) {
  if (TControl* C = Find(AId)) C->Visible = AVisible;
}

int TKvPanelControlState::GetItemIndex(TKvControlId AId) const {
  const TControl* C = Find(AId);
  return C ? C->ItemIndex : -1;
}

void TKvPanelControlState::SetItemIndex(TKvControlId AId, int AIndex) {
  TControl* C = Find(AId);
  if (!C) return;
  // An index outside the item values becomes -1, meaning no selection. The links and, for the mode
  // list, the Edit button follow the new selection.
  C->ItemIndex = AIndex >= 0 && AIndex < static_cast<int>(C->ItemValues.size()) ? AIndex : -1;
  ApplyRelated(AId);
  if (AId == pcModeCombo) UpdateEditButton();
}

int TKvPanelControlState::GetItemCount(TKvControlId AId) const {
  const TControl* C = Find(AId);
  return C ? static_cast<int>(C->ItemValues.size()) : 0;
}

int TKvPanelControlState::GetItemValue(TKvControlId AId) const {
  const TControl* C = Find(AId);
  // Gives -1 without a selection, and StoreOption treats that as "write nothing" for lists.
  if (!C || C->ItemIndex < 0 || C->ItemIndex >= static_cast<int>(C->ItemValues.size())) return -1;
  return C->ItemValues[static_cast<size_t>(C->ItemIndex)];
}

bool TKvPanelControlState::GetChecked(TKvControlId AId) const {
  const TControl* C = Find(AId);
  return C && C->Checked;
}

void TKvPanelControlState::SetChecked(TKvControlId AId, bool AChecked) {
  if (TControl* C = Find(AId)) C->Checked = AChecked;
}

int TKvPanelControlState::GetValue(TKvControlId AId) const {
  const TControl* C = Find(AId);
  return C ? C->Value : 0;
}

void TKvPanelControlState::SetValue(TKvControlId AId, int AValue) {
  if (TControl* C = Find(AId)) C->Value = AValue;
}

uint32_t TKvPanelControlState::GetColor(TKvControlId AId) const {
  const TControl* C = Find(AId);
  return C ? C->Color : 0;
}

void TKvPanelControlState::SetColor(TKvControlId AId, uint32_t AColor) {
  // Masked to 24 bits, as the built colour boxes are.
  if (TControl* C = Find(AId)) C->Color = AColor & 0xFFFFFF;
}

std::string TKvPanelControlState::GetText(TKvControlId AId) const {
  const TControl* C = Find(AId);
  return C ? C->Text : std::string();
}

void TKvPanelControlState::SetText(TKvControlId AId, const std::string& AText) {
  if (TControl* C = Find(AId)) C->Text = AText;
}

void TKvPanelControlState::SetBackground(TKvControlId AId, bool ANormal, uint32_t AColor) {
  if (TControl* C = Find(AId)) {
    C->NormalBackground = ANormal;
    // A normal background clears the stored colour to 0.
    C->Background = ANormal ? 0 : AColor;
  }
}

TRect TKvPanelControlState::GetBounds(TKvControlId AId) const {
  const TControl* C = Find(AId);
  return C ? C->Bounds : TRect{};
}

void TKvPanelControlState::SetBounds(TKvControlId AId, const TRect& ABounds) {
  if (TControl* C = Find(AId)) C->Bounds = ABounds;
}

// Rebuilds the section's controls only to learn their ids, then stacks each in its own 100 by 20
// row at FControlLeft, ignoring Beside placement. With ATop 0 and a spacing of 8, three controls
// sit at 0, 28 and 56.
void TKvPanelControlState::ArrangeSection(int ASection, int& ATop) {
  const std::vector<TKvPanelSection>& L = FPanel.GetSections();
  if (ASection < 0 || ASection >= static_cast<int>(L.size())) return;
  for (const TKvPanelControlInfo& info :
       SectionControls(L[static_cast<size_t>(ASection)], ASection, *FPanel.GetOptions()).Controls) {
    // operator[] adds a default entry for an id the constructor did not keep.
    TControl& C = FControls[info.Id];
    C.Bounds = Rect(FControlLeft, ATop, FControlLeft + 100, ATop + 20);
    ATop += 20 + Metrics.UnrelatedSpacingY;
  }
}

// Records the run count and the palette's colour count and columns instead of showing an editor.
void TKvPanelControlState::RunPaletteEditor(TKvPalette& APalette, int AColumns) {
  ++EditorRuns;
  EditorColorCount = APalette.GetCount();
  EditorColumns = AColumns;
}
