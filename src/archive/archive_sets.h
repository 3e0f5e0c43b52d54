#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendlow {

// One of the game's seven archive sets: an archive, its working copy and its two index tables.
// Paths are relative to the game's folder and use '\' as the game does.
struct ArchiveSet {
    int position;
    std::string_view code;
    std::string_view listText;
    std::string_view archivePath;
    std::string_view workingCopyPath;
    std::string_view sizeTablePath;
    std::string_view nameTablePath;
    // Exclusive upper limit of the name table scan's cursor.
    int32_t nameTableEnd;
    // Exclusive upper limit of the size-field cursor when offsets are rewritten; the trailing
    // offset word sits at sizeTableEnd - 4.
    int32_t sizeTableEnd;
};

inline constexpr int kSetCount = 7;

inline constexpr std::array<ArchiveSet, kSetCount> kArchiveSets{{
    {0, "FF", "FF.KRV", "KRV\\FF.KRV", "KRV\\FF_BAK.KRV", "KRVT\\FF_F.BIN", "KRVT\\FF_D.BIN", 96749,
     49624},
    {1, "TEX", "TEX.KRV", "KRV\\TEX.KRV", "KRV\\TEX_BAK.KRV", "KRVT\\TEX_F.BIN", "KRVT\\TEX_D.BIN",
     815591, 434740},
    {2, "IF", "IF.KRV", "KRV\\IF.KRV", "KRV\\IF_BAK.KRV", "KRVT\\IF_F.BIN", "KRVT\\IF_D.BIN", 3878,
     1912},
    {3, "MF", "MF.KRV", "KRV\\MF.KRV", "KRV\\MF_BAK.KRV", "KRVT\\MF_F.BIN", "KRVT\\MF_D.BIN", 394,
     196},
    {4, "TF", "TF.KRV", "KRV\\TF.KRV", "KRV\\TF_BAK.KRV", "KRVT\\TF_F.BIN", "KRVT\\TF_D.BIN", 2683,
     1324},
    {5, "WF", "WF.KRV", "KRV\\WF.KRV", "KRV\\WF_BAK.KRV", "KRVT\\WF_F.BIN", "KRVT\\WF_D.BIN", 1929,
     1288},
    {6, "SF", "SF.KRV", "KRV\\SF.KRV", "KRV\\SF_BAK.KRV", "KRVT\\SF_F.BIN", "KRVT\\SF_D.BIN", 5864,
     3844},
}};

// Every byte written into a size table passes through this 256-byte table.
inline constexpr std::string_view kByteTablePath = "KRVP DATA\\HEXINFO.bin";

// The FF name table, spelled as the game's own start-up check spells it.
inline constexpr std::string_view kStartupProbePath = "KRVT\\FF_D.bin";

// Working copies are removed at close in this order: FF, TF, SF, MF, WF, IF, TEX.
inline constexpr std::array<int, kSetCount> kCleanupOrder{0, 4, 6, 3, 5, 2, 1};

// An import writes its journal beside the set's working copy, under the working copy's name
// with this added: no game file ends so, and it sorts next to the file it depends on.
inline constexpr std::string_view kJournalSuffix = ".wendlow-journal";

// The game path of a set's import journal ("KRV\\TEX_BAK.KRV.wendlow-journal").
std::string journalGamePath(const ArchiveSet& set);

// An import that writes the new archive beside the old one writes it under the working copy's
// name with this added, then gives it the archive's name ("KRV\\TEX_BAK.KRV.wendlow-new").
inline constexpr std::string_view kNewArchiveSuffix = ".wendlow-new";
std::string newArchiveGamePath(const ArchiveSet& set);

// The row at a set list position, or nullptr outside 0 to 6.
const ArchiveSet* findSet(int position);

// A set named by its code or list text, without regard to case ("tex", "TEX.KRV").
std::optional<int> findSetByName(std::string_view name);

} // namespace wendlow
