/*
 * Describes the user interface as constant data: three dialogs with their controls, one menu, one
 * string and one icon. The entries refer to each other by the numbers in resource_ids.h, as when
 * the main dialog names its menu. Four arrays feed one table, which wendlowResources() hands out
 * by reference, so changing the interface means editing rows here and keeping their numbers in
 * step.
 */
#include "resources.h"

#include <array>

#include "resource_ids.h"

namespace wendlow::res {

namespace {

using platform::ControlKind;
using platform::kStaticId;
namespace style = platform;

// Shared by the three size and offset fields, which only show values. The path field leaves out
// kReadOnly, so a path can be typed there.
constexpr unsigned kReadOnlyField = style::kReadOnly | style::kBorder | style::kAutoHScroll;

// Rows are positional, and the array's size is written out: a fourth dialog needs the 3 raised, or
// the code won't compile. Labels share kStaticId, while the status text has its own number so that
// it can be told apart. LOAD, IMPORT and EXPORT start disabled, and EXPORT hidden too. MF.KRV is
// at index 3 of the set list, the index at which kArchiveSets holds MF, so keep that order. The
// history list pairs six headings with six widths by position; they add up to 400, within the
// list's 406.
const std::array<platform::DialogTemplate, 3> kDialogs{{
    {kIddAboutBox,
     "About Wendlow",
     0,
     0,
     170,
     62,
     "MS Shell Dlg",
     8,
     0,
     style::kCaption | style::kSysMenu | style::kModalFrame,
     {
         {kStaticId, ControlKind::Icon, "", 14, 14, 21, 20, 0, {}, kIdrMainFrame},
         {kStaticId, ControlKind::Static, "Wendlow, Version 1.0", 42, 14, 114, 8},
         {kStaticId, ControlKind::Static, "Made by the Wendlow developers", 42, 26, 114, 8},
         {platform::kIdOk, ControlKind::DefPushButton, "OK", 113, 41, 50, 14},
     }},
    {kIddWendlowDialog,
     "Harrowmere",
     0,
     0,
     496,
     203,
     "MS Shell Dlg",
     8,
     kIdrMenu,
     style::kCaption | style::kSysMenu | style::kMinimizeBox | style::kModalFrame |
         style::kVisible | style::kAppWindow | style::kRtlReading,
     {
         {kIdcLoad, ControlKind::PushButton, "LOAD", 86, 19, 54, 23, style::kDisabled},
         {kIdcProgress, ControlKind::ProgressBar, "", 318, 158, 170, 12, style::kBorder},
         {kIdcEntryList, ControlKind::SimpleComboBox, "", 149, 5, 160, 178, style::kVScroll},
         {kIdcSetList,
          ControlKind::SimpleComboBox,
          "",
          6,
          5,
          72,
          178,
          style::kVScroll,
          {"FF.KRV", "TEX.KRV", "IF.KRV", "MF.KRV", "TF.KRV", "WF.KRV", "SF.KRV"}},
         {kIdcImport, ControlKind::PushButton, "IMPORT THE FILE", 317, 132, 169, 17,
          style::kDisabled},
         {kIdcOriginalSize, ControlKind::Edit, "", 386, 15, 70, 14, kReadOnlyField},
         {kIdcMaxFileSize, ControlKind::Edit, "", 386, 61, 70, 14, kReadOnlyField},
         {kStaticId, ControlKind::Static, "BYTES", 462, 17, 21, 8},
         {kStaticId, ControlKind::Static, "BYTES", 462, 63, 21, 8},
         {kStaticId, ControlKind::Static, "ORIGINAL SIZE    :", 318, 16, 61, 8},
         {kStaticId, ControlKind::Static, "MAX FILE SIZE     :", 319, 63, 68, 8},
         {kIdcFileOffset, ControlKind::Edit, "", 386, 38, 70, 14, kReadOnlyField},
         {kStaticId, ControlKind::Static, "FILE OFFSET        :", 318, 41, 61, 8},
         {kStaticId, ControlKind::Static, "BYTES", 461, 40, 21, 8},
         {kIdcExport, ControlKind::PushButton, "EXPORT THE FILE", 80, 48, 67, 17,
          style::kHidden | style::kDisabled},
         {kIdcStatus, ControlKind::Static, "The Tool is Now Ready To Be Used.", 352, 111, 137, 20},
         {kStaticId, ControlKind::Static, "Status  :  ", 320, 111, 32, 8},
         {kStaticId, ControlKind::Static,
          "NOTE : The Tool's GUI may freeze when dealing with TEX and FF files . Be patient "
          "during the process as the status will let you know when it's ready.",
          6, 188, 480, 8},
         {kIdcPath, ControlKind::Edit, "", 338, 88, 149, 12, style::kBorder | style::kAutoHScroll},
         {kIdcBrowse, ControlKind::PushButton, "F->", 316, 87, 19, 15},
         {kStaticId, ControlKind::Static, "Made by", 91, 82, 50, 8},
         {kStaticId, ControlKind::Static, "the Wendlow", 97, 94, 48, 8},
         {kStaticId, ControlKind::Static, "developers", 103, 105, 42, 8},
     }},
    {kIddHistory,
     "History",
     0,
     0,
     420,
     180,
     "MS Shell Dlg",
     8,
     0,
     style::kCaption | style::kSysMenu | style::kModalFrame,
     {
         {kIdcHistoryList,
          ControlKind::ListView,
          "",
          7,
          7,
          406,
          146,
          style::kBorder,
          {"No.", "Time", "Kind", "Source", "Entries", "State"},
          0,
          {20, 90, 54, 128, 36, 72}},
         {kIdcTakeBack, ControlKind::DefPushButton, "Take Back", 309, 159, 50, 14},
         {platform::kIdCancel, ControlKind::PushButton, "Close", 363, 159, 50, 14},
     }},
}};

// The main dialog finds this menu through kIdrMenu; the other two dialogs have 0 there and so no
// menu. A row with empty text and number 0 stands between groups of commands. Ctrl+Z after the tab
// is label text only: nothing in this table binds the key.
const std::array<platform::MenuTemplate, 1> kMenus{{
    {kIdrMenu,
     {
         {"File",
          {{"Export Set...", kIdmExportSet},
           {"Import Folder...", kIdmImportFolder},
           {"", 0},
           {"EXIT", kIdmExit}}},
         {"Edit",
          {{"Undo Import\tCtrl+Z", kIdmUndoImport},
           {"Restore Original Entry", kIdmRestoreEntry},
           {"Restore All Originals...", kIdmRestoreAll},
           {"", 0},
           {"History...", kIdmHistory}}},
         {"Dedicated", {{"To . . . . . ", kIdmDedicated}}},
         {"Made by", {{"The Wendlow developers", kIdmMaker}}},
     }},
}};

// The ampersand makes the A the item's keyboard mnemonic and is not shown as a character.
const std::array<platform::StringResource, 1> kStrings{{
    {kIdsAboutBox, "&About Wendlow..."},
}};

// The About box's icon control names the same number, so the two must change together.
const std::array<platform::IconResource, 1> kIcons{{
    {kIdrMainFrame, ":/wendlow/wendlow.svg"},
}};

// Must stay below the four arrays, since globals in one source file are initialized in the order
// they are defined.
const platform::ResourceTable kTable{kDialogs, kMenus, kStrings, kIcons};

} // namespace

// Each call returns the same object, which lives until the program ends and is not the caller's to
// free.
const platform::ResourceTable& wendlowResources() {
    return kTable;
}

} // namespace wendlow::res
