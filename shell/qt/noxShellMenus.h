// The keys of an open menu where the toolkit's own handling falls short.
#pragma once

class QKeyEvent;
class QMenu;

// A letter typed in an open menu (alone, with Shift or with Alt), as desktop
// menus take it: an item that alone of those that can be chosen (shown and
// enabled) has the letter as its mnemonic is chosen; where several share it,
// the next of them after the highlighted item is highlighted, round to the
// first. Greyed items are passed over, so that one never keeps the letter
// from an item that can be chosen. True when some item of the menu has the
// letter: the key is then taken, even when none of them can be chosen.
bool ChooseMenuItemByLetter(QMenu& AMenu, const QKeyEvent& AKey);
