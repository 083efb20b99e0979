/*
 * Shows a dialog that previews an image decoded by one of several source engines and lets the user
 * pick a pixel scale, palette type, palette variant and calculation mode, then import the image,
 * its palette or both, or copy or save the image. The constructor builds the controls and routes
 * every handler through Guarded, so exceptions become message boxes instead of leaving the event
 * loop. SelectEngine sets the pixel scale from the engine's pixel aspect, and Refresh decodes
 * again, rebuilds the preview and refills the combos. While FUpdating is nonzero, handlers ignore
 * changes that the code itself makes. Execute turns the dialog's result into imports: 1 gives the
 * image, 100 the image and palette, 101 only the palette.
 */
#include "app/qt/LoadScrFormUnit.h"

#include <QApplication>
#include <QClipboard>

#include "app/KvControls.h"
#include "app/KvGraphics.h"
#include "app/qt/KvActions.h"
#include "app/qt/KvQtPictures.h"
#include "bitmap/B32.h"
#include "core/KvBitmap.h"
#include "core/KvPaletteRGB.h"
#include "shell/noxShellBaseExtension.h"
#include "shell/noxShellBaseExtensionFilters.h"
#include "shell/qt/noxShellForm.h"

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString Q(const std::string& A) { return QString::fromStdString(A); }

// The label is parented to AParent, so Qt deletes it with the form.
TLabel* NewLabel(QWidget* AParent, const QString& ACaption) {
  auto* L = new TLabel(AParent);
  L->SetCaption(ACaption);
  return L;
}

}  // namespace

TLoadScrForm::TLoadScrForm(TKvLoadSource& ASource, TKvSourceEngineList& AEngines)
    : TnoxShellCustomDialogForm(QApplication::activeWindow(), nullptr), FSource(ASource), FEngines(AEngines) {
  setWindowTitle("Import");
  PreviewView = new TKvSourceDestImage(this);
  // With one engine, a centred caption replaces the type combo. So either EngineLabel exists or
  // TypeLabel and TypeCombo do, and the layout code tests EngineLabel for null to tell which.
  if (FEngines.GetCount() == 1) {
    EngineLabel = NewLabel(this, Q(FEngines.GetEngine(0)->Description));
    EngineLabel->SetAlignment(taCenter);
  } else {
    TypeLabel = NewLabel(this, "Image &type:");
    TypeCombo = new TnoxShellComboBox(this);
    for (int i = 0; i < FEngines.GetCount(); ++i) TypeCombo->addItem(Q(FEngines.GetEngine(i)->Description));
    TypeCombo->setCurrentIndex(0);
    TypeLabel->SetFocusControl(TypeCombo);
    // Index -1 comes from clearing the combo and is ignored, as are changes made while FUpdating
    // is raised.
    connect(TypeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
      if (FUpdating == 0 && i >= 0) Guarded([this, i] { SelectEngine(FEngines.GetEngine(i)); });
    });
  }
  InfoLabel = NewLabel(this, QString());
  InfoLabel->SetAlignment(taCenter);
  InfoLabel->SetAutoSize(false);
  PixelWidthLabel = NewLabel(this, "Pixel &width:");
  // Both bars run 1..8 and multiply each engine pixel in the preview and in the size shown by
  // InfoLabel.
  PixelWidthBar = new TKvTrackBar(this, 1);
  PixelWidthBar->SetRange(1, 8);
  PixelWidthBar->SetPosition(1);
  PixelWidthBar->OnChange = [this](QObject*) { Guarded([this] { SetPixelWidth(PixelWidthBar->GetPosition()); }); };
  PixelHeightLabel = NewLabel(this, "Pixel &height:");
  PixelHeightBar = new TKvTrackBar(this, 1);
  PixelHeightBar->SetRange(1, 8);
  PixelHeightBar->SetPosition(1);
  PixelHeightBar->OnChange = [this](QObject*) { Guarded([this] { SetPixelHeight(PixelHeightBar->GetPosition()); }); };
  PaletteLabel = NewLabel(this, "P&alette:");
  PaletteCombo = new TnoxShellComboBox(this);
  VariantLabel = NewLabel(this, "&Variant:");
  VariantCombo = new TnoxShellComboBox(this);
  CalculationLabel = NewLabel(this, "&Calculation:");
  CalculationCombo = new TnoxShellComboBox(this);
  // A palette index maps through GetPaletteType and a variant index through GetPaletteVariant. A
  // calculation index is cast straight to TKvGigaCalculation, so the combo's item order must match
  // that enum.
  connect(PaletteCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
    if (FUpdating || !FEngine || i < 0) return;
    Guarded([this, i] {
      FEngine->PaletteType = FEngine->GetPaletteType(i);
      Refresh();
    });
  });
  connect(VariantCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
    if (FUpdating || !FEngine || i < 0) return;
    Guarded([this, i] {
      FEngine->VariantName = FEngine->GetPaletteVariant(i);
      Refresh();
    });
  });
  connect(CalculationCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
    if (FUpdating || !FEngine || i < 0) return;
    Guarded([this, i] {
      FEngine->MixMode = static_cast<TKvGigaCalculation>(i);
      Refresh();
    });
  });
  // The grid only displays the engine's palette: it refuses drops and does not follow the result
  // document.
  PaletteGrid = new TKvDestPalette(this);
  PaletteGrid->DropRefused = true;
  PaletteGrid->FollowResult = false;

  SaveMenu = new QMenu(this);
  // Each item captures its extension with a dot and in lower case ("GIF" gives ".gif"). The GIF
  // item is kept so Refresh can disable it for images deeper than 8 bits.
  for (const char* LExt : {"BMP", "PNG", "GIF"}) {
    QAction* LItem = SaveMenu->addAction(QString("Save as &%1...").arg(LExt));
    const std::string e = QString(".%1").arg(QString(LExt).toLower()).toStdString();
    connect(LItem, &QAction::triggered, this, [this, e] { Guarded([this, e] { SaveImage(e); }); });
    if (e == ".gif") SaveGifItem = LItem;
  }
  // The values 1, 100 and 101 passed below are the ones Execute tests against ShowDialog's result.
  TnoxShellDialogButton* LCopy = AddButton("&Copy image", 0, false, false);
  LCopy->LeftAligned = true;
  LCopy->Tag = 1;
  connect(LCopy, &QPushButton::clicked, this, [this] { Guarded([this] { CopyImage(); }); });
  TnoxShellDialogButton* LSave = AddButton("&Save image", 0, false, false);
  LSave->LeftAligned = true;
  LSave->Tag = 2;
  // Save does not close the dialog; it pops the format menu at the button's bottom-left corner.
  connect(LSave, &QPushButton::clicked, this, [this, LSave] { SaveMenu->popup(LSave->mapToGlobal(LSave->rect().bottomLeft())); });
  AddButton("&Import image", 1, true, false)->Tag = 3;
  ImageAndPaletteButton = AddButton("Import image and palette", 100, false, false);
  ImageAndPaletteButton->Tag = 4;
  PaletteButton = AddButton("Import &palette", 101, false, false);
  PaletteButton->Tag = 5;
  AddCancelButton(QString(), false, true)->Tag = 6;

  // Selecting the first engine runs the first Refresh, unless FEngine already equals that engine.
  SelectEngine(FEngines.GetEngine(0));
}

TLoadScrForm::~TLoadScrForm() {
  // The view keeps a raw pointer to FPreview's bitmap. That member is freed before the base widget
  // deletes its children, so the view must let go of it first.
  PreviewView->SetPicture(nullptr);
}

void TLoadScrForm::Guarded(const std::function<void()>& AStep) {
  try {
    AStep();
  } catch (const std::exception& E) {
    // Only std::exception is caught; a warning gets a different box kind from other errors.
    ShowExceptionBox(this, E, QString(), QString(), QString(), 0, dynamic_cast<const EWarning*>(&E) ? 3 : 1);
  }
}

void TLoadScrForm::SelectEngine(TKvSourceEngine* AEngine) {
  // Choosing the engine that is already selected keeps the user's current pixel scale and combo
  // choices.
  if (AEngine == FEngine) return;
  FEngine = AEngine;
  PreviewView->SetPicture(nullptr);
  FDecoded.reset();
  FPreview.reset();
  // Raised so that setting the bar positions does not reach SetPixelWidth or SetPixelHeight. The
  // catch restores the counter before rethrowing.
  ++FUpdating;
  try {
    if (FEngine) {
      // An out-of-range aspect code falls back to 1:1. The longer side over the shorter, rounded,
      // becomes the scale. For example a 2:1 ratio has AY < AX, which gives width 1 and height 2,
      // while 4:3 rounds 1.33 down to 1.
      const TKvPixelAspect LCode = FEngine->PixelAspect < PixelAspectCount ? FEngine->PixelAspect : pa1_1;
      const int AX = PixelAspectRatios[LCode].Width, AY = PixelAspectRatios[LCode].Height;
      if (AY < AX) {
        FPixelWidth = 1;
        FPixelHeight = static_cast<int>(Round(double(AX) / AY));
      } else {
        FPixelWidth = static_cast<int>(Round(double(AY) / AX));
        FPixelHeight = 1;
      }
      PixelWidthBar->SetPosition(FPixelWidth);
      PixelHeightBar->SetPosition(FPixelHeight);
    }
  } catch (...) {
    --FUpdating;
    throw;
  }
  --FUpdating;
  Refresh();
}

void TLoadScrForm::SetPixelWidth(int A) {
  // Programmatic SetPosition calls made under FUpdating must not trigger a second decode.
  if (FUpdating || A == FPixelWidth) return;
  FPixelWidth = A;
  Refresh();
}

void TLoadScrForm::SetPixelHeight(int A) {
  if (FUpdating || A == FPixelHeight) return;
  FPixelHeight = A;
  Refresh();
}

void TLoadScrForm::Refresh() {
  // The preview is cleared before the bitmaps are freed, so if Decode throws, the view holds no
  // freed bitmap and stays empty.
  PreviewView->SetPicture(nullptr);
  FDecoded.reset();
  FPreview.reset();
  ++FUpdating;
  // The guard lowers FUpdating on every exit, including the early return for no engine and
  // exceptions from Decode.
  struct TGuard {
    int& C;
    ~TGuard() { --C; }
  } LGuard{FUpdating};
  auto Disable = [](TLabel* L, QComboBox* C) {
    L->setEnabled(false);
    C->setEnabled(false);
    C->clear();
  };
  if (!FEngine) {
    InfoLabel->SetCaption("-");
    Disable(PaletteLabel, PaletteCombo);
    Disable(VariantLabel, VariantCombo);
    Disable(CalculationLabel, CalculationCombo);
    return;
  }
  // Shows the scaled size: a 256x192 engine image with pixel height 2 reads "256x384x" followed by
  // the bit depth.
  InfoLabel->SetCaption(QString("%1x%2x%3")
                            .arg(FEngine->Width * FPixelWidth)
                            .arg(FEngine->Height * FPixelHeight)
                            .arg(FEngine->Bits));
  FDecoded = FEngine->Decode();
  // The throw reaches Guarded's message box. The preview stays empty and the combos keep their old
  // items.
  if (!FDecoded) throw Exception("Unknown image type");
  SaveGifItem->setEnabled(FDecoded->BitCount <= 8);
  const bool LHasPalette = FEngine->Palette && FEngine->Palette->GetCount() > 0;
  ImageAndPaletteButton->setEnabled(LHasPalette);
  PaletteButton->setEnabled(LHasPalette);
  // FPreview is the bitmap that Execute hands to the caller.
  FPreview = FDecoded->ToBitmap32(FPixelWidth, FPixelHeight);
  PreviewView->SetPicture(FPreview.get());

  // Each combo is enabled only when there are two or more choices. It selects the engine's current
  // value, and the raised FUpdating keeps these setCurrentIndex calls from writing back to the
  // engine.
  if (FEngine->GetPaletteTypeCount() < 2) {
    Disable(PaletteLabel, PaletteCombo);
  } else {
    PaletteLabel->setEnabled(true);
    PaletteCombo->setEnabled(true);
    PaletteCombo->clear();
    for (int i = 0; i < FEngine->GetPaletteTypeCount(); ++i) {
      PaletteCombo->addItem(QString::fromUtf8(PaletteTypeNames[FEngine->GetPaletteType(i)]));
      if (FEngine->GetPaletteType(i) == FEngine->PaletteType) PaletteCombo->setCurrentIndex(i);
    }
  }
  if (FEngine->GetPaletteVariantCount() < 2) {
    Disable(VariantLabel, VariantCombo);
  } else {
    VariantLabel->setEnabled(true);
    VariantCombo->setEnabled(true);
    VariantCombo->clear();
    for (int i = 0; i < FEngine->GetPaletteVariantCount(); ++i) VariantCombo->addItem(Q(FEngine->GetPaletteVariant(i)));
    // Stays on the first variant when VariantName matches none of them.
    VariantCombo->setCurrentIndex(0);
    for (int i = 0; i < FEngine->GetPaletteVariantCount(); ++i)
      if (FEngine->GetPaletteVariant(i) == FEngine->VariantName) {
        VariantCombo->setCurrentIndex(i);
        break;
      }
  }
  // Enabled only when bits 0 and 1 of the mask are both set. The engine's mode is selected only if
  // its bit is set; otherwise the freshly filled combo stays on its first item.
  if (FEngine->MixModes == 3) {
    CalculationLabel->setEnabled(true);
    CalculationCombo->setEnabled(true);
    CalculationCombo->clear();
    CalculationCombo->addItems({"Standard", "Linear"});
    if (FEngine->MixModes & (1u << FEngine->MixMode)) CalculationCombo->setCurrentIndex(FEngine->MixMode);
  } else {
    Disable(CalculationLabel, CalculationCombo);
  }
  // N is the number of palette entries; a ColorCount below 1 counts as 1. With N = 8 and C = 16
  // the grid is one row of 8. With N = 256 and C = 16 it is 16 columns by ceil(256/16) = 16 rows.
  const int N = FEngine->Palette ? FEngine->Palette->GetCount() : 0;
  const int C = std::max(1, FEngine->ColorCount);
  if (N <= 16 && C == 16) {
    PaletteGrid->SetColCount(std::max(N, 1));
    PaletteGrid->SetRowCount(1);
  } else {
    PaletteGrid->SetColCount(C);
    PaletteGrid->SetRowCount((N + C - 1) / C);
  }
  PaletteGrid->SetPalette(FEngine->Palette.get());
  PaletteGrid->setVisible(N > 0);
  // The layout runs only once the form is initialized; during construction ArrangeControls is left
  // to the form's own first layout.
  if (IsInitialized()) ArrangeControls();
}

// Decodes again rather than reusing FDecoded, and returns the bitmap unscaled when both factors
// are 1.
std::unique_ptr<TKvBitmap> TLoadScrForm::GetScaledPicture() {
  std::unique_ptr<TKvBitmap> LPicture = FEngine->Decode();
  if (!LPicture) throw Exception("Unknown image type");
  if (FPixelWidth == 1 && FPixelHeight == 1) return LPicture;
  return LPicture->CreateScaled(FPixelWidth, FPixelHeight);
}

void TLoadScrForm::CopyImage() {
  if (!FEngine) return;
  std::unique_ptr<TKvBitmap> LPicture = GetScaledPicture();
  // The clipboard gets the decoded image at the chosen scale, not the 32-bit preview.
  QApplication::clipboard()->setImage(KvBitmapToQImage(*LPicture));
}

void TLoadScrForm::SaveImage(const std::string& AExt) {
  if (!FEngine) return;
  std::unique_ptr<TKvBitmap> LPicture;
  // The GIF colour check comes before the file dialog, so the user is not asked for a file that
  // cannot be written.
  if (AExt == ".gif") {
    LPicture = GetScaledPicture();
    if (LPicture->BitCount > 8) throw EWarning("Too many colors");
  }
  TnoxShellFilterArray LFilter;
  LFilter.Add("*" + AExt);
  const std::string LOpened = FSource.GetFileName();
  // The dialog starts in the folder of the opened file (the source keeps the
  // file's bare name and its folder apart).
  const auto* LFileSource = dynamic_cast<const TKvFileLoadSource*>(&FSource);
  const std::string LFolder = LFileSource ? LFileSource->GetFolder() : ExtractFilePath(LOpened);
  const std::string LFile = FileDialogs().SaveFile(this, LFilter.GetFilter(), LFolder,
                                                   KvOfferedFileName(LOpened, AExt), AExt.substr(1));
  if (LFile.empty()) return;
  // Non-GIF formats decode only after a file name was chosen; GIF reuses the bitmap decoded above.
  if (!LPicture) LPicture = GetScaledPicture();
  if (AExt == ".bmp") {
    SaveKvBitmapBMP(*LPicture, LFile);
  } else if (AExt == ".png") {
    TPngImage LPng;
    LPng.Assign(*LPicture);
    LPng.AddTextChunk("Software", "Kovrel");
    LPng.SaveToFile(LFile);
  } else {
    TGIFImage LGif;
    LGif.Assign(*LPicture);
    LGif.SaveToFile(LFile);
  }
}

// With fewer than two variants, one copy of the engine palette is added. Otherwise one palette is
// added per variant, named from the engine's file name plus the variant name. Each has an empty
// FileName.
void TLoadScrForm::AddPalettes() {
  if (!FEngine) return;
  const int V = FEngine->GetPaletteVariantCount();
  if (V < 2) {
    auto LPalette = std::make_unique<TKvPalette256>();
    LPalette->Assign(FEngine->Palette.get());
    LPalette->FileName.clear();
    LPalette->Name = FEngine->FileName;
    PaletteList().Add(std::move(LPalette));
    return;
  }
  for (int i = 0; i < V; ++i) {
    auto LPalette = std::make_unique<TKvPalette256>();
    FEngine->GetVariantPalette(i, *LPalette);
    LPalette->FileName.clear();
    LPalette->Name = FEngine->FileName + " " + FEngine->GetPaletteVariant(i);
    PaletteList().Add(std::move(LPalette));
  }
}

// The bitmap moves out of FPreview, so the caller owns it. Any other result, Cancel included,
// returns null.
std::unique_ptr<TBitmap32> TLoadScrForm::Execute() {
  const int32_t LResult = ShowDialog(nullptr);
  if (LResult == 100 || LResult == 101) AddPalettes();
  if (LResult == 1 || LResult == 100) return std::move(FPreview);
  return nullptr;
}

int32_t TLoadScrForm::GetContentWidth() { return GetShellUI()->CharsToWidth(150); }

void TLoadScrForm::ResizeControls() {
  TnoxShellCustomDialogForm::ResizeControls();
  TnoxShellUI& UI = *GetShellUI();
  for (TKvTrackBar* B : {PixelWidthBar, PixelHeightBar}) {
    B->resize(UI.CharsToWidth(25), B->height());
    B->ApplyMetrics(UI);
  }
  // Each palette cell is one character width plus 2 pixels.
  PaletteGrid->SetCellSize(UI.CharsToWidth(1) + 2);
  // Some labels are null, depending on whether the engine or type row was built.
  for (TLabel* L : {TypeLabel, EngineLabel, PixelWidthLabel, PixelHeightLabel, PaletteLabel, VariantLabel,
                    CalculationLabel})
    if (L) L->AdjustBounds();
}

// TL is the left edge of the track bars, leaving room for the bar's edit and spacing at the right.
// LX is the label column's left edge. The preview fills the rest at 4:3, at least 50 pixels wide.
void TLoadScrForm::LayoutCustomArea(TnoxRect& ARect) {
  TnoxShellUI& UI = *GetShellUI();
  const int L = ARect.Left, R = ARect.Right, T = ARect.Top;
  int LW = 0;
  for (TLabel* Lb : {TypeLabel, PixelWidthLabel, PixelHeightLabel, PaletteLabel, VariantLabel})
    if (Lb) LW = std::max(LW, Lb->width());
  QWidget* LEdit = PixelWidthBar->GetEdit();
  const int TL = R - LEdit->width() - UI.RelatedSpacingX - PixelWidthBar->width();
  const int LX = TL - LW - UI.LabelSpacingX;
  const int LPreviewWidth = std::max(50, LX - UI.UnrelatedSpacingX - L);
  PreviewView->setGeometry(L, T, LPreviewWidth, LPreviewWidth * 3 / 4);
  int y = T;
  if (EngineLabel) {
    EngineLabel->setGeometry(LX, y, R - LX, EngineLabel->height());
    y += EngineLabel->height() + UI.UnrelatedSpacingY;
  } else {
    TypeLabel->move(LX, y);
    y += TypeLabel->height() + UI.LabelSpacingY;
    TypeCombo->setGeometry(LX, y, R - LX, TypeCombo->sizeHint().height());
    y += TypeCombo->height() + UI.UnrelatedSpacingY;
  }
  InfoLabel->setGeometry(LX, y, R - LX, UI.LinesToHeight(1));
  y += InfoLabel->height() + UI.UnrelatedSpacingY;
  // Centres the label and control vertically on the taller of the two. Combos stretch to the right
  // edge, and track bars keep their width and place their edit box.
  auto Row = [&](TLabel* ALabel, QWidget* AControl, bool AToRight) {
    const int H = std::max(ALabel->height(), AControl->height());
    ALabel->move(LX, y + (H - ALabel->height()) / 2);
    AControl->setGeometry(TL, y + (H - AControl->height()) / 2, AToRight ? R - TL : AControl->width(),
                          AControl->height());
    if (auto* B = dynamic_cast<TKvTrackBar*>(AControl)) B->PlaceEdit();
    y += H + UI.UnrelatedSpacingY;
  };
  Row(PixelWidthLabel, PixelWidthBar, false);
  Row(PixelHeightLabel, PixelHeightBar, false);
  // Combos get their hinted height before Row reads it.
  for (QComboBox* C : {PaletteCombo, VariantCombo, CalculationCombo}) C->resize(C->width(), C->sizeHint().height());
  Row(PaletteLabel, PaletteCombo, true);
  Row(VariantLabel, VariantCombo, true);
  Row(CalculationLabel, CalculationCombo, true);
  // isVisibleTo reflects the setVisible made in Refresh even before the dialog is shown.
  if (PaletteGrid->isVisibleTo(this)) {
    const int LSpanLeft = LX, LSpanRight = R;
    PaletteGrid->move(LSpanLeft + (LSpanRight - LSpanLeft - PaletteGrid->width()) / 2, y);
    y += PaletteGrid->height() + UI.UnrelatedSpacingY;
  }
  // The area ends below whichever is lower, the control column or the preview.
  ARect.Bottom = std::max(y, PreviewView->y() + PreviewView->height() + UI.UnrelatedSpacingY);
}

std::unique_ptr<TBitmap32> TKvImportDialogChooser::Choose(TKvLoadSource& ASource, TKvSourceEngineList& AEngines) {
  // With no engines, no dialog is shown and nothing is imported.
  if (AEngines.GetCount() == 0) return nullptr;
  auto LForm = noxCreateForm<TLoadScrForm>(ASource, AEngines);
  return LForm->Execute();
}
