// The batch conversion window: it starts a TKvBatchThread and polls its
// counters, its log and its question every 500 ms. The question (a result
// would replace a file the batch did not write) is asked once, in a message
// box whose buttons are replace, keep both (the default) and cancel. Once a
// batch has ended (done, or cancelled at that question, which the status
// line then says) the choices and Convert are open again for another.
#pragma once

#include <QPlainTextEdit>
#include <QTimer>
#include <memory>
#include <string>

#include "app/KvBatchThread.h"
#include "app/KvDest.h"
#include "app/KvSource.h"
#include "app/qt/KvControls.h"
#include "shell/qt/noxShellFormEx.h"

class TKvBatchConvertForm : public TnoxShellUIForm {
public:
  TKvBatchConvertForm(TKvSourceFiles* ASourceFiles, TKvDest& ADest);
  ~TKvBatchConvertForm() override;

  void StartConversion();
  void PollThread();
  // Asks whether results replace the files AFiles of the destination folder.
  TKvReplaceChoice AskReplace(const std::vector<std::string>& AFiles);
  TnoxSize GetInitialClientSize() override;
  void ResizeControls() override;
  void ArrangeControls() override;

  TKvEdit* SourceEdit = nullptr;
  TKvButton* SourceButton = nullptr;
  TKvEdit* DestEdit = nullptr;
  TKvButton* DestButton = nullptr;
  TnoxShellComboBox* FormatCombo = nullptr;
  TLabel* StatusLabel = nullptr;
  QWidget* ProgressBar = nullptr;
  QPlainTextEdit* LogMemo = nullptr;
  QPushButton* ConvertButton = nullptr;
  QPushButton* CancelButton = nullptr;
  TKvBatchThread* GetThread() const { return FThread.get(); }

protected:
  void keyPressEvent(QKeyEvent* AEvent) override;

private:
  // The source, destination and format rows and Convert.
  void SetInputsEnabled(bool AEnabled);

  TKvSourceFiles* FSourceFiles;
  TKvDest& FDest;
  TLabel* FSourceLabel = nullptr;
  TLabel* FDestLabel = nullptr;
  TLabel* FFormatLabel = nullptr;
  // Declared before the thread, which waits on it, so that it outlives it.
  TKvBatchQuestion FQuestion;
  bool FAsking = false;
  std::unique_ptr<TKvBatchThread> FThread;
  QTimer* FTimer = nullptr;
  int FProgressMax = 0;
  int FProgressPosition = 0;
};
