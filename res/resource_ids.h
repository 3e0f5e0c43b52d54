/*
 * Gives fixed compile-time integers to the templates, controls and commands that res/resources.cpp
 * describes, so a table row and the code that handles it meet by number alone. Templates and their
 * kin lie from 100 to 130, controls from 1000 to 1021 and menu commands from 32771 to 32779, with
 * no value used twice.
 */
#pragma once

// The numbers that tie the program's code to its templates, menus, strings and icon.
namespace wendlow::res {

inline constexpr int kIddAboutBox = 100;
inline constexpr int kIdsAboutBox = 101;
inline constexpr int kIddWendlowDialog = 102;
inline constexpr int kIddHistory = 103;
inline constexpr int kIdrMainFrame = 128;
inline constexpr int kIdrMenu = 130;

inline constexpr int kIdcLoad = 1000;
inline constexpr int kIdcEntryList = 1001;
inline constexpr int kIdcProgress = 1002;
inline constexpr int kIdcSetList = 1003;
inline constexpr int kIdcImport = 1004;
inline constexpr int kIdcOriginalSize = 1006;
inline constexpr int kIdcMaxFileSize = 1007;
inline constexpr int kIdcFileOffset = 1009;
inline constexpr int kIdcExport = 1014;
inline constexpr int kIdcStatus = 1015;
inline constexpr int kIdcPath = 1016;
inline constexpr int kIdcBrowse = 1017;
inline constexpr int kIdcHistoryList = 1020;
inline constexpr int kIdcTakeBack = 1021;

// Rows without text in the menu table carry 0, so no command may take that value.
inline constexpr int kIdmExit = 32771;
inline constexpr int kIdmDedicated = 32772;
inline constexpr int kIdmMaker = 32773;
inline constexpr int kIdmExportSet = 32774;
inline constexpr int kIdmImportFolder = 32775;
inline constexpr int kIdmUndoImport = 32776;
inline constexpr int kIdmRestoreEntry = 32777;
inline constexpr int kIdmRestoreAll = 32778;
inline constexpr int kIdmHistory = 32779;

// The system menu item that opens the About box.
inline constexpr unsigned kIdmAboutBox = 0x0010;

} // namespace wendlow::res
