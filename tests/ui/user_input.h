#pragma once

#include <string_view>

#include "platform/controls.h"
#include "platform/dialog.h"

// What a user does, sent through the toolkit's own input path so that the controls react as
// they do to a person: the tests that run on every back end drive the dialogs with these.
namespace wendlow::testing {

// Creates the toolkit for a test program that has no main of its own.
void startToolkit();

// Types text, one key after another, into an edit or a combo box's field.
void typeText(const platform::Control& control, std::string_view text);
enum class Key { Up, Down, Backspace };
// One key in an edit or a combo box's field.
void pressKey(const platform::Control& control, Key key);
// A click with the mouse on one row of a combo box's list.
void clickRow(const platform::ComboBox& combo, int row);
// Tab, or Shift+Tab with backwards, pressed wherever the dialog's focus is.
void pressTab(platform::Dialog& dialog, bool backwards = false);
// Ctrl with a letter or digit ('Z' for Ctrl+Z), pressed wherever the dialog's focus is, as a
// menu item's shortcut is pressed.
void pressCtrl(platform::Dialog& dialog, char key);

// Chooses the item with that command in the dialog's menu bar; a grey item does nothing, as it
// does for a person.
void chooseMenuCommand(platform::Dialog& dialog, unsigned command);
// A click on the window's close box; returns once the toolkit has handled it.
void closeBox(platform::Dialog& dialog);
// Lets the toolkit handle what is queued: posted messages, paints.
void processEvents();

// From another thread, as the system reaches a window while its program works. Each answers
// whether the dialog's thread handled the request within timeoutMs.
// A ping, as the window manager sends one to tell a window that answers from a hung one.
bool pingAnswered(platform::Dialog& dialog, int timeoutMs);
// The whole window marked for repainting, answered once it has been painted.
bool repainted(platform::Dialog& dialog, int timeoutMs);
// From another thread: a mouse click on a control, or on the window's close box, posted as the
// system posts them; returns at once.
void postClick(const platform::Control& control);
void postCloseBox(platform::Dialog& dialog);
// From another thread: Esc, or Alt+F4, pressed in the dialog, posted as the system posts them.
enum class CloseKey { Escape, AltF4 };
void postCloseKey(platform::Dialog& dialog, CloseKey key);

} // namespace wendlow::testing
