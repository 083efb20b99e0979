#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QMenu>

#include "noxShellQtTestSupport.h"
#include "shell/qt/noxShellMenus.h"

namespace {

using ShellMenusTest = TShellQtTest;

bool TypeInMenu(QMenu& AMenu, int AKey, const QString& AText, Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
  const QKeyEvent LEvent(QEvent::KeyPress, AKey, AModifiers, AText);
  const bool LTaken = ChooseMenuItemByLetter(AMenu, LEvent);
  QApplication::processEvents();
  return LTaken;
}

}  // namespace

// S is shared by two items that can be chosen, a greyed one and a hidden one:
// it moves between the two alone, from wherever the highlight is. A letter
// only a greyed item has is taken and does nothing; one no item has, or a
// letter with Ctrl, is left to the menu; a letter of one item chooses it.
TEST_F(ShellMenusTest, ALetterSkipsItemsThatCannotBeChosen) {
  QMenu LMenu;
  int LChosen = 0;
  const auto LAdd = [&](const char* AText, bool AEnabled = true, bool AVisible = true) {
    QAction* LItem = LMenu.addAction(QString::fromUtf8(AText));
    LItem->setEnabled(AEnabled);
    LItem->setVisible(AVisible);
    QObject::connect(LItem, &QAction::triggered, [&LChosen] { ++LChosen; });
    return LItem;
  };
  QAction* LSave = LAdd("&Save");
  LAdd("&Select", false);
  LMenu.addSeparator();
  LAdd("&Sort", true, false);
  QAction* LSum = LAdd("Su&m");
  QAction* LScr = LAdd("Save as &SCR...");
  LAdd("&Gone", false);
  QAction* LOnce = LAdd("&Once");
  LMenu.popup(QPoint(0, 0));
  QApplication::processEvents();
  ASSERT_TRUE(LMenu.isVisible());

  const struct {
    int Key;
    const char* Text;
    Qt::KeyboardModifiers Modifiers;
    QAction* From;  // highlighted before the key; nullptr: as the key before left it
    QAction* To;
  } LSteps[] = {
      {Qt::Key_S, "s", Qt::NoModifier, nullptr, LSave},  {Qt::Key_S, "s", Qt::NoModifier, nullptr, LScr},
      {Qt::Key_S, "S", Qt::ShiftModifier, nullptr, LSave}, {Qt::Key_S, "s", Qt::AltModifier, LSum, LScr},
      {Qt::Key_S, "s", Qt::NoModifier, LOnce, LSave},
  };
  for (const auto& LStep : LSteps) {
    if (LStep.From) LMenu.setActiveAction(LStep.From);
    EXPECT_TRUE(TypeInMenu(LMenu, LStep.Key, LStep.Text, LStep.Modifiers));
    EXPECT_EQ(LMenu.activeAction(), LStep.To) << LStep.To->text().toStdString();
  }
  EXPECT_TRUE(TypeInMenu(LMenu, Qt::Key_G, "g"));
  EXPECT_EQ(LMenu.activeAction(), LSave);
  EXPECT_FALSE(TypeInMenu(LMenu, Qt::Key_X, "x"));
  EXPECT_FALSE(TypeInMenu(LMenu, Qt::Key_S, "s", Qt::ControlModifier));
  EXPECT_TRUE(LMenu.isVisible());
  EXPECT_EQ(LChosen, 0);

  EXPECT_TRUE(TypeInMenu(LMenu, Qt::Key_O, "o"));
  EXPECT_EQ(LChosen, 1);
  EXPECT_EQ(LMenu.activeAction(), nullptr);
  EXPECT_FALSE(LMenu.isVisible());
}
