/*
 * Tests for the converter panel's section hooks, run against TKvPanelControlState, which holds
 * each control's state in place of real controls. A family base and a converter UI built on it add
 * shared sections, their own list, check box and colour box, and related links, and override the
 * store, check, arrange and palette-edit steps. The tests check several things: related controls
 * follow their master's item, the inherited step runs before each override, and absent controls
 * are ignored. They also check that each registered converter panel starts from, and round-trips,
 * its options. The fixture stores inside BeginUpdate/EndUpdate and only then runs the check step.
 */
#include "app/KvPanelSections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/KvAddedDitherKernel.h"
#include "core/KvDestEngineOptions.h"
#include "core/KvDither.h"
#include "platforms/KvPlatformUnits.h"
#include "platforms/KvSavePlatformZxSpectrum.h"
#include "platforms/KvSavePlatformZxSpectrumCommon.h"
#include "core/KvPalette.h"

namespace {

// A family base that adds an operation of its own (its mode set) and a
// check step; the converter below builds on it.
class TFamilyUI : public TKvDestEngineUIEx {
public:
  explicit TFamilyUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {}
  // The converter's constructor passes this set to AddPaletteModeSection, so the mode list offers
  // exactly these three entries in this order (item 0 is Black/white, item 2 is Color).
  virtual TKvPaletteModeSet GetModeSet() const { return PaletteModes(pmBlackWhite, pmGray, pmColor); }
  void CheckOptions(IKvPanelControls& C) override {
    // The base check runs first and the log entry is added after it, so Log records the family
    // step before the converter's.
    TKvDestEngineUIEx::CheckOptions(C);
    Log.push_back("family check");
  }
  std::vector<std::string> Log;
};

class TConverterUI : public TFamilyUI {
public:
  // Sections are added in this order, and the arrangement lays them out in the same order. The
  // Rows list shows One/Two/Four, starts on item 1 and stores the item's value, not its index:
  // item 2 stores 4. As the first test shows, a link with false enables the control only while the
  // master is on the given item. A link with true disables it only on that item, so the limit
  // check box is disabled on item 0 and enabled on item 1 or with no item (-1).
  explicit TConverterUI(TKvDestEngineOptions* AOptions) : TFamilyUI(AOptions) {
    AddPositionSection();
    AddPaletteSeparator();
    AddPaletteModeSection(GetModeSet());
    AddColorUsageSection(true);
    Rows = AddOwnComboBox("&Rows:", {"One", "Two", "Four"}, 1, false, {1, 2, 4});
    Safe = AddOwnCheckBox("Extra care", false);
    Color = AddOwnColorBox("Ink:", 0x00FF00);
    AddDitheringSection(true);
    AddRelated(pcModeCombo, 2, pcColorUsageLabel, false);
    AddRelated(pcModeCombo, 2, pcColorUsageCombo, false);
    AddRelated(pcModeCombo, 0, pcLimitInsideCheckBox, true);
    AddRelated(pcRowsMaster(), 2, OwnControl(Color), false);
    AddRelated(pcRowsMaster(), 2, OwnControl(Color, opCaption), false);
  }
  // The Rows list's id, used as the master of the two colour links.
  TKvControlId pcRowsMaster() const { return OwnControl(Rows); }

  void StoreOptions(IKvPanelControls& C) override {
    // The inherited store runs first. The comparison just after it proves that the shared
    // controls' values were already in the options before the converter writes its own.
    TFamilyUI::StoreOptions(C);
    // The inherited step has written the shared controls already.
    SharedStoredFirst = GetOptions()->DitherMethod == C.GetItemIndex(pcDitherMethodCombo) &&
                        GetOptions()->Position == C.GetItemIndex(pcPositionCombo);
    GetOptions()->SetPaletteIndex(C.GetItemValue(OwnControl(Rows)));
    GetOptions()->SetExtraFlag(C.GetChecked(OwnControl(Safe)));
    // The colour is stored only while its box is enabled, which needs Rows on item 2. Its bytes
    // are split as 0xRRGGBB: 0x123456 gives R 0x12, G 0x34, B 0x56.
    if (C.GetEnabled(OwnControl(Color))) {
      const uint32_t L = C.GetColor(OwnControl(Color));
      GetOptions()->SetCustomColor1({static_cast<uint8_t>(L >> 16), static_cast<uint8_t>(L >> 8), static_cast<uint8_t>(L)});
    }
  }
  void CheckOptions(IKvPanelControls& C) override {
    TFamilyUI::CheckOptions(C);
    Log.push_back("converter check");
    // The extra-care box is usable in every mode except Black/white; the test stores Gray to
    // enable it.
    C.SetEnabled(OwnControl(Safe), GetOptions()->PaletteMode != pmBlackWhite);
  }
  void ArrangeSection(IKvPanelControls& C, int ASection, int& ATop) override {
    // Every section but the converter's own list keeps the inherited layout.
    if (ASection != Rows) return TFamilyUI::ArrangeSection(C, ASection, ATop);
    // Own layout: the list at the control column, its caption beside it.
    RowsArrangedAt = ATop;
    ColumnAtRows = C.GetControlLeft();
    // The list is 80 by 21 at the control column, and its caption sits 4 pixels to the right of
    // it, 56 by 13. ATop then moves down by the list's height plus one related spacing, so the
    // next section (the check box) starts exactly there.
    const TRect L = Rect(C.GetControlLeft(), ATop, C.GetControlLeft() + 80, ATop + 21);
    C.SetBounds(OwnControl(Rows), L);
    C.SetBounds(OwnControl(Rows, opCaption), Rect(L.Right + 4, ATop, L.Right + 60, ATop + 13));
    ATop += 21 + C.GetMetrics().RelatedSpacingY;
  }
  // Editing is offered only in Color mode, so the Gray mode stored earlier in the hooks test makes
  // this false.
  bool CanEditPalette() override { return GetOptions()->PaletteMode == pmColor; }
  void EditPalette(IKvPanelControls& C, TKvPalette* APalette, int) override {
    auto* LPalette = static_cast<TKvPalette256*>(APalette);
    // Appends twelve reds, 0, 20, ..., 220. The base is then called with 4 columns, whatever
    // column count came in, and the test reads back 12 colours and 4 columns.
    for (int i = 0; i < 12; ++i) LPalette->AddStdRGB({static_cast<uint8_t>(i * 20), 0, 0});
    TFamilyUI::EditPalette(C, APalette, 4);
  }

  // Indexes returned by the AddOwn calls in the constructor; OwnControl turns them into control
  // ids.
  int Rows = -1, Safe = -1, Color = -1;
  // Rewritten by each store, so each case in the store test checks its own store.
  bool SharedStoredFirst = false;
  // Recorded when the Rows section is arranged, so the test can compare them with the inherited
  // column and the final layout.
  int RowsArrangedAt = -1, ColumnAtRows = -1;
};

// Members are built in declaration order: the options, then the UI over them, then the control
// state, which reads its first values from the UI and the options.
struct TFixture {
  std::unique_ptr<TKvDestEngineOptions> Options = TKvDestEngineOptions::Create();
  TConverterUI UI{Options.get()};
  TKvPanelControlState State{UI};
  // Stores inside an update bracket, then runs the check step once EndUpdate has closed it, the
  // same order the test panel relies on.
  void Store() {
    Options->BeginUpdate();
    UI.StoreOptions(State);
    Options->EndUpdate();
    UI.CheckOptions(State);
  }
};

}  // namespace

TEST(KvPanelHooks, RelatedControlsFollowTheirMastersItem) {
  TFixture F;
  const int LColor = OwnControl(F.UI.Color), LColorCaption = OwnControl(F.UI.Color, opCaption);
  struct TCase {
    TKvControlId Master;
    int Item;
    TKvControlId Control;
    bool Enabled;
  };
  const TCase Cases[] = {
      {pcModeCombo, 2, pcColorUsageLabel, true},      {pcModeCombo, 2, pcColorUsageCombo, true},
      {pcModeCombo, 1, pcColorUsageCombo, false},     {pcModeCombo, 0, pcColorUsageLabel, false},
      {pcModeCombo, -1, pcColorUsageCombo, false},    {pcModeCombo, 0, pcLimitInsideCheckBox, false},
      {pcModeCombo, 1, pcLimitInsideCheckBox, true},  {pcModeCombo, -1, pcLimitInsideCheckBox, true},
      {pcModeCombo, 1, pcLimitBoundaryCheckBox, true}, {F.UI.pcRowsMaster(), 2, LColor, true},
      {F.UI.pcRowsMaster(), 2, LColorCaption, true},  {F.UI.pcRowsMaster(), 0, LColorCaption, false},
  };
  // Applied at once: the mode list starts on "Black/white", the rows on "Two".
  EXPECT_FALSE(F.State.GetEnabled(pcColorUsageCombo));
  EXPECT_FALSE(F.State.GetEnabled(pcLimitInsideCheckBox));
  EXPECT_FALSE(F.State.GetEnabled(LColor));
  // The cases run in sequence on one state, and every check reads the enabled flag right after its
  // master's item changes.
  for (const TCase& C : Cases) {
    F.State.SetItemIndex(C.Master, C.Item);
    EXPECT_EQ(F.State.GetEnabled(C.Control), C.Enabled) << "master " << C.Master << " item " << C.Item
                                                        << " control " << C.Control;
  }
}

// All cases act on one fixture, so their changes add up. The colour case works only because the
// list case before it put Rows on item 2, which enables the colour box.
TEST(KvPanelHooks, StoreRunsTheSharedStepFirstAndKeepsTheConvertersValues) {
  TFixture F;
  struct TCase {
    const char* Name;
    void (*Act)(TKvPanelControlState&, const TConverterUI&);
    bool (*Holds)(const TKvDestEngineOptions&);
  };
  const TCase Cases[] = {
      {"mode Сolor", [](TKvPanelControlState& S, const TConverterUI&) { S.SetItemIndex(pcModeCombo, 2); },
       [](const TKvDestEngineOptions& O) { return O.PaletteMode == pmColor; }},
      {"colour usage force bright",
       [](TKvPanelControlState& S, const TConverterUI&) { S.SetItemIndex(pcColorUsageCombo, 2); },
       [](const TKvDestEngineOptions& O) { return O.ColorUsage == cuDarkOnlyForceBright; }},
      {"own list value", [](TKvPanelControlState& S, const TConverterUI& U) { S.SetItemIndex(OwnControl(U.Rows), 2); },
       [](const TKvDestEngineOptions& O) { return O.PaletteIndex == 4; }},
      {"own check box", [](TKvPanelControlState& S, const TConverterUI& U) { S.SetChecked(OwnControl(U.Safe), true); },
       [](const TKvDestEngineOptions& O) { return O.ExtraFlag; }},
      {"own colour while enabled",
       [](TKvPanelControlState& S, const TConverterUI& U) { S.SetColor(OwnControl(U.Color), 0x123456); },
       [](const TKvDestEngineOptions& O) { return O.CustomColor1.R == 0x12 && O.CustomColor1.B == 0x56; }},
      {"dither method", [](TKvPanelControlState& S, const TConverterUI&) { S.SetItemIndex(pcDitherMethodCombo, 4); },
       [](const TKvDestEngineOptions& O) { return O.DitherMethod == dmSierra; }},
      {"error diffusion", [](TKvPanelControlState& S, const TConverterUI&) { S.SetValue(pcErrorDiffusionBar, 33); },
       [](const TKvDestEngineOptions& O) { return O.ErrorDiffusion == 33; }},
  };
  // Each case changes one control, stores, and checks both the store order and the option it
  // should set.
  for (const TCase& C : Cases) {
    C.Act(F.State, F.UI);
    F.Store();
    EXPECT_TRUE(F.UI.SharedStoredFirst) << C.Name;
    EXPECT_TRUE(C.Holds(*F.Options)) << C.Name;
  }
  // A store that finds nothing new leaves the options unmodified.
  F.Store();
  EXPECT_FALSE(F.Options->Modified);
  // What the converter stored survives a later shared store.
  EXPECT_EQ(F.Options->PaletteIndex, 4);
  EXPECT_TRUE(F.Options->ExtraFlag);
  EXPECT_EQ(F.Options->PaletteMode, pmColor);
}

TEST(KvPanelHooks, CheckArrangeAndEditHooksRunAfterTheInheritedStep) {
  TFixture F;
  // The fixture starts in Black/white, so this first store logs both checks and leaves the
  // extra-care box disabled.
  F.Store();
  EXPECT_EQ(F.UI.Log, (std::vector<std::string>{"family check", "converter check"}));
  // Black/white: the converter's check disables its box; Gray enables it.
  EXPECT_FALSE(F.State.GetEnabled(OwnControl(F.UI.Safe)));
  F.State.SetItemIndex(pcModeCombo, 1);
  F.Store();
  EXPECT_TRUE(F.State.GetEnabled(OwnControl(F.UI.Safe)));

  // The inherited arrangement set the column and placed the earlier
  // sections before the converter laid out its own row.
  int LTop = -5;
  F.UI.ArrangeControls(F.State, LTop);
  const TnoxShellUIMetrics& M = F.State.GetMetrics();
  // The column comes from the inherited arrangement: the left margin, the caption width and one
  // label spacing.
  EXPECT_EQ(F.UI.ColumnAtRows, M.MarginX + F.State.GetCaptionWidth() + M.LabelSpacingY);
  EXPECT_GT(F.UI.RowsArrangedAt, 0);
  const TRect LRows = F.State.GetBounds(OwnControl(F.UI.Rows));
  EXPECT_EQ(LRows.Left, F.UI.ColumnAtRows);
  EXPECT_EQ(F.State.GetBounds(OwnControl(F.UI.Rows, opCaption)).Left, LRows.Right + 4);
  // The sections after it follow it, one related spacing lower.
  EXPECT_EQ(F.State.GetBounds(OwnControl(F.UI.Safe)).Top, LRows.Bottom + M.RelatedSpacingY);
  // After the list, the dithering section is laid out below, so the final top lies past the
  // saturation bar.
  EXPECT_GT(LTop, F.State.GetBounds(pcSaturationBar).Top);

  // Editing: the converter fills the scratch palette and names its columns.
  EXPECT_FALSE(F.UI.CanEditPalette());
  TKvPalette256 LScratch;
  F.UI.EditPalette(F.State, &LScratch, 0);
  EXPECT_EQ(F.State.EditorRuns, 1);
  EXPECT_EQ(F.State.EditorColorCount, 12);
  EXPECT_EQ(F.State.EditorColumns, 4);
  // The base opens nothing for an empty palette.
  TKvPalette256 LEmpty;
  // The qualified call skips the converter's override. With an empty palette the base opens no
  // editor, so the run count stays 1.
  F.UI.TKvDestEngineUIEx::EditPalette(F.State, &LEmpty, 3);
  EXPECT_EQ(F.State.EditorRuns, 1);
}

TEST(KvPanelHooks, ControlsOfEachSectionAndMissingOnesAreHarmless) {
  TFixture F;
  EXPECT_TRUE(F.State.HasControl(pcModeCombo));
  // The mode set has no custom mode and the position section offers only 1:1 by default, so
  // neither the edit button nor the aspect list is built.
  EXPECT_FALSE(F.State.HasControl(pcEditButton));  // no "Custom" mode
  EXPECT_FALSE(F.State.HasControl(pcAspectCombo));  // only "1:1"
  EXPECT_TRUE(F.State.HasControl(pcLimitBoundaryCheckBox));
  EXPECT_EQ(F.State.GetItemCount(pcColorUsageCombo), 4);
  EXPECT_EQ(F.State.GetItemValue(pcModeCombo), 0);
  EXPECT_EQ(F.State.GetItemIndex(OwnControl(F.UI.Rows)), 1);
  // Reads of a control the panel lacks give nothing, writes do nothing.
  EXPECT_EQ(F.State.GetItemIndex(pcStyleCombo), -1);
  EXPECT_EQ(F.State.GetValue(pcWidthEdit), 0);
  F.State.SetEnabled(pcStyleCombo, true);
  EXPECT_FALSE(F.State.GetEnabled(pcStyleCombo));
  F.Store();  // the shared store skips every absent control
  EXPECT_EQ(F.Options->GetWidth(), TKvDestEngineOptions::Create()->GetWidth());

  TKvDestEngineUIEx LBare(F.Options.get());
  // With one extra aspect besides the default, the aspect list has two entries and shows the
  // options' current aspect.
  LBare.AddPositionSection(PixelAspects(pa1p138_1));
  TKvPanelControlState LBareState(LBare);
  EXPECT_EQ(LBareState.GetItemCount(pcAspectCombo), 2);
  EXPECT_EQ(LBareState.GetItemValue(pcAspectCombo), F.Options->PixelAspect);
}

// The dithering list offers None and every kernel by value, one added after
// the program's methods too, but not the ordered map; the entry chosen is
// stored as its method's value, which a panel made again shows.
TEST(KvPanelHooks, DitherListOffersEveryKernelByValue) {
  // The override adds a kernel for this test's scope only; the expected list below is built from
  // the same method table, leaving out the ordered map.
  const TKvDitherMethodsOverride LAdded("Added", &KvAddedDitherKernel);
  auto LOptions = TKvDestEngineOptions::Create();
  TKvDestEngineUIEx LUI(LOptions.get());
  LUI.AddDitheringSection(false);
  TKvPanelControlState LState(LUI);
  std::vector<int> LValues;
  std::vector<std::string> LNames;
  for (const TKvDitherMethodInfo& m : KvDitherMethods())
    if (m.Method != dmOrdered2x2) {
      LValues.push_back(m.Method);
      LNames.push_back(m.Name);
    }
  const TKvPanelControlState::TControl& LList = *LState.Find(pcDitherMethodCombo);
  EXPECT_EQ(LList.ItemValues, LValues);
  EXPECT_EQ(LList.Items, LNames);
  ASSERT_EQ(LValues.back(), LAdded.Added());
  const int LLast = static_cast<int>(LValues.size()) - 1;
  // Selecting the last entry stores the added kernel's method value, and a state built again finds
  // that entry at the same index.
  LState.SetItemIndex(pcDitherMethodCombo, LLast);
  LUI.StoreOptions(LState);
  EXPECT_EQ(LOptions->DitherMethod, LAdded.Added());
  TKvPanelControlState LAgain(LUI);
  EXPECT_EQ(LAgain.GetItemIndex(pcDitherMethodCombo), LLast);
}

TEST(KvPanelHooks, ZxColourUsageFollowsTheModeList) {
  struct TCase {
    const TKvDestEngineClass* Engine;
    int ModeItem;
    bool Enabled;
  };
  const TKvDestEngineClass* LStandard = &DestEngineClass<TKvZxSpectrumEngine>();
  const TKvDestEngineClass* LMulti = &DestEngineClass<TKvZxSpectrumMultiColor1Engine>();
  // Standard: "Black/white", "Gray", "Сolor"; multicolour: "Gray", "Сolor".
  const TCase Cases[] = {{LStandard, 0, false}, {LStandard, 1, false}, {LStandard, 2, true},
                         {LMulti, 0, false},    {LMulti, 1, true}};
  // Each case builds a fresh engine, options and panel. The reference dynamic_cast throws if a ZX
  // panel is not a TKvDestEngineUIEx.
  for (const TCase& C : Cases) {
    auto LEngine = C.Engine->Create();
    auto LOptions = LEngine->CreateOptions();
    auto LUI = LEngine->CreateUI(LOptions.get());
    auto& LPanel = dynamic_cast<TKvDestEngineUIEx&>(*LUI);
    TKvPanelControlState LState(LPanel);
    LState.SetItemIndex(pcModeCombo, C.ModeItem);
    EXPECT_EQ(LState.GetEnabled(pcColorUsageLabel), C.Enabled) << C.Engine->GetModeName() << " " << C.ModeItem;
    EXPECT_EQ(LState.GetEnabled(pcColorUsageCombo), C.Enabled) << C.Engine->GetModeName() << " " << C.ModeItem;
  }
}

TEST(KvPanelHooks, EveryConverterPanelStartsFromItsOptions) {
  InitializePlatforms();
  TKvDestEngineList& LEngines = DestEngineList();
  for (int p = 0; p < LEngines.GetCount(); ++p) {
    TKvDestSubTypes& LModes = LEngines.GetSubTypes(p);
    for (int m = 0; m < LModes.GetCount(); ++m) {
      auto LEngine = LModes.GetObject(m)->Create();
      auto LOptions = LEngine->CreateOptions();
      auto LUI = LEngine->CreateUI(LOptions.get());
      auto* LPanel = dynamic_cast<TKvDestEngineUIEx*>(LUI.get());
      // Converters whose UI is not a TKvDestEngineUIEx have no sections to check and are skipped.
      if (!LPanel) continue;
      // What the controls show at first is what the options hold: a store
      // changes nothing, and every related link names controls that exist.
      TKvPanelControlState LState(*LPanel);
      // The store is bracketed so that Modified reflects only this store; it must stay false when
      // the first values match the options.
      LOptions->BeginUpdate();
      LPanel->StoreOptions(LState);
      LOptions->EndUpdate();
      const std::string LName = LEngines.GetString(p) + " " + LModes.GetString(m);
      EXPECT_FALSE(LOptions->Modified) << LName;
      for (const TKvPanelRelated& R : LPanel->GetRelated()) {
        EXPECT_TRUE(LState.HasControl(R.Master)) << LName;
        EXPECT_TRUE(LState.HasControl(R.Control)) << LName;
      }
      // The size edits range over the sizes the conversion takes.
      const TKvPictureSizes LSizes = LOptions->GetPictureSizes();
      const std::vector<TKvPanelSection>& LSections = LPanel->GetSections();
      for (size_t s = 0; s < LSections.size(); ++s)
        for (const TKvPanelControlInfo& C : SectionControls(LSections[s], static_cast<int>(s), *LOptions).Controls) {
          if (C.Id == pcWidthEdit) {
            EXPECT_EQ(C.Min, LSizes.Least.Width) << LName;
            EXPECT_EQ(C.Max, LSizes.Most.Width) << LName;
          } else if (C.Id == pcHeightEdit) {
            EXPECT_EQ(C.Min, LSizes.Least.Height) << LName;
            EXPECT_EQ(C.Max, LSizes.Most.Height) << LName;
          }
        }
    }
  }
}

TEST(KvPanelHooks, EveryOptionControlShowsWhatItStored) {
  InitializePlatforms();
  using CK = TKvPanelControlKind;
  // Moves a control off what it shows; false for a control that holds no option or offers no other entry.
  auto Change = [](TKvPanelControlState& S, TKvControlId AId) {
    const TKvPanelControlState::TControl& C = *S.Find(AId);
    switch (C.Kind) {
      case CK::CheckBox: S.SetChecked(AId, !C.Checked); return true;
      case CK::IntEdit:
      case CK::TrackBar: S.SetValue(AId, C.Value > 1 ? C.Value - 1 : C.Value + 1); return true;
      case CK::ColorBox: S.SetColor(AId, C.Color ^ 0x123456); return true;
      case CK::Edit: S.SetText(AId, C.Text + "note"); return true;
      case CK::Caption: case CK::Label: case CK::PaletteIndexLabel: case CK::Separator: case CK::Button:
      case CK::PaletteGrid: case CK::FixedPaletteGrid: return false;
      default:
        if (S.GetItemCount(AId) < 2) return false;
        S.SetItemIndex(AId, (S.GetItemIndex(AId) + 1) % S.GetItemCount(AId));
        return true;
    }
  };
  TKvDestEngineList& LEngines = DestEngineList();
  for (int p = 0; p < LEngines.GetCount(); ++p)
    for (int m = 0; m < LEngines.GetSubTypes(p).GetCount(); ++m)
      // The lock is left out: every new panel shows it open.
      for (TKvControlId id = 0; id < pcSharedCount; ++id) {
        if (id == pcLockCheckBox) continue;
        // A new engine, options and panel for each control, so no earlier control's change carries
        // over.
        auto LEngine = LEngines.GetSubTypes(p).GetObject(m)->Create();
        auto LOptions = LEngine->CreateOptions();
        auto LUI = LEngine->CreateUI(LOptions.get());
        auto* LPanel = dynamic_cast<TKvDestEngineUIEx*>(LUI.get());
        // The UI's type does not depend on the control id, so a panel that is not a
        // TKvDestEngineUIEx ends the loop for this mode.
        if (!LPanel) break;
        TKvPanelControlState LState(*LPanel);
        // Controls the panel lacks, or that Change cannot move, are not stored.
        if (!LState.Find(id) || !Change(LState, id)) continue;
        LPanel->StoreOptions(LState);
        // A panel made again from the stored options shows the control as it was left.
        TKvPanelControlState LAgain(*LPanel);
        const std::string LName = LEngines.GetString(p) + " " + LEngines.GetSubTypes(p).GetString(m) + " control " +
                                  std::to_string(id);
        // A control that vanishes from the rebuilt panel passes only if it is the aspect list and
        // 1:1 was stored.
        if (!LAgain.Find(id)) {
          // Only the aspect list goes, once "1:1" is stored: a panel made again offers the options' aspect beside it.
          EXPECT_TRUE(id == pcAspectCombo && LOptions->PixelAspect == pa1_1) << LName;
          continue;
        }
        // Each field is compared, whatever the control's kind, so a value that does not survive
        // the store shows up under its own field.
        const TKvPanelControlState::TControl &LLeft = *LState.Find(id), &LShown = *LAgain.Find(id);
        EXPECT_EQ(LShown.Checked, LLeft.Checked) << LName;
        EXPECT_EQ(LShown.Value, LLeft.Value) << LName;
        EXPECT_EQ(LShown.Color, LLeft.Color) << LName;
        EXPECT_EQ(LShown.Text, LLeft.Text) << LName;
        EXPECT_EQ(LShown.ItemIndex, LLeft.ItemIndex) << LName;
      }
}
