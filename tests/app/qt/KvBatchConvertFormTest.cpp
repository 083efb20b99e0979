// The batch window's question before a result replaces a file the batch did
// not write: asked once through the modal presenter, keep both by default.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "KvTestFolders.h"
#include "app/KvTestServices.h"
#include "app/qt/BatchConvertFormUnit.h"
#include "app/qt/KvAppQtTestSupport.h"
#include "shell/qt/noxShellDialogs.h"

namespace fs = std::filesystem;

namespace {

class BatchConvertFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureApplication();
    EnsureAppStarted();
    FOld = SetModalPresenter(&Presenter);
    Dest.SetEngine(DestEngineClass<TTestFramesEngine>());
  }
  void TearDown() override { SetModalPresenter(FOld); }

  // Converts the pictures of AFolder into AFolder as native files, the
  // window's timer played by hand; the box's button whose caption is
  // AButton answers the question. Returns the log.
  std::vector<std::string> Convert(const fs::path& AFolder, const std::string& AButton) {
    TKvSourceFiles LFiles;
    LFiles.OpenFolder(AFolder.string());
    SetBatchPathSetting(AFolder.string());
    auto LForm = noxCreateForm<TKvBatchConvertForm>(&LFiles, Dest);
    return Run(*LForm, AButton);
  }

  // Runs a batch in the open window AForm, as Convert does.
  std::vector<std::string> Run(TKvBatchConvertForm& AForm, const std::string& AButton) {
    Presenter.OnShow = [&](TnoxShellBaseUIForm& ABox) {
      auto& LBox = dynamic_cast<TnoxShellMessageBoxForm&>(ABox);
      Captions.clear();
      int32_t LResult = 0;
      for (int i = 0; i < LBox.ButtonCount(); ++i) {
        TnoxShellDialogButton* LButton = LBox.GetButton(i);
        Captions.push_back(LButton->text().toStdString() + (LButton->isDefault() ? " (default)" : ""));
        if (LButton->text().toStdString() == AButton) LResult = LButton->ModalResult;
      }
      Content = LBox.GetParagraphs().empty() ? std::string() : LBox.GetParagraphs().front().toStdString();
      return LResult;
    };
    AForm.StartConversion();
    // The batch runs on a thread of its own; the bound only ends a hang.
    for (int i = 0; i < 2000 && !AForm.GetThread()->Finished(); ++i) {
      AForm.PollThread();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    AForm.PollThread();
    std::vector<std::string> LLog;
    for (const QString& L : AForm.LogMemo->toPlainText().split('\n', Qt::SkipEmptyParts))
      LLog.push_back(L.toStdString());
    return LLog;
  }

  TTestPresenter Presenter;
  TnoxShellModalPresenter* FOld = nullptr;
  TManualTimerFactory Timers;
  TManualLauncher Workers{Timers};
  TKvDest Dest{Timers, Workers};
  std::vector<std::string> Captions;
  std::string Content;
};

TEST_F(BatchConvertFormTest, AsksOnceBeforeReplacingTheUsersFiles) {
  const struct {
    const char* Button;
    std::vector<std::string> Log;
    bool Replaced;
  } cases[] = {{"&Keep both", {"game.png: OK, saved as game.png.scr, game.png.att"}, false},
               {"&Replace", {"game.png: OK, saved as game.scr, game.att"}, true},
               {"Cancel", {"game.png: Not saved, the batch was cancelled"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Button);
    const fs::path LFolder = MakeTempFolder("batch_question");
    ASSERT_TRUE(MakeTestImage(16, 8).save(QString::fromStdString((LFolder / "game.png").string())));
    std::ofstream(LFolder / "game.scr", std::ios::binary) << "the user's own";
    std::ofstream(LFolder / "other.scr", std::ios::binary) << "unrelated";
    Presenter.Count = 0;
    EXPECT_EQ(Convert(LFolder, c.Button), c.Log);
    EXPECT_EQ(Presenter.Count, 1);
    EXPECT_EQ(Captions, (std::vector<std::string>{"&Replace", "&Keep both (default)", "Cancel"}));
    EXPECT_NE(Content.find("game.scr"), std::string::npos) << Content;
    EXPECT_EQ(FileText(LFolder / "game.scr") == "the user's own", !c.Replaced);
    EXPECT_EQ(FileText(LFolder / "other.scr"), "unrelated");
    fs::remove_all(LFolder);
  }
}

// A batch into an empty folder asks nothing.
TEST_F(BatchConvertFormTest, AsksNothingInAnEmptyFolder) {
  const fs::path LFolder = MakeTempFolder("batch_empty_dest");
  ASSERT_TRUE(MakeTestImage(16, 8).save(QString::fromStdString((LFolder / "game.png").string())));
  EXPECT_EQ(Convert(LFolder, "&Replace"), std::vector<std::string>{"game.png: OK, saved as game.scr, game.att"});
  EXPECT_EQ(Presenter.Count, 0);
  fs::remove_all(LFolder);
}

// A batch cancelled at the question says so, shows no progress and leaves
// the window ready for another: the same window converts again, and after
// that batch too Convert is open.
TEST_F(BatchConvertFormTest, ACancelledBatchCanBeStartedAgain) {
  const fs::path LFolder = MakeTempFolder("batch_again");
  ASSERT_TRUE(MakeTestImage(16, 8).save(QString::fromStdString((LFolder / "game.png").string())));
  std::ofstream(LFolder / "game.scr", std::ios::binary) << "the user's own";
  TKvSourceFiles LFiles;
  LFiles.OpenFolder(LFolder.string());
  SetBatchPathSetting(LFolder.string());
  auto LForm = noxCreateForm<TKvBatchConvertForm>(&LFiles, Dest);
  EXPECT_EQ(Run(*LForm, "Cancel"), std::vector<std::string>{"game.png: Not saved, the batch was cancelled"});
  EXPECT_EQ(LForm->StatusLabel->GetCaption(), "Cancelled");
  EXPECT_TRUE(LForm->ConvertButton->isEnabled());
  EXPECT_TRUE(LForm->DestEdit->isEnabled());
  EXPECT_EQ(LForm->CancelButton->text(), "Close");
  int LDone = -1, LTotal = 0, LPosition = -1, LMax = 0;
  LForm->GetThread()->GetCounters(LDone, LTotal, LPosition, LMax);
  EXPECT_EQ(LDone, 0);
  EXPECT_EQ(LPosition, 0);

  EXPECT_EQ(Run(*LForm, "&Keep both"), std::vector<std::string>{"game.png: OK, saved as game.png.scr, game.png.att"});
  EXPECT_EQ(LForm->StatusLabel->GetCaption(), "");
  EXPECT_TRUE(LForm->ConvertButton->isEnabled());
  EXPECT_EQ(FileText(LFolder / "game.scr"), "the user's own");
  fs::remove_all(LFolder);
}

// Return starts Convert, the default button, from whatever control has the
// focus, the keypad's Enter too; a focused button takes it for itself.
// While a batch runs, Return neither starts another nor ends this one.
TEST_F(BatchConvertFormTest, ReturnConverts) {
  const fs::path LFolder = MakeTempFolder("batch_return");
  ASSERT_TRUE(MakeTestImage(16, 8).save(QString::fromStdString((LFolder / "game.png").string())));
  TKvSourceFiles LFiles;
  LFiles.OpenFolder(LFolder.string());
  const struct {
    const char* Focus;
    std::function<QWidget*(TKvBatchConvertForm&)> Control;
    int Key;
    bool Converts;
  } cases[] = {
      {"dest edit", [](TKvBatchConvertForm& F) { return F.DestEdit; }, Qt::Key_Return, true},
      {"format list", [](TKvBatchConvertForm& F) { return F.FormatCombo; }, Qt::Key_Enter, true},
      {"log", [](TKvBatchConvertForm& F) { return F.LogMemo; }, Qt::Key_Return, true},
      {"Convert", [](TKvBatchConvertForm& F) { return F.ConvertButton; }, Qt::Key_Return, true},
      {"Select...", [](TKvBatchConvertForm& F) { return F.DestButton; }, Qt::Key_Return, false},
      {"Cancel", [](TKvBatchConvertForm& F) { return F.CancelButton; }, Qt::Key_Return, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Focus);
    const fs::path LDest = LFolder / c.Focus;
    SetBatchPathSetting(LDest.string());
    int LSelects = 0;
    const auto LOldSelect = FileDialogs().SelectFolder;
    FileDialogs().SelectFolder = [&](QWidget*, const std::string&, bool) {
      ++LSelects;
      return std::string();
    };
    auto LForm = noxCreateForm<TKvBatchConvertForm>(&LFiles, Dest);
    LForm->show();
    QWidget* LControl = c.Control(*LForm);
    LControl->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(LForm->focusWidget(), LControl);
    const auto LPress = [&] {
      QKeyEvent LEvent(QEvent::KeyPress, c.Key, c.Key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      QApplication::sendEvent(LControl, &LEvent);
    };
    LPress();
    FileDialogs().SelectFolder = LOldSelect;
    ASSERT_EQ(LForm->GetThread() != nullptr, c.Converts);
    if (!c.Converts) {
      // The button focused answered: Select... asked for a folder, Cancel closed.
      EXPECT_EQ(LSelects, LControl == LForm->DestButton ? 1 : 0);
      EXPECT_EQ(LForm->isVisible(), LControl != LForm->CancelButton);
      continue;
    }
    // Return again, wherever the keyboard went: the batch goes on alone.
    const TKvBatchThread* LThread = LForm->GetThread();
    LControl = LForm->focusWidget();
    ASSERT_NE(LControl, nullptr);
    LPress();
    EXPECT_EQ(LForm->GetThread(), LThread);
    EXPECT_TRUE(LForm->isVisible());
    for (int i = 0; i < 2000 && !LForm->GetThread()->Finished(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    LForm->PollThread();
    EXPECT_EQ(LForm->LogMemo->toPlainText().toStdString(), "game.png: OK, saved as game.scr, game.att");
    EXPECT_TRUE(fs::exists(LDest / "game.scr"));
  }
  fs::remove_all(LFolder);
}

// Convert with a source or destination that is not a folder's full path
// starts nothing: the reason is in the log, nothing is remembered, the
// choices stay open with the keyboard on the text to mend. Typed in full, the
// same window converts.
TEST_F(BatchConvertFormTest, FoldersNotGivenByTheirFullPathAreRefusedInTheWindow) {
  const fs::path LFolder = MakeTempFolder("batch_refused");
  ASSERT_TRUE(MakeTestImage(16, 8).save(QString::fromStdString((LFolder / "game.png").string())));
  TKvSourceFiles LListed, LNone;
  LListed.OpenFolder(LFolder.string());
  const std::string LFix = ": choose one with Select... or type its full path.";
  const struct {
    TKvSourceFiles* Files;
    const char* Source;
    const char* Dest;
    std::string Log;
    bool SourceFocused;
  } cases[] = {
      {&LListed, nullptr, "", "No destination folder is chosen" + LFix, false},
      {&LListed, nullptr, "out", "The destination \"out\" is not a folder's full path" + LFix, false},
      {&LNone, "", "/nowhere", "No source folder is chosen" + LFix, true},
      {&LNone, "pictures", "", "The source \"pictures\" is not a folder's full path" + LFix, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Log);
    SetPathSetting("/remembered/path");
    SetBatchPathSetting("/remembered/batch");
    auto LForm = noxCreateForm<TKvBatchConvertForm>(c.Files, Dest);
    ASSERT_EQ(LForm->SourceEdit != nullptr, c.Source != nullptr);
    if (c.Source) LForm->SourceEdit->setText(c.Source);
    LForm->DestEdit->setText(c.Dest);
    LForm->StartConversion();
    EXPECT_EQ(LForm->GetThread(), nullptr);
    EXPECT_EQ(LForm->LogMemo->toPlainText().toStdString(), c.Log);
    EXPECT_EQ(GetPathSetting(), "/remembered/path");
    EXPECT_EQ(GetBatchPathSetting(), "/remembered/batch");
    EXPECT_TRUE(LForm->ConvertButton->isEnabled());
    EXPECT_TRUE(LForm->DestEdit->isEnabled());
    EXPECT_EQ(LForm->focusWidget(), c.SourceFocused ? static_cast<QWidget*>(LForm->SourceEdit) : LForm->DestEdit);
    if (c.Files == &LListed) {
      LForm->DestEdit->setText(QString::fromStdString(LFolder.string()));
      EXPECT_EQ(Run(*LForm, "&Replace"), std::vector<std::string>{"game.png: OK, saved as game.scr, game.att"});
      fs::remove(LFolder / "game.scr");
      fs::remove(LFolder / "game.att");
    }
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "out"));
  fs::remove_all(LFolder);
}

}  // namespace
