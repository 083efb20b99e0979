/*
 * Implements the converter panels' option controls on top of Qt widgets and the shell's edit and
 * combo box classes. Each control joins the result document through TKvDestLinked::SetDest and
 * leaves it in its destructor. Edits hold back OnChange on a timer until the user pauses or leaves
 * the field. Combo boxes keep integers or palette pointers as item data and switch linked controls
 * after each selection, and the track bar keeps a companion TKvIntEdit in step both ways, with two
 * flags against feedback. Palette combo boxes refill from the global palette list with signals
 * blocked, the destination grid paints a palette into an image and loads dropped palette files,
 * and exceptions from handlers are caught at the Qt signal boundary and shown in the shell message
 * box.
 */
#include "app/qt/KvControls.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

#include "app/KvSource.h"
#include "core/KvErrors.h"
#include "core/KvPaletteRGB.h"
#include "shell/noxShellBaseExtension.h"
#include "shell/qt/noxShellDataOffer.h"
#include "shell/qt/noxShellDialogs.h"
#include "shell/qt/noxShellForm.h"

namespace {

QString Q(const std::string& A) { return QString::fromStdString(A); }

// Trims before converting, so the edits' comparisons ignore leading and trailing blanks.
std::string TrimmedStd(const QString& A) { return A.trimmed().toStdString(); }

// Shows an exception of a Qt handler in the shell message box.
void ShowError(QWidget* AOwner, const std::exception& E) {
  // The box belongs to the control's top-level window, or to none without an owner; an EWarning
  // passes 3 as the last argument and every other exception passes 1.
  ShowExceptionBox(AOwner ? AOwner->window() : nullptr, E, QString(), QString(), QString(), 0,
                   dynamic_cast<const EWarning*>(&E) ? 3 : 1);
}

}  // namespace

void TKvDestLinked::SetDest(TKvDest* ADest) {
  // The same document returns early, so the control is not removed and added again.
  if (ADest == FDest) return;
  // Leaves the old document before joining the new one; nullptr only leaves, which is how the
  // destructors detach.
  if (FDest) FDest->RemoveClient(FOwner);
  FDest = ADest;
  if (FDest) FDest->AddClient(FOwner);
}

// ---- scroll bars ----

void TKvScrollBar::paintEvent(QPaintEvent* AEvent) {
  // The style paints the whole bar first, and the handle is filled over it.
  QScrollBar::paintEvent(AEvent);
  QStyleOptionSlider LOption;
  initStyleOption(&LOption);
  // Asks the style where the handle lies, so the fill follows the theme's geometry; an empty
  // rectangle draws nothing.
  const QRect LHandle = style()->subControlRect(QStyle::CC_ScrollBar, &LOption, QStyle::SC_ScrollBarSlider, this);
  if (LHandle.isEmpty()) return;
  QPainter LPainter(this);
  const QColor LColor = palette().color(QPalette::Dark);
  // Insets 2 px across the bar and 1 px along it: a vertical handle of 16x40 is filled as 12x38.
  const QRect LInside = orientation() == Qt::Vertical ? LHandle.adjusted(2, 1, -2, -1) : LHandle.adjusted(1, 2, -1, -2);
  // While the handle is pressed it is drawn darker (darker(125) gives 80% brightness).
  LPainter.fillRect(LInside, isSliderDown() ? LColor.darker(125) : LColor);
}

void UseVisibleScrollBars(QAbstractScrollArea& AArea) {
  // The area takes over the new bars and deletes the ones they replace.
  AArea.setHorizontalScrollBar(new TKvScrollBar(Qt::Horizontal, &AArea));
  AArea.setVerticalScrollBar(new TKvScrollBar(Qt::Vertical, &AArea));
}

// ---- separator ----

TKvSeparator::TKvSeparator(QWidget* AParent) : TLabel(AParent), TKvDestLinked(this) {
  // Centred, so the caption sits in the gap that paintEvent leaves in the rule.
  SetAlignment(taCenter);
}

void TKvSeparator::paintEvent(QPaintEvent* AEvent) {
  TLabel::paintEvent(AEvent);
  QPainter LPainter(this);
  LPainter.setPen(palette().color(QPalette::WindowText));
  QFontMetrics LMetrics(font());
  QString LText = GetCaption();
  // Ampersands mark mnemonics and are not drawn, so they are removed before measuring.
  LText.remove('&');
  const int LCaptionWidth = LMetrics.horizontalAdvance(LText);
  // The left rule ends 5 px before the caption and the right starts 5 px after it: width 200 and
  // caption 60 give a left rule to 65 and a right rule from 135.
  const int x1 = (width() - LCaptionWidth) / 2 - 5;
  const int y = height() / 2;
  LPainter.drawLine(-1, y, x1, y);
  LPainter.drawLine(x1 + LCaptionWidth + 10, y, width(), y);
}

// ---- edits ----

TKvEdit::TKvEdit(QWidget* AParent) : TnoxShellEdit(AParent), TKvDestLinked(this) {
  // A repeating 2000 ms timer; ApplyChange stops it on the first tick, so it fires once per
  // pending change.
  FTimer = new QTimer(this);
  FTimer->setInterval(2000);
  FTimer->setSingleShot(false);
  connect(FTimer, &QTimer::timeout, this, [this] { ApplyChange(); });
  // Every text change, typed or set by code, reaches TextEdited, which drops those made while
  // FSettingFromCode is set.
  connect(this, &QLineEdit::textChanged, this, [this] { TextEdited(); });
}

TKvEdit::~TKvEdit() {
  // A pending change is dropped without firing.
  delete FTimer;
  // TextEdited and ApplyChange test FTimer for null, so from here on neither touches a timer.
  FTimer = nullptr;
  OnChange = nullptr;
  SetDest(nullptr);
}

std::string TKvEdit::GetTrimmedText() const { return TrimmedStd(text()); }

// This setText is not marked as coming from code, so a real change schedules OnChange just as
// typing does.
void TKvEdit::SetTrimmedText(const std::string& AText) { setText(Q(AText).trimmed()); }

// Compares the trimmed text with the last counted one and remembers it: going from "ab" to "ab "
// is no change.
bool TKvEdit::TextReallyChanged() {
  const std::string LText = GetTrimmedText();
  if (LText == FLastText) return false;
  FLastText = LText;
  return true;
}

// Each real change restarts the full 2000 ms wait, so OnChange fires only after the user pauses.
void TKvEdit::TextEdited() {
  if (FSettingFromCode || !FTimer) return;
  if (!TextReallyChanged()) return;
  FChangePending = true;
  FTimer->stop();
  FTimer->start();
}

void TKvEdit::ApplyChange() {
  // Stopped first, so the repeating timer cannot tick again.
  if (FTimer) FTimer->stop();
  // The flag is cleared before OnChange, so a handler that calls ApplyChange again does not fire
  // twice.
  if (!FChangePending) return;
  FChangePending = false;
  try {
    // Errors are shown rather than passed on, since this runs from the timer and from focus
    // events.
    if (OnChange) OnChange(this);
  } catch (const std::exception& E) {
    ShowError(this, E);
  }
}

// Leaving the field applies a pending change at once, before the base class handles the focus
// loss.
void TKvEdit::focusOutEvent(QFocusEvent* AEvent) {
  ApplyChange();
  TnoxShellEdit::focusOutEvent(AEvent);
}

TKvIntEdit::TKvIntEdit(QWidget* AParent, int AMin, int AMax) : TKvEdit(AParent), Min(AMin), Max(AMax) {}

// With Min 0 and Max 255, -3 gives 0 and 300 gives 255.
int TKvIntEdit::ClampValue(int AValue) const {
  if (AValue < Min) return Min;
  if (AValue > Max) return Max;
  return AValue;
}

// Text that is not a base-10 integer (empty, "12a") falls back to DefaultValue, which is clamped
// too; " 42 " reads as 42.
int TKvIntEdit::GetValue() const {
  bool LOk = false;
  const int LValue = text().trimmed().toInt(&LOk, 10);
  return ClampValue(LOk ? LValue : DefaultValue);
}

// Values at or below EmptyThreshold show as empty text: with -1, 0 shows "0" and -1 shows nothing.
QString TKvIntEdit::TextOf(int AValue) const { return AValue > EmptyThreshold ? QString::number(AValue) : QString(); }

// Stops the timer and marks the write as coming from code, so it is not taken for typing;
// FChangePending is left as it was.
void TKvIntEdit::SetValue(int AValue) {
  if (FTimer) FTimer->stop();
  FSettingFromCode = true;
  try {
    setText(TextOf(AValue));
    // Read back from the text, so an empty text records the clamped DefaultValue.
    FLastValue = GetValue();
  } catch (...) {
    FSettingFromCode = false;
    throw;
  }
  FSettingFromCode = false;
}

// A change when the value read differs, or when the text is not the shown form of that value:
// "007" after 7, or "500" after 255 with Max 255.
bool TKvIntEdit::TextReallyChanged() {
  const int LValue = GetValue();
  if (LValue == FLastValue && text().trimmed() == TextOf(LValue)) return false;
  FLastValue = LValue;
  return true;
}

// SetValue leaves FChangePending set, so the base call below still fires.
void TKvIntEdit::ApplyChange() {
  // The value that goes on is the one shown: a width typed below the least
  // the panel takes reads as that least.
  if (FChangePending && text().trimmed() != TextOf(GetValue())) SetValue(GetValue());
  TKvEdit::ApplyChange();
}

void TKvIntEdit::focusOutEvent(QFocusEvent* AEvent) {
  // The shown text becomes the value it stands for.
  const bool LPending = FChangePending;
  SetValue(GetValue());
  FChangePending = LPending;
  TKvEdit::focusOutEvent(AEvent);
}

// ---- combo boxes ----

void TKvRelatedControls::Add(int AItemIndex, QWidget* AControl, bool AInverse, int ACurrent) {
  FLinks.push_back(TLink{AItemIndex, AControl, AInverse});
  Apply(FLinks.back(), ACurrent);
}

void TKvRelatedControls::Apply(int ACurrent) const {
  for (const TLink& link : FLinks) Apply(link, ACurrent);
}

void TKvRelatedControls::Apply(const TLink& ALink, int ACurrent) {
  // Enabled exactly when the selection is the link's item, flipped for inverse links: item 2,
  // inverse, selection 2 disables; selection -1 (none) enables. Deleted controls are null in their
  // QPointer and skipped.
  if (ALink.Control) ALink.Control->setEnabled((ACurrent == ALink.ItemIndex) != ALink.Inverse);
}

TKvComboBox::TKvComboBox(QWidget* AParent) : TnoxShellComboBox(AParent), TKvDestLinked(this) {
  // qOverload picks the int signal; the lambda is the Qt boundary, where exceptions from OnChange
  // or linked controls are shown.
  connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
    try {
      SelectionChanged();
    } catch (const std::exception& E) {
      ShowError(this, E);
    }
  });
}

void TKvComboBox::SelectionChanged() {
  // OnChange is held back while UpdateCount is positive, but linked controls still follow every
  // selection.
  if (UpdateCount == 0 && OnChange) OnChange(this);
  FRelated.Apply(currentIndex());
}

void TKvComboBox::AddItemObject(const QString& AText, intptr_t AObject) {
  // Stored as qlonglong so a pointer fits on 64-bit builds; GetItemObject casts it back.
  addItem(AText, QVariant::fromValue<qlonglong>(static_cast<qlonglong>(AObject)));
}

// Any index out of range, including -1 for no selection, gives 0.
intptr_t TKvComboBox::GetItemObject(int AIndex) const {
  if (AIndex < 0 || AIndex >= count()) return 0;
  return static_cast<intptr_t>(itemData(AIndex).toLongLong());
}

// Linear search; the first match wins, and -1 means none.
int TKvComboBox::IndexOfObject(intptr_t AObject) const {
  for (int i = 0; i < count(); ++i)
    if (GetItemObject(i) == AObject) return i;
  return -1;
}

// ---- image combo box ----

namespace {
// A second user role keeps Qt::UserRole, the default role of itemData, free for the item object.
constexpr int ImageIndexRole = Qt::UserRole + 1;
}

TKvComboBoxEx::TKvComboBoxEx(QWidget* AParent) : TnoxShellComboBoxEx(AParent), TKvDestLinked(this) {
  connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
    try {
      SelectionChanged();
    } catch (const std::exception& E) {
      ShowError(this, E);
    }
  });
}

// Held back and applied as in TKvComboBox::SelectionChanged.
void TKvComboBoxEx::SelectionChanged() {
  if (UpdateCount == 0 && OnChange) OnChange(this);
  FRelated.Apply(currentIndex());
}

void TKvComboBoxEx::AddItemObject(const QString& AText, intptr_t AObject, int AImageIndex) {
  addItem(AText, QVariant::fromValue<qlonglong>(static_cast<qlonglong>(AObject)));
  // The item just appended is the last, so count() - 1 gets its image.
  SetItemImageIndex(count() - 1, AImageIndex);
}

intptr_t TKvComboBoxEx::GetItemObject(int AIndex) const {
  if (AIndex < 0 || AIndex >= count()) return 0;
  return static_cast<intptr_t>(itemData(AIndex).toLongLong());
}

int TKvComboBoxEx::IndexOfObject(intptr_t AObject) const {
  for (int i = 0; i < count(); ++i)
    if (GetItemObject(i) == AObject) return i;
  return -1;
}

int TKvComboBoxEx::GetItemImageIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= count()) return -1;
  const QVariant V = itemData(AIndex, ImageIndexRole);
  // Items never given an image have no data in this role and report -1.
  return V.isValid() ? V.toInt() : -1;
}

void TKvComboBoxEx::SetItemImageIndex(int AIndex, int AImageIndex) {
  if (AIndex < 0 || AIndex >= count()) return;
  setItemData(AIndex, AImageIndex, ImageIndexRole);
  UpdateItemIcon(AIndex);
}

// Every existing entry gets its icon again, since an icon is looked up by index only when it is
// set.
void TKvComboBoxEx::SetImages(const std::vector<QPixmap>& AImages, const QSize& ASize) {
  FImages = AImages;
  setIconSize(ASize);
  for (int i = 0; i < count(); ++i) UpdateItemIcon(i);
}

void TKvComboBoxEx::UpdateItemIcon(int AIndex) {
  const int LImage = GetItemImageIndex(AIndex);
  // An index outside the list, including -1, clears the icon.
  setItemIcon(AIndex, LImage >= 0 && static_cast<size_t>(LImage) < FImages.size()
                          ? QIcon(FImages[static_cast<size_t>(LImage)])
                          : QIcon());
}

void TKvCustomPaletteComboBoxEx::AddPaletteType(TKvPaletteType AType, int AImageIndex, const QString& ACaption) {
  // Kinds at or past PaletteTypeCount are ignored; the kind itself is the item object.
  if (AType >= PaletteTypeCount) return;
  AddItemObject(ACaption.isEmpty() ? QString::fromUtf8(PaletteTypeNames[AType]) : ACaption, AType, AImageIndex);
}

TKvPaletteType TKvCustomPaletteComboBoxEx::GetPaletteType() const {
  // With nothing selected, GetItemObject gives 0, so the result is the kind whose value is 0.
  return static_cast<TKvPaletteType>(GetItemObject(currentIndex()));
}

void TKvCustomPaletteComboBoxEx::SetPaletteType(TKvPaletteType AType) {
  const int i = IndexOfObject(AType);
  if (i < 0) RaiseUnsupportedOption();
  setCurrentIndex(i);
}

void TKvPaletteIndexComboBoxEx::AddItem(const QString& AText) {
  addItem(AText);
  // Each entry shows the image at its own position: the third entry added gets image 2.
  SetItemImageIndex(count() - 1, count() - 1);
}

void TKvPixelAspectRatioComboBox::AddAspectRatio(uint8_t ACode) {
  // Codes at or past PixelAspectCount are skipped without notice.
  if (ACode < PixelAspectCount) AddItemObject(QString::fromUtf8(PixelAspectNames[ACode]), ACode);
}

uint8_t TKvPixelAspectRatioComboBox::GetAspectRatio() const {
  return static_cast<uint8_t>(GetItemObject(currentIndex()));
}

void TKvPixelAspectRatioComboBox::SetAspectRatio(uint8_t ACode) { setCurrentIndex(IndexOfObject(ACode)); }

// ---- check box, button, track bar ----

TKvCheckBox::TKvCheckBox(QWidget* AParent, const QString& ACaption)
    : QCheckBox(ACaption, AParent), TKvDestLinked(this) {
  // clicked comes from user clicks and click(), not from setChecked, so the clients follow only
  // those.
  connect(this, &QCheckBox::clicked, this, [this] { Clicked(); });
}

// OnClick runs first and its errors are shown; the clients are switched afterwards even if it
// threw. Enable clients follow the checked state and disable clients the opposite.
void TKvCheckBox::Clicked() {
  try {
    if (OnClick) OnClick(this);
  } catch (const std::exception& E) {
    ShowError(this, E);
  }
  for (auto& LClient : FEnableClients)
    if (LClient) LClient->setEnabled(isChecked());
  for (auto& LClient : FDisableClients)
    if (LClient) LClient->setEnabled(!isChecked());
}

void TKvCheckBox::AddEnableClient(QWidget* AControl) { FEnableClients.emplace_back(AControl); }
void TKvCheckBox::AddDisableClient(QWidget* AControl) { FDisableClients.emplace_back(AControl); }
int TKvCheckBox::GetEnableClientCount() const {
  // Counts only live clients; deleted widgets stay in the list as null entries.
  return static_cast<int>(std::count_if(FEnableClients.begin(), FEnableClients.end(), [](auto& p) { return !p.isNull(); }));
}
int TKvCheckBox::GetDisableClientCount() const {
  return static_cast<int>(std::count_if(FDisableClients.begin(), FDisableClients.end(), [](auto& p) { return !p.isNull(); }));
}

TKvButton::TKvButton(QWidget* AParent, const QString& ACaption)
    : QPushButton(ACaption, AParent), TKvDestLinked(this) {
  // The same error boundary as in the combo boxes.
  connect(this, &QPushButton::clicked, this, [this] {
    try {
      if (OnClick) OnClick(this);
    } catch (const std::exception& E) {
      ShowError(this, E);
    }
  });
}

// Steps of 1 move one unit per key or click. The edit is a sibling of the bar (same parent),
// placed beside it by PlaceEdit; EmptyThreshold one below the minimum makes every value in range
// show as a number.
TKvTrackBar::TKvTrackBar(QWidget* AParent, int ADefault) : QSlider(Qt::Horizontal, AParent), TKvDestLinked(this) {
  setPageStep(1);
  setSingleStep(1);
  setTickPosition(QSlider::NoTicks);
  FEdit = new TKvIntEdit(AParent, minimum(), maximum());
  FEdit->DefaultValue = ADefault;
  FEdit->EmptyThreshold = minimum() - 1;
  FEdit->SetValue(value());
  // The edit drives the bar through OnChange, and valueChanged drives the edit back.
  FEdit->OnChange = [this](QObject*) { EditChanged(); };
  connect(this, &QSlider::valueChanged, this, [this](int AValue) { PositionChanged(AValue); });
}

// The edit is a sibling, so it is deleted here; QPointer gives null if the parent already deleted
// it, and deleting null does nothing.
TKvTrackBar::~TKvTrackBar() {
  SetDest(nullptr);
  delete FEdit.data();
}

// setRange may clamp the value and emit valueChanged; the edit then gets its new bounds and the
// final value.
void TKvTrackBar::SetRange(int AMin, int AMax) {
  setRange(AMin, AMax);
  FEdit->Min = AMin;
  FEdit->EmptyThreshold = AMin - 1;
  FEdit->Max = AMax;
  FUpdatingEdit = true;
  FEdit->SetValue(value());
  FUpdatingEdit = false;
}

// OnChange fires for every position change, whatever its source.
void TKvTrackBar::PositionChanged(int AValue) {
  try {
    if (OnChange) OnChange(this);
  } catch (const std::exception& E) {
    ShowError(this, E);
  }
  // A change that came from the edit is not written back, so the text the user typed stays.
  if (FUpdatingFromEdit || !FEdit) return;
  FUpdatingEdit = true;
  FEdit->SetValue(AValue);
  FUpdatingEdit = false;
}

// Moves the bar to the edit's clamped value: typing "300" with maximum 100 moves it to 100.
// FUpdatingFromEdit stops PositionChanged from writing it back.
void TKvTrackBar::EditChanged() {
  if (FUpdatingEdit) return;
  FUpdatingFromEdit = true;
  setValue(FEdit->GetValue());
  FUpdatingFromEdit = false;
}

// The bar is one text line plus 3 px high; the edit gets the shell's edit height and five
// characters' width, RelatedSpacingX to the right.
void TKvTrackBar::ApplyMetrics(TnoxShellUI& AShellUI) {
  const int LHeight = AShellUI.LinesToHeight(1) + 3;
  resize(width(), LHeight);
  AShellUI.AutoSizeEditHeight(FEdit);
  FEdit->resize(AShellUI.CharsToWidth(5), FEdit->height());
  FGap = AShellUI.RelatedSpacingX;
  PlaceEdit();
}

// Bar at (10,20), 150x24, edit 22 high, gap 4: the edit goes to (164,21), vertically centred on
// the bar, and is visible when the bar would be within its parent.
void TKvTrackBar::PlaceEdit() {
  if (!FEdit) return;
  if (FEdit->parentWidget() != parentWidget()) FEdit->setParent(parentWidget());
  FEdit->move(x() + width() + FGap, y() + height() / 2 - FEdit->height() / 2);
  FEdit->setVisible(isVisibleTo(parentWidget()));
}

// Each move or resize of the bar places the edit again.
void TKvTrackBar::moveEvent(QMoveEvent* AEvent) {
  QSlider::moveEvent(AEvent);
  PlaceEdit();
}

void TKvTrackBar::resizeEvent(QResizeEvent* AEvent) {
  QSlider::resizeEvent(AEvent);
  PlaceEdit();
}

// The edit shares the bar's enabled state, and a new parent takes the edit along.
void TKvTrackBar::changeEvent(QEvent* AEvent) {
  QSlider::changeEvent(AEvent);
  if (AEvent->type() == QEvent::EnabledChange && FEdit) FEdit->setEnabled(isEnabled());
  if (AEvent->type() == QEvent::ParentChange) PlaceEdit();
}

// ---- palette combo boxes ----

TKvBasePaletteComboBox::TKvBasePaletteComboBox(QWidget* AParent) : TKvComboBox(AParent) {
  // Registers with the global list so its changes call PaletteListChanged; the destructor
  // unregisters under the same test.
  setMaxVisibleItems(15);
  if (HasPaletteList()) PaletteList().AddClient(this);
}

TKvBasePaletteComboBox::~TKvBasePaletteComboBox() {
  if (HasPaletteList()) PaletteList().RemoveClient(this);
}

// Refills with the kinds RGB888..RGB111 in enum order, then each palette of the global list with
// its pointer as object. Signals are blocked and UpdateCount raised through the refill; the catch
// restores the count before rethrowing.
void TKvBasePaletteComboBox::FillItems() {
  ++UpdateCount;
  const QSignalBlocker LBlocker(this);
  try {
    TKvPalette256* LPalette = GetPalette();
    const TKvPaletteType LType = GetPaletteType();
    clear();
    for (int t = ptRGB888; t <= ptRGB111; ++t) AddItemObject(QString::fromUtf8(PaletteTypeNames[t]), t);
    if (HasPaletteList())
      for (int i = 0; i < PaletteList().GetCount(); ++i) {
        TKvPalette256* p = PaletteList().GetItem(i);
        AddItemObject(Q(p->Name), reinterpret_cast<intptr_t>(p));
      }
    // SetPalette falls back to the first item when the palette is gone; SetPaletteType then
    // selects the previous kind, and does nothing when it was ptColored.
    SetPalette(LPalette);
    SetPaletteType(LType);
  } catch (...) {
    --UpdateCount;
    throw;
  }
  --UpdateCount;
}

// No selection and a palette entry both report ptColored; otherwise the item object is the kind.
TKvPaletteType TKvBasePaletteComboBox::GetPaletteType() const {
  const int i = currentIndex();
  if (i < 0) return ptColored;
  const intptr_t o = GetItemObject(i);
  return IsPaletteObject(o) ? ptColored : static_cast<TKvPaletteType>(o);
}

void TKvBasePaletteComboBox::SetPaletteType(TKvPaletteType AType) {
  if (AType == ptColored) return;
  const int i = IndexOfObject(AType);
  if (i >= 0) setCurrentIndex(i);
}

// Objects of 84 and below are kinds and give nullptr.
TKvPalette256* TKvBasePaletteComboBox::GetPalette() const {
  const intptr_t o = GetItemObject(currentIndex());
  return IsPaletteObject(o) ? reinterpret_cast<TKvPalette256*>(o) : nullptr;
}

// A palette that is not listed, or nullptr, selects the first item with UpdateCount raised:
// OnChange is held back while linked controls still follow.
void TKvBasePaletteComboBox::SetPalette(TKvPalette256* APalette) {
  const int i = APalette ? IndexOfObject(reinterpret_cast<intptr_t>(APalette)) : -1;
  if (i >= 0) {
    setCurrentIndex(i);
  } else {
    ++UpdateCount;
    setCurrentIndex(count() > 0 ? 0 : -1);
    --UpdateCount;
  }
}

void TKvBasePaletteComboBox::PaletteListChanged() { FillItems(); }

TKvFixedPaletteComboBox::TKvFixedPaletteComboBox(QWidget* AParent) : TKvBasePaletteComboBox(AParent) {}

// Refills, since the choice of palettes depends on the source.
void TKvFixedPaletteComboBox::SetSourcePalette(TKvPalette* APalette) {
  FSourcePalette = APalette;
  FillItems();
}

// Lists "None" (object 0) and each list palette with fewer colours than the source's count minus
// one that AcceptPalette takes and the source contains: a 16-colour source allows at most 14. The
// linked grid is told the final choice after the block.
void TKvFixedPaletteComboBox::FillItems() {
  ++UpdateCount;
  {
    const QSignalBlocker LBlocker(this);
    TKvPalette256* LPalette = GetPalette();
    clear();
    AddItemObject("None", 0);
    if (FSourcePalette && HasPaletteList())
      for (int i = 0; i < PaletteList().GetCount(); ++i) {
        TKvPalette256* p = PaletteList().GetItem(i);
        if (p->GetCount() < FSourcePalette->GetCount() - 1 && AcceptPalette(p) && FSourcePalette->ContainsColors(p))
          AddItemObject(Q(p->Name), reinterpret_cast<intptr_t>(p));
      }
    // No previous palette means index 0 ("None"); one that is no longer listed gives -1 and also
    // falls back to "None".
    const int i = LPalette ? IndexOfObject(reinterpret_cast<intptr_t>(LPalette)) : 0;
    setCurrentIndex(i >= 0 ? i : 0);
  }
  --UpdateCount;
  UpdateLinkedPalette();
}

// "None" is object 0 and gives nullptr; every other item is a palette pointer.
TKvPalette256* TKvFixedPaletteComboBox::GetPalette() const {
  return reinterpret_cast<TKvPalette256*>(GetItemObject(currentIndex()));
}

// Selects as the base does, and the linked grid is updated after every call.
void TKvFixedPaletteComboBox::SetPalette(TKvPalette256* APalette) {
  const int i = APalette ? IndexOfObject(reinterpret_cast<intptr_t>(APalette)) : -1;
  if (i >= 0) {
    setCurrentIndex(i);
  } else {
    ++UpdateCount;
    setCurrentIndex(count() > 0 ? 0 : -1);
    --UpdateCount;
  }
  UpdateLinkedPalette();
}

void TKvFixedPaletteComboBox::SetLinkedPalette(TKvDestPalette* ADestPalette) {
  FLinkedPalette = ADestPalette;
  UpdateLinkedPalette();
}

// Passes the choice on, or nullptr for "None"; after the grid is deleted, QPointer makes this do
// nothing.
void TKvFixedPaletteComboBox::UpdateLinkedPalette() {
  if (FLinkedPalette) FLinkedPalette->SetPalette(GetPalette());
}

// OnChange and linked controls first, then the grid follows.
void TKvFixedPaletteComboBox::SelectionChanged() {
  TKvComboBox::SelectionChanged();
  UpdateLinkedPalette();
}

void TKvPaletteUgaseComboBox::AddUsage(TKvPaletteUsage AUsage) {
  // Usages at or past PaletteUsageCount are ignored, as are modes and kinds past their counts
  // below.
  if (AUsage < PaletteUsageCount) AddItemObject(QString::fromUtf8(PaletteUsageNames[AUsage]), AUsage);
}
TKvPaletteUsage TKvPaletteUgaseComboBox::GetUsage() const {
  return static_cast<TKvPaletteUsage>(GetItemObject(currentIndex()));
}
void TKvPaletteUgaseComboBox::SetUsage(TKvPaletteUsage AUsage) {
  const int i = IndexOfObject(AUsage);
  if (i < 0) RaiseUnsupportedOption();
  setCurrentIndex(i);
}

void TKvPaletteModeComboBox::AddMode(TKvPaletteMode AMode) {
  if (AMode < PaletteModeCount) AddItemObject(QString::fromUtf8(PaletteModeNames[AMode]), AMode);
}
TKvPaletteMode TKvPaletteModeComboBox::GetMode() const {
  return static_cast<TKvPaletteMode>(GetItemObject(currentIndex()));
}
void TKvPaletteModeComboBox::SetMode(TKvPaletteMode AMode) {
  const int i = IndexOfObject(AMode);
  if (i < 0) RaiseUnsupportedOption();
  setCurrentIndex(i);
}
void TKvPaletteModeComboBox::SetEditButton(QWidget* AButton) {
  FEditButton = AButton;
  UpdateEditButton();
}
// Enabled only while a mode is selected, that mode is 17, and CanEditPalette, when set, agrees;
// runs again after each selection.
void TKvPaletteModeComboBox::UpdateEditButton() {
  if (FEditButton)
    FEditButton->setEnabled(currentIndex() >= 0 && GetMode() == 17 && (!CanEditPalette || CanEditPalette()));
}
void TKvPaletteModeComboBox::SelectionChanged() {
  TKvComboBox::SelectionChanged();
  UpdateEditButton();
}

void TKvCustomPaletteComboBox::AddPaletteType(TKvPaletteType AType) {
  if (AType < PaletteTypeCount) AddItemObject(QString::fromUtf8(PaletteTypeNames[AType]), AType);
}
TKvPaletteType TKvCustomPaletteComboBox::GetPaletteType() const {
  return static_cast<TKvPaletteType>(GetItemObject(currentIndex()));
}
void TKvCustomPaletteComboBox::SetPaletteType(TKvPaletteType AType) {
  const int i = IndexOfObject(AType);
  if (i < 0) RaiseUnsupportedOption();
  setCurrentIndex(i);
}

// ---- framed controls ----

TKvBorderControl::TKvBorderControl(QWidget* AParent) : QWidget(AParent) {
  // Qt does not erase the background first, so paintEvent must cover every pixel.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect TKvBorderControl::ClientRect() const {
  // A 50x20 control with a 1 px border has the client area (1,1) 48x18.
  return QRect(FBorder, FBorder, width() - 2 * FBorder, height() - 2 * FBorder);
}

void TKvBorderControl::PaintBorder(QPainter& APainter) {
  // A border width of zero or less draws no frame; width()-1 and height()-1 keep the right and
  // bottom lines inside.
  if (FBorder <= 0) return;
  APainter.setPen(palette().color(QPalette::Mid));
  APainter.setBrush(Qt::NoBrush);
  APainter.drawRect(0, 0, width() - 1, height() - 1);
}

TKvColorBox::TKvColorBox(QWidget* AParent) : TKvBorderControl(AParent) {}

void TKvColorBox::SetColor(uint32_t AColor) {
  // The top byte is dropped, leaving $00BBGGRR.
  FColor = AColor & 0xFFFFFF;
  update();
}

// $00FF8040 gives R $40, G $80 and B $FF.
TKvStdRGBColor TKvColorBox::GetRGB() const {
  return TKvStdRGBColor{static_cast<uint8_t>(FColor & 0xFF), static_cast<uint8_t>((FColor >> 8) & 0xFF),
                        static_cast<uint8_t>((FColor >> 16) & 0xFF)};
}

void TKvColorBox::SetRGB(const TKvStdRGBColor& AColor) {
  SetColor(uint32_t(AColor.R) | (uint32_t(AColor.G) << 8) | (uint32_t(AColor.B) << 16));
}

void TKvColorBox::paintEvent(QPaintEvent*) {
  QPainter LPainter(this);
  // A disabled box shows the palette's disabled text colour instead of its colour.
  const QColor LColor = isEnabled() ? QColor(FColor & 0xFF, (FColor >> 8) & 0xFF, (FColor >> 16) & 0xFF)
                                    : palette().color(QPalette::Disabled, QPalette::WindowText);
  LPainter.fillRect(ClientRect(), LColor);
  PaintBorder(LPainter);
}

void TKvColorBox::changeEvent(QEvent* AEvent) {
  QWidget::changeEvent(AEvent);
  // Repaints because the fill depends on the enabled state.
  if (AEvent->type() == QEvent::EnabledChange) update();
}

// ---- destination palette grid ----

TKvDestPalette::TKvDestPalette(QWidget* AParent) : TKvBorderControl(AParent), TKvDestLinked(this) {
  // Takes drops so the drag events below are called; AutoSize sets the starting 16x16 grid of 5 px
  // cells, 81x81.
  setAcceptDrops(true);
  AutoSize();
}

TKvDestPalette::~TKvDestPalette() {
  // Leaves the document so it no longer calls this client.
  SetDest(nullptr);
  FPaletteCombo = nullptr;
}

// Callers pass nullptr too: ResultChanged, and a fixed-palette combo set to "None".
void TKvDestPalette::SetPalette(const TKvPalette256* APalette) {
  FPalette.Assign(APalette);
  update();
}

void TKvDestPalette::SetCellSize(int ASize) {
  // Cells are at least 5 px; only a changed size resizes the control.
  ASize = std::max(ASize, 5);
  if (ASize == FCellSize) return;
  FCellSize = ASize;
  AutoSize();
}

void TKvDestPalette::SetColCount(int ACount) {
  // At least one column; only a change resizes.
  ACount = std::max(ACount, 1);
  if (ACount == FColCount) return;
  FColCount = ACount;
  AutoSize();
}

void TKvDestPalette::SetRowCount(int ACount) {
  // At least one row; only a change resizes.
  ACount = std::max(ACount, 1);
  if (ACount == FRowCount) return;
  FRowCount = ACount;
  AutoSize();
}

// Each cell takes FCellSize px including its left and top grid line; the extra pixel is the
// closing right and bottom line.
void TKvDestPalette::AutoSize() {
  // The grid itself draws its frame, so the client area is the whole control.
  resize(FCellSize * FColCount + 1, FCellSize * FRowCount + 1);
  update();
}

// Counts cells past the palette's colours or marked Skip, the cells RenderImage crosses when
// enabled: a 16x16 grid with 16 unskipped colours gives 240.
int TKvDestPalette::CrossedCellCount() const {
  int LCount = 0;
  for (int i = 0; i < FRowCount * FColCount; ++i)
    if (i >= FPalette.GetCount() || FPalette.Colors[i].Skip) ++LCount;
  return LCount;
}

// The image is at least 1x1 so a zero-size control still gives a valid QImage. Line k*FCellSize is
// the edge shared by cells k-1 and k, and a disabled grid gets only the lines.
QImage TKvDestPalette::RenderImage() {
  const int W = width(), H = height();
  QImage LImage(std::max(W, 1), std::max(H, 1), QImage::Format_RGB32);
  LImage.fill(Qt::white);
  QPainter p(&LImage);
  p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
  p.drawLine(0, 0, W - 1, 0);
  p.drawLine(W - 1, 0, W - 1, H - 1);
  p.drawLine(W - 1, H - 1, 0, H - 1);
  p.drawLine(0, H - 1, 0, 0);
  for (int k = 1; k <= FColCount; ++k) p.drawLine(k * FCellSize, 0, k * FCellSize, H - 1);
  for (int k = 1; k <= FRowCount; ++k) p.drawLine(0, k * FCellSize, W - 1, k * FCellSize);
  if (isEnabled()) {
    for (int i = 0; i < FRowCount * FColCount; ++i) {
      // Cells run row by row: with 16 columns and 5 px cells, index 17 sits at (5,5).
      const int x = (i % FColCount) * FCellSize, y = (i / FColCount) * FCellSize;
      if (i < FPalette.GetCount() && !FPalette.Colors[i].Skip) {
        const TKvStdRGBColor c = FPalette.GetStdRGB(i);
        // Fills inside the grid lines, which stay visible.
        p.fillRect(x + 1, y + 1, FCellSize - 1, FCellSize - 1, QColor(c.R, c.G, c.B));
      } else {
        // Missing or skipped entries are crossed from corner to corner.
        p.drawLine(x, y, x + FCellSize, y + FCellSize);
        p.drawLine(x + FCellSize, y, x, y + FCellSize);
      }
    }
  }
  return LImage;
}

void TKvDestPalette::paintEvent(QPaintEvent*) {
  QPainter LPainter(this);
  // The whole image is rebuilt on each paint.
  LPainter.drawImage(0, 0, RenderImage());
}

void TKvDestPalette::changeEvent(QEvent* AEvent) {
  QWidget::changeEvent(AEvent);
  if (AEvent->type() == QEvent::EnabledChange) update();
}

void TKvDestPalette::ResultChanged(const TKvSize&, int, TBitmap32*, TKvBitmapList*, bool ABusy) {
  // While the converter is busy and the linked combo has no palette chosen, the grid is cleared;
  // otherwise this event is ignored.
  if (ABusy && FPaletteCombo && !FPaletteCombo->GetPalette()) SetPalette(nullptr);
}

void TKvDestPalette::ResultPaletteChanged(TKvPalette256* APalette, int, int) {
  // With FollowResult off, the grid keeps the palette it was given.
  if (FollowResult) SetPalette(APalette);
}

void TKvDestPalette::DropFiles(const std::vector<std::string>& AFiles) {
  if (AFiles.empty()) return;
  try {
    // Only the first file is loaded; the combo's SetPalette selects it if listed and otherwise
    // falls back to its first item.
    TKvPalette256* LPalette = PaletteList().LoadPalette(AFiles.front());
    if (FPaletteCombo) FPaletteCombo->SetPalette(LPalette);
  } catch (const std::exception& E) {
    ShowError(this, E);
  }
}

namespace {
// Any drag carrying URLs qualifies; file types are not checked here.
bool AcceptsFiles(const QMimeData* AData) { return AData && AData->hasUrls(); }
}  // namespace

void TKvDestPalette::dragEnterEvent(QDragEnterEvent* AEvent) {
  // Accepted only while drops are allowed, copying is offered and URLs are carried; the action is
  // set to copy.
  if (!DropRefused && (AEvent->possibleActions() & Qt::CopyAction) && AcceptsFiles(AEvent->mimeData())) {
    AEvent->setDropAction(Qt::CopyAction);
    AEvent->accept();
  } else {
    AEvent->ignore();
  }
}

void TKvDestPalette::dragMoveEvent(QDragMoveEvent* AEvent) {
  // The same test on every move, so DropRefused takes effect mid-drag.
  if (!DropRefused && (AEvent->possibleActions() & Qt::CopyAction) && AcceptsFiles(AEvent->mimeData())) {
    AEvent->setDropAction(Qt::CopyAction);
    AEvent->accept();
  } else {
    AEvent->ignore();
  }
}

void TKvDestPalette::dropEvent(QDropEvent* AEvent) {
  // The test is made again on the drop. The shell turns the MIME data into a file list, and the
  // drop is accepted before DropFiles, which shows its own load errors.
  if (DropRefused || !(AEvent->possibleActions() & Qt::CopyAction) || !AcceptsFiles(AEvent->mimeData())) {
    AEvent->ignore();
    return;
  }
  const TnoxShellDataOffer LOffer = ProbeOfferFromMimeData(AEvent->mimeData());
  AEvent->setDropAction(Qt::CopyAction);
  AEvent->accept();
  DropFiles(LOffer.Files);
}

// (5, -1) shows "5" and (5, 3) shows "5, 3"; the palette itself is not used.
void TKvPaletteIndexLabel::ResultPaletteChanged(TKvPalette256*, int AValue, int ASecondValue) {
  QString LText = QString::number(AValue);
  if (ASecondValue >= 0) LText += ", " + QString::number(ASecondValue);
  SetCaption(LText);
}
