#include "shell/qt/noxShellMenus.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <vector>

namespace {

// The letter of an item's caption ("Save as &PNG..." gives P), upper case;
// none for a caption without one.
QChar MnemonicLetter(const QAction& AItem) {
  const QKeySequence LKey = QKeySequence::mnemonic(AItem.text());
  if (LKey.isEmpty()) return QChar();
  return QChar(static_cast<char16_t>(LKey[0].key() & 0xFFFF)).toUpper();
}

}  // namespace

bool ChooseMenuItemByLetter(QMenu& AMenu, const QKeyEvent& AKey) {
  const Qt::KeyboardModifiers LModifiers = AKey.modifiers() & ~Qt::KeypadModifier;
  if (LModifiers != Qt::NoModifier && LModifiers != Qt::ShiftModifier && LModifiers != Qt::AltModifier)
    return false;
  const QString LText = AKey.text();
  if (LText.size() != 1 || !LText.at(0).isPrint() || LText.at(0).isSpace()) return false;
  const QChar LLetter = LText.at(0).toUpper();
  const QList<QAction*> LItems = AMenu.actions();
  bool LHasLetter = false;
  // The items of the letter that can be chosen, in the menu's order, and the
  // first of them after the highlighted item.
  std::vector<QAction*> LChoosable;
  QAction* LNext = nullptr;
  bool LPastActive = false;
  for (QAction* LItem : LItems) {
    if (LItem == AMenu.activeAction()) LPastActive = true;
    if (LItem->isSeparator() || !LItem->isVisible() || MnemonicLetter(*LItem) != LLetter) continue;
    LHasLetter = true;
    if (!LItem->isEnabled()) continue;
    LChoosable.push_back(LItem);
    if (!LNext && LPastActive && LItem != AMenu.activeAction()) LNext = LItem;
  }
  if (LChoosable.empty()) return LHasLetter;
  if (LChoosable.size() > 1) {
    AMenu.setActiveAction(LNext ? LNext : LChoosable.front());
    return true;
  }
  // The one item is chosen as Enter chooses the highlighted item, which
  // closes the menus it was chosen from (or opens the item's own menu).
  AMenu.setActiveAction(LChoosable.front());
  QKeyEvent LEnter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&AMenu, &LEnter);
  return true;
}
