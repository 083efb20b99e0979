/*
 * The batch window builds its rows in the constructor and starts a TKvBatchThread on Convert,
 * after it has checked the folders and saved them as settings. A 500 ms timer then calls
 * PollThread, which answers the thread's replace question through AskReplace, shows the counters
 * in the status line and bar, and drains the log. FQuestion is shared between the worker and the
 * window: the worker's ask callback waits in it until PollThread answers. The source row exists
 * only when no file list was handed in, so every method tests SourceEdit before it touches that
 * row. ResizeControls sets sizes, and ArrangeControls places the controls using those sizes.
 */
#include "app/qt/BatchConvertFormUnit.h"

#include <QKeyEvent>
#include <QPainter>
#include <filesystem>
#include <fstream>

#include "app/KvControls.h"
#include "app/qt/KvActions.h"
#include "app/qt/KvQtPictures.h"
#include "bitmap/B32.h"
#include "core/KvBitmap.h"
#include "core/KvPalette.h"
#include "core/KvPictureDecoder.h"
#include "core/KvStream.h"
#include "shell/qt/noxShellDialogs.h"
#include "shell/qt/noxShellForm.h"
#include "shell/qt/noxShellProgressUtils.h"

namespace {

// A plain bar painted by the shell's progress drawer.
class TBatchProgressBar : public QWidget {
public:
  explicit TBatchProgressBar(QWidget* AParent) : QWidget(AParent) {}
  // PollThread and StartConversion set these, and each of them calls update() afterwards, because
  // nothing here repaints on its own.
  int Max = 100;
  int Position = 0;

protected:
  // Draws the bar over the whole widget, scaled from 0 to Max, at Position.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    TnoxShellDrawProgressBar LDrawer;
    LDrawer.Draw(p, TnoxRect{0, 0, width(), height()}, 0, Max, Position, 0, true, false, false);
  }
};

}  // namespace

TKvBatchConvertForm::TKvBatchConvertForm(TKvSourceFiles* ASourceFiles, TKvDest& ADest)
    : TnoxShellUIForm(), FSourceFiles(ASourceFiles), FDest(ADest) {
  setWindowTitle("Batch convert");
  SetSizeable(false);
  // A null or empty file list means the user picks a source folder; otherwise those files are
  // converted and the three source controls stay null.
  const bool LSourceRow = !FSourceFiles || FSourceFiles->GetFiles().empty();
  if (LSourceRow) {
    FSourceLabel = new TLabel(this);
    FSourceLabel->SetCaption("&Source:");
    SourceEdit = new TKvEdit(this);
    SourceEdit->setText(QString::fromStdString(GetPathSetting()));
    FSourceLabel->SetFocusControl(SourceEdit);
    SourceButton = new TKvButton(this, "Select...");
    SourceButton->OnClick = [this](QObject*) {
      const std::string L = FileDialogs().SelectFolder(this, SourceEdit->text().toStdString(), true);
      if (!L.empty()) SourceEdit->setText(QString::fromStdString(L));
    };
  }
  FDestLabel = new TLabel(this);
  FDestLabel->SetCaption("&Dest:");
  DestEdit = new TKvEdit(this);
  std::string LDest = GetBatchPathSetting();
  // With no batch destination remembered yet, the destination starts at the same folder as the
  // source.
  if (LDest.empty()) LDest = GetPathSetting();
  DestEdit->setText(QString::fromStdString(LDest));
  FDestLabel->SetFocusControl(DestEdit);
  DestButton = new TKvButton(this, "Select...");
  DestButton->OnClick = [this](QObject*) {
    const std::string L = FileDialogs().SelectFolder(this, DestEdit->text().toStdString(), false);
    if (!L.empty()) DestEdit->setText(QString::fromStdString(L));
  };
  FFormatLabel = new TLabel(this);
  FFormatLabel->SetCaption("&Format:");
  FormatCombo = new TnoxShellComboBox(this);
  FormatCombo->addItems({"BMP", "PNG", "GIF", "Native"});
  // The thread is given the index, not the text, so reordering these items changes what each
  // choice means to it.
  FormatCombo->setCurrentIndex(3);
  StatusLabel = new TLabel(this);
  StatusLabel->SetAlignment(taCenter);
  StatusLabel->SetAutoSize(false);
  ProgressBar = new TBatchProgressBar(this);
  LogMemo = new QPlainTextEdit(this);
  LogMemo->setReadOnly(true);
  LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  ConvertButton = new QPushButton("&Convert", this);
  ConvertButton->setDefault(true);
  CancelButton = new QPushButton("Cancel", this);
  // An exception from StartConversion is shown in a box rather than leaving the Qt slot.
  connect(ConvertButton, &QPushButton::clicked, this, [this] {
    try {
      StartConversion();
    } catch (const std::exception& E) {
      ShowExceptionBox(this, E, QString(), QString(), QString(), 0, 1);
    }
  });
  // Cancel and Escape give the same modal result, 2.
  connect(CancelButton, &QPushButton::clicked, this, [this] { SetModalResult(2); close(); });
}

// The question is closed first, and only then is the thread cancelled and waited for.
TKvBatchConvertForm::~TKvBatchConvertForm() {
  FQuestion.Close();
  if (FThread) {
    FThread->Cancel();
    FThread->WaitFor();
    FThread.reset();
  }
}

// The window opens at 80 characters wide and 30 lines high.
TnoxSize TKvBatchConvertForm::GetInitialClientSize() {
  return TnoxSize{GetShellUI()->CharsToWidth(80), GetShellUI()->LinesToHeight(30)};
}

void TKvBatchConvertForm::keyPressEvent(QKeyEvent* AEvent) {
  if (AEvent->key() == Qt::Key_Escape) {
    SetModalResult(2);
    close();
    return;
  }
  // Return reaches the window from whatever control lets it pass (the
  // edits, the list, the log): it presses the button that has the focus, or
  // else Convert, the default one. A window's buttons answer Return only
  // inside a dialog of the toolkit, which this window is not.
  const Qt::KeyboardModifiers LModifiers = AEvent->modifiers() & ~Qt::KeypadModifier;
  // The keypad flag is masked out, so keypad Enter counts as Return; any other modifier, as in
  // Shift+Return, falls through to the base form.
  if ((AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter) && LModifiers == Qt::NoModifier) {
    auto* LFocused = qobject_cast<QPushButton*>(focusWidget());
    // A focused button counts only if it belongs to this window; otherwise Convert is pressed.
    QPushButton* LButton = LFocused && LFocused->window() == this ? LFocused : ConvertButton;
    if (LButton->isEnabled()) LButton->click();
    return;
  }
  TnoxShellUIForm::keyPressEvent(AEvent);
}

void TKvBatchConvertForm::SetInputsEnabled(bool AEnabled) {
  // The comma joins both calls under the one test, so SourceButton is touched only when the source
  // row exists.
  if (SourceEdit) SourceEdit->setEnabled(AEnabled), SourceButton->setEnabled(AEnabled);
  DestEdit->setEnabled(AEnabled);
  DestButton->setEnabled(AEnabled);
  FormatCombo->setEnabled(AEnabled);
  ConvertButton->setEnabled(AEnabled);
}

void TKvBatchConvertForm::StartConversion() {
  // Folders the batch cannot take are refused here, before anything is
  // remembered or converted: the reason goes to the log, the choices stay
  // open and the keyboard goes to the text to mend.
  const std::string LDestText = DestEdit->text().toStdString();
  // Without a source row the thread gets "-" as its source text, together with the file list.
  const std::string LSourceText = SourceEdit ? SourceEdit->text().toStdString() : std::string("-");
  TKvEdit* LRefused = SourceEdit;
  // The source is checked before the destination, so when both would be refused, only the source's
  // reason is logged and the source gets the focus.
  std::string LRefusal = SourceEdit ? RefuseBatchFolder(bfSource, LSourceText) : std::string();
  if (LRefusal.empty()) {
    LRefusal = RefuseBatchFolder(bfDest, LDestText);
    LRefused = DestEdit;
  }
  if (!LRefusal.empty()) {
    LogMemo->setPlainText(QString::fromStdString(LRefusal));
    StatusLabel->SetCaption(QString());
    LRefused->setFocus(Qt::OtherFocusReason);
    return;
  }
  // The batch before this one, if any, has ended: its thread goes, and so
  // do its log and its progress.
  FThread.reset();
  QWidget* LFocused = focusWidget();
  SetInputsEnabled(false);
  // The control the keyboard was on goes grey: the keyboard goes to the log,
  // not on to Cancel, where a second Return would end the batch just begun.
  if (LFocused && !LFocused->isEnabled()) LogMemo->setFocus(Qt::OtherFocusReason);
  CancelButton->setText("Cancel");
  StatusLabel->SetCaption(QString());
  LogMemo->clear();
  // The cast holds because the constructor always creates ProgressBar as a TBatchProgressBar.
  auto* LBar = static_cast<TBatchProgressBar*>(ProgressBar);
  LBar->Position = 0;
  LBar->update();
  // The settings keep the trimmed text, while the thread was given the text as typed.
  if (SourceEdit) SetPathSetting(SourceEdit->text().trimmed().toStdString());
  SetBatchPathSetting(DestEdit->text().trimmed().toStdString());
  // The worker waits for the answer, which the timer below asks for.
  TKvReplaceAsk LAsk = [this](const std::vector<std::string>& AFiles) { return FQuestion.Ask(AFiles); };
  // The two branches differ only in the file list: an empty list when a source folder is typed,
  // otherwise the files handed in.
  if (SourceEdit)
    FThread = std::make_unique<TKvBatchThread>(std::vector<std::string>(), LSourceText, LDestText, FDest,
                                               FormatCombo->currentIndex(), nullptr, LAsk);
  else
    FThread = std::make_unique<TKvBatchThread>(FSourceFiles->GetFiles(), LSourceText, LDestText, FDest,
                                               FormatCombo->currentIndex(), nullptr, LAsk);
  // The timer is created once and reused for later batches; PollThread stops it when a batch
  // finishes.
  if (!FTimer) {
    FTimer = new QTimer(this);
    FTimer->setInterval(500);
    connect(FTimer, &QTimer::timeout, this, [this] { PollThread(); });
  }
  FTimer->start();
}

// Each name goes on its own line under the question. Replace and Cancel map to their choices, and
// any other result, including a box closed without a button, counts as keep both.
TKvReplaceChoice TKvBatchConvertForm::AskReplace(const std::vector<std::string>& AFiles) {
  enum : int32_t { KReplace = 100, KKeepBoth, KCancel };
  constexpr uint8_t KQuestionIcon = 2;
  std::string LNames;
  for (const std::string& N : AFiles) LNames += "\n" + N;
  TnoxShellButtonList LButtons;
  LButtons.AddButton("&Replace", KReplace, false, false);
  LButtons.AddButton("&Keep both", KKeepBoth, true, false);
  LButtons.AddButton("Cancel", KCancel, false, true);
  auto LBox = std::make_unique<TnoxShellMessageBoxForm>(
      this, windowTitle(), "Replace files in the destination folder?",
      QString::fromStdString("A result of this batch would replace files it did not write:" + LNames +
                             "\n\nKeep both gives the results new names. The answer holds for the whole batch."),
      QString(), KQuestionIcon, LButtons, nullptr);
  LBox->AfterConstruction();
  bool LChecked = false;
  // The check state the box writes back is not used.
  switch (LBox->ShowDialog(&LChecked)) {
    case KReplace: return rcReplace;
    case KCancel: return rcCancel;
    default: return rcKeepBoth;
  }
}

// The timer keeps calling this method while a batch runs; it returns at once when no thread
// exists.
void TKvBatchConvertForm::PollThread() {
  if (!FThread) return;
  // The box runs a loop of its own, in which this timer goes on: the
  // question is asked once.
  std::vector<std::string> LQuestion;
  if (!FAsking && FQuestion.Waiting(LQuestion)) {
    FAsking = true;
    const TKvReplaceChoice LChoice = AskReplace(LQuestion);
    FAsking = false;
    FQuestion.Answer(LChoice);
  }
  auto* LBar = static_cast<TBatchProgressBar*>(ProgressBar);
  // TakeLogLine gives an empty string when nothing is left, so an empty line also ends the drain.
  auto LDrain = [this] {
    for (std::string L = FThread->TakeLogLine(); !L.empty(); L = FThread->TakeLogLine())
      LogMemo->appendPlainText(QString::fromStdString(L));
  };
  // When the batch finishes the bar is filled, or emptied if the batch was cancelled, and the log
  // is drained one last time.
  if (FThread->Finished()) {
    // Another batch may follow, with the same or other choices.
    SetInputsEnabled(true);
    CancelButton->setText("Close");
    if (FTimer) FTimer->stop();
    const bool LCancelled = FThread->Cancelled();
    StatusLabel->SetCaption(LCancelled ? QString("Cancelled") : QString());
    LBar->Position = LCancelled ? 0 : LBar->Max;
    LBar->update();
    LDrain();
  } else if (FThread->GetTotalUnlocked() > 0) {
    int LDone, LTotal, LPosition, LMax;
    FThread->GetCounters(LDone, LTotal, LPosition, LMax);
    StatusLabel->SetCaption(QString("%1 of %2").arg(LDone + 1).arg(LTotal));
    LBar->Max = LMax;
    LBar->Position = LPosition;
    LBar->update();
    LDrain();
  }
}

// Only sizes are set here; ArrangeControls positions the controls from them.
void TKvBatchConvertForm::ResizeControls() {
  TnoxShellUIForm::ResizeControls();
  TnoxShellUI& UI = *GetShellUI();
  if (SourceEdit) UI.AutoSizeEditHeight(SourceEdit);
  UI.AutoSizeEditHeight(DestEdit);
  // With a source row both Select buttons are given one common size, so their column lines up.
  if (SourceButton)
    UI.AutoSizeTwoButtons(SourceButton, DestButton);
  else
    UI.AutoSizeButton(DestButton);
  // The format box is 15 characters wide at its natural height.
  FormatCombo->resize(UI.CharsToWidth(15), FormatCombo->sizeHint().height());
  UI.SetLineHeight(ProgressBar);
  UI.SetLineHeight(StatusLabel);
  UI.AutoSizeTwoButtons(ConvertButton, CancelButton);
}

// The rows are laid out top down, the two buttons sit at the bottom right, and the log takes the
// height between them.
void TKvBatchConvertForm::ArrangeControls() {
  TnoxShellUIForm::ArrangeControls();
  TnoxShellUI& UI = *GetShellUI();
  const int W = GetLayoutClientWidth(), H = GetLayoutClientHeight();
  // The edits start after the widest label, so all the rows line up.
  int LLabelWidth = std::max({FSourceLabel ? FSourceLabel->width() : 0, FDestLabel->width(), FFormatLabel->width()});
  const int LEditLeft = UI.MarginX + LLabelWidth + UI.LabelSpacingX;
  // The button column is set from DestButton's width, which ResizeControls made equal to
  // SourceButton's when both exist.
  const int LButtonLeft = W - UI.MarginX - DestButton->width();
  int y = UI.MarginY;
  auto LRow = [&](TLabel* L, QWidget* E, QWidget* B) {
    B->move(LButtonLeft, y);
    // Each edit is centred vertically on its button and stretches to the button column.
    E->setGeometry(LEditLeft, y + (B->height() - E->height()) / 2, LButtonLeft - UI.RelatedSpacingX - LEditLeft,
                   E->height());
    L->move(UI.MarginX, E->y() + (E->height() - L->height()) / 2);
    y += B->height() + UI.UnrelatedSpacingY;
  };
  if (SourceEdit) LRow(FSourceLabel, SourceEdit, SourceButton);
  LRow(FDestLabel, DestEdit, DestButton);
  FormatCombo->move(LEditLeft, y);
  FFormatLabel->move(UI.MarginX, y + (FormatCombo->height() - FFormatLabel->height()) / 2);
  // The gap before the status line is doubled to set it apart from the choices.
  y += FormatCombo->height() + 2 * UI.UnrelatedSpacingY;
  StatusLabel->setGeometry(UI.MarginX, y, W - 2 * UI.MarginX, StatusLabel->height());
  y += StatusLabel->height() + UI.LabelSpacingY;
  ProgressBar->setGeometry(UI.MarginX, y, W - 2 * UI.MarginX, ProgressBar->height());
  y += ProgressBar->height() + UI.UnrelatedSpacingY;
  CancelButton->move(W - UI.MarginX - CancelButton->width(), H - UI.MarginY - CancelButton->height());
  ConvertButton->move(CancelButton->x() - UI.ButtonSpacingX - ConvertButton->width(), CancelButton->y());
  // The log keeps at least 10 pixels of height when the window is too short for it.
  LogMemo->setGeometry(UI.MarginX, y, W - 2 * UI.MarginX, std::max(10, CancelButton->y() - UI.UnrelatedSpacingY - y));
}
