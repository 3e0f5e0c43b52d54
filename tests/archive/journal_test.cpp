#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "archive/import_journal.h"
#include "import_fixture.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ImportFixture;
using testing::kMf;
using testing::RecordingProgress;
using Outcome = RecoveryReport::Outcome;

UndoRecord sampleUndo() {
    return {.setPosition = kMf,
            .archiveLength = 72624,
            .archiveFrom = 1234,
            .archiveTo = 72000,
            .tablePosition = 40,
            .tableBytes = testing::patternBytes(160, 9)};
}

// A journal cut short anywhere, or with any byte changed, never reads as more than was whole:
// with or without the archive's bytes, and with none of them because the import writes only
// past the archive's end.
TEST(JournalRecords, ATornOrDamagedRecordReadsAsNeverWritten) {
    struct Row {
        const char* name;
        std::optional<Bytes> archiveBytes;
    };
    const Row rows[] = {
        {"no archive bytes", std::nullopt},
        {"the archive's tail", testing::patternBytes(300, 17)},
        {"an empty tail", Bytes{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UndoRecord undo = sampleUndo();
        undo.archiveBytes = row.archiveBytes;
        const Bytes undoRecord = encodeUndoRecord(undo);
        const File::Stamp stamp{72624, 1700000000123456789};
        Bytes journal = undoRecord;
        const Bytes copyRecord = encodeCopyRecord(undoRecord, stamp);
        journal.insert(journal.end(), copyRecord.begin(), copyRecord.end());

        auto whole = decodeJournal(journal);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->undo.archiveLength, undo.archiveLength);
        EXPECT_EQ(whole->undo.archiveFrom, undo.archiveFrom);
        EXPECT_EQ(whole->undo.archiveTo, undo.archiveTo);
        EXPECT_EQ(whole->undo.tablePosition, undo.tablePosition);
        EXPECT_EQ(whole->undo.tableBytes, undo.tableBytes);
        EXPECT_EQ(whole->undo.archiveBytes, undo.archiveBytes);
        EXPECT_EQ(whole->workingCopy, stamp);

        for (size_t length = 0; length < journal.size(); ++length) {
            auto read = decodeJournal(std::span(journal).first(length));
            if (length < undoRecord.size())
                EXPECT_FALSE(read) << length;
            else
                EXPECT_TRUE(read && !read->workingCopy) << length;
        }
        for (size_t at = 0; at < journal.size(); ++at) {
            Bytes damaged = journal;
            damaged[at] ^= 0x10;
            auto read = decodeJournal(damaged);
            if (at < undoRecord.size())
                EXPECT_FALSE(read) << at;
            else
                EXPECT_TRUE(read && !read->workingCopy) << at;
        }
        // A copy record written for another import's undo record is not this one's.
        Bytes other = undoRecord;
        const Bytes foreign = encodeCopyRecord(encodeUndoRecord(UndoRecord{}), stamp);
        other.insert(other.end(), foreign.begin(), foreign.end());
        EXPECT_FALSE(decodeJournal(other)->workingCopy);
    }
}

// The name the working copy was handed over to is read back only from a whole record of this
// import's, and recovery follows it only to a place below the archive's folder through no link.
TEST(JournalRecords, AHandOverIsReadOnlyWholeAndOnlyBelowTheArchivesFolder) {
    const Bytes undoRecord = encodeUndoRecord(sampleUndo());
    const Bytes swap = encodeSwapRecord(undoRecord, FileIdentity{3, 77});
    const fs::path name = fs::path("wendlow-history-MF") / "packs" / "12";
    const Bytes give = encodeHandOverRecord(undoRecord, name);
    Bytes journal = undoRecord;
    journal.insert(journal.end(), swap.begin(), swap.end());
    journal.insert(journal.end(), give.begin(), give.end());
    const auto whole = decodeJournal(journal);
    ASSERT_TRUE(whole && whole->swappedArchive && whole->handedOver);
    EXPECT_EQ(*whole->handedOver, name);
    for (size_t length = undoRecord.size() + swap.size(); length < journal.size(); ++length)
        EXPECT_FALSE(decodeJournal(std::span(journal).first(length))->handedOver) << length;
    for (size_t at = undoRecord.size() + swap.size(); at < journal.size(); ++at) {
        Bytes damaged = journal;
        damaged[at] ^= 0x10;
        EXPECT_FALSE(decodeJournal(damaged)->handedOver) << at;
    }
    // Without a copy or swap record before it (the journal held the archive's bytes itself).
    Bytes alone = undoRecord;
    alone.resize(undoRecord.size() + swap.size());
    alone.insert(alone.end(), give.begin(), give.end());
    EXPECT_EQ(decodeJournal(alone)->handedOver, name);

    testing::TempDir dir;
    const fs::path folder = dir.path() / "KRV";
    fs::create_directories(folder / "history" / "packs");
    fs::create_directories(dir.path() / "elsewhere" / "packs");
    EXPECT_EQ(handOverPath(folder, "history/packs/3"), folder / "history" / "packs" / "3");
    for (const char* refused : {"", "../x", "history/../../x", "./history/packs/3", "/tmp/x"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(handOverPath(folder, refused));
    }
    // Where this system lets a test make a folder link.
    std::error_code noLinks;
    fs::create_directory_symlink(dir.path() / "elsewhere", folder / "linked", noLinks);
    if (!noLinks) {
        EXPECT_FALSE(handOverPath(folder, "linked/packs/3"));
    }
}

// An undo record that names stretches of the archive's bytes held in other files is read back
// only whole, and those bytes come back only from a file below the archive's folder, through no
// link, that still holds them.
TEST(JournalRecords, BytesHeldElsewhereComeBackOnlyFromAFileThatStillHoldsThem) {
    testing::TempDir dir;
    const fs::path folder = dir.path() / "KRV";
    const fs::path pack = folder / "history" / "packs" / "4";
    fs::create_directories(pack.parent_path());
    UndoRecord undo = sampleUndo();
    undo.archiveTo = undo.archiveFrom + 300;
    undo.archiveBytes = testing::patternBytes(300, 17);
    const Bytes& bytes = *undo.archiveBytes;
    const Bytes selfContained = encodeUndoRecord(undo);
    // Two stretches, at other offsets in the pack, with the journal's own bytes around them.
    Bytes packBytes(50 + 100 + 60, 0xAB);
    std::copy(bytes.begin() + 10, bytes.begin() + 110, packBytes.begin() + 50);
    std::copy(bytes.begin() + 200, bytes.begin() + 260, packBytes.begin() + 150);
    const int64_t from = undo.archiveFrom;
    undo.heldElsewhere = {
        {.archiveOffset = from + 10, .count = 100, .file = "history/packs/4", .fileOffset = 50},
        {.archiveOffset = from + 200, .count = 60, .file = "history/packs/4", .fileOffset = 150}};
    const Bytes record = encodeUndoRecord(undo);
    // The 160 bytes held elsewhere are left out; naming them takes far fewer.
    EXPECT_LT(record.size(), selfContained.size() - 50);
    for (size_t length = 0; length < record.size(); ++length)
        EXPECT_FALSE(decodeJournal(std::span(record).first(length))) << length;
    for (size_t at = 0; at < record.size(); ++at) {
        Bytes damaged = record;
        damaged[at] ^= 0x10;
        EXPECT_FALSE(decodeJournal(damaged)) << at;
    }

    struct Row {
        const char* name;
        std::function<void()> spoil;
        bool holds;
        bool link = false;
    };
    const Row rows[] = {
        {"the pack as it was", [] {}, true},
        {"a byte of it changed",
         [&] {
             testing::writeBytes(pack, [&] {
                 Bytes changed = packBytes;
                 changed[160] ^= 1;
                 return changed;
             }());
         },
         false},
        {"cut short", [&] { fs::resize_file(pack, 180); }, false},
        {"removed", [&] { fs::remove(pack); }, false},
        {"a link to a file that holds the bytes",
         [&] {
             testing::writeBytes(dir.path() / "copy", packBytes);
             fs::remove(pack);
             std::error_code noLinks;
             fs::create_symlink(dir.path() / "copy", pack, noLinks);
         },
         false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(pack);
        testing::writeBytes(pack, packBytes);
        row.spoil();
        // Where this system lets no test make a link, there is nothing to look at.
        if (row.link && !fs::is_symlink(pack))
            continue;
        std::optional<JournalContents> read = decodeJournal(record);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->undo.heldElsewhere.size(), 2u);
        const std::optional<fs::path> lost = fillHeldStretches(folder, read->undo);
        if (row.holds) {
            EXPECT_FALSE(lost) << *lost;
            EXPECT_EQ(read->undo.archiveBytes, undo.archiveBytes);
        } else {
            EXPECT_EQ(lost, pack);
        }
    }
    // A name that leads out of the archive's folder is never followed.
    testing::writeBytes(pack, packBytes);
    testing::writeBytes(dir.path() / "4", packBytes);
    for (HeldStretch& stretch : undo.heldElsewhere)
        stretch.file = "../4";
    std::optional<JournalContents> outside = decodeJournal(encodeUndoRecord(undo));
    ASSERT_TRUE(outside);
    EXPECT_TRUE(fillHeldStretches(folder, outside->undo));
}

// Reads the journal back as soon as its undo record is written, before the import goes on.
class JournalPeek : public FileFaultInjector {
public:
    explicit JournalPeek(fs::path path) : m_path(std::move(path)) {}
    int before(FileOp op, const fs::path& path) override {
        if (m_written && !journal) {
            const Bytes bytes = testing::readBytes(m_path);
            size = bytes.size();
            journal = decodeJournal(bytes);
        }
        m_written = m_written || (op == FileOp::Write && path == m_path);
        return 0;
    }
    std::optional<JournalContents> journal;
    size_t size = 0;

private:
    fs::path m_path;
    bool m_written = false;
};

// The journal names what a layer above holds of the archive as it was (the set's history),
// instead of holding those bytes too, but only where that file holds them, below the archive's
// folder. Either way the import leaves the same files, and the journal undoes it whole.
TEST(JournalRecords, AnImportNamesOnlyBytesHeldWhereItIsTold) {
    struct Row {
        const char* name;
        int32_t change;
        const char* file;
        bool holdsThem;
        size_t named;
    };
    const Row rows[] = {
        {"same size", 0, "history/packs/1", true, 1},
        {"larger", 300, "history/packs/1", true, 1},
        {"other bytes there", 0, "history/packs/1", false, 0},
        {"outside the archive's folder", 0, "../kept", true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImportFixture fixture;
        const int32_t k = 5;
        const testing::EntryReplacement replacement(fixture, k, row.change, 0x41);
        ArchiveState& state = fixture.load();
        fixture.source(replacement.bytes);
        const int64_t offset = testing::le32At(replacement.table, 12 * k + 12);
        const int64_t size = testing::le32At(replacement.table, 12 * k + 16);
        const fs::path folder = fixture.archivePath().parent_path();
        const fs::path kept = folder / row.file;
        fs::create_directories(kept.parent_path());
        Bytes keptBytes(static_cast<size_t>(8 + size), 0x5C);
        if (row.holdsThem)
            std::copy_n(replacement.archive.begin() + offset, size, keptBytes.begin() + 8);
        testing::writeBytes(kept, keptBytes);
        const BatchOptions::BeforeWrite holds = [&](int64_t, std::span<const uint8_t>,
                                                    OldArchive& old) -> std::optional<std::string> {
            old.heldFiles.push_back(kept);
            old.held.push_back(
                {.archiveOffset = offset, .count = size, .file = 0, .fileOffset = 8});
            return std::nullopt;
        };
        JournalPeek peek(state.journalPath(kMf));
        setFileFaultInjector(&peek);
        SilentProgress silent;
        const ImportResult result =
            importFile(state, fixture.positionOf(k), fixture.importPath(), silent, {}, holds);
        setFileFaultInjector(nullptr);
        ASSERT_EQ(result.outcome, ImportOutcome::Imported) << result.message;
        const testing::Expected after = replacement.after();
        EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), after.sizeTable);
        EXPECT_EQ(testing::readBytes(fixture.archivePath()), after.archive);

        ASSERT_TRUE(peek.journal && peek.journal->undo.archiveBytes);
        UndoRecord& undo = peek.journal->undo;
        EXPECT_EQ(undo.heldElsewhere.size(), row.named);
        // The same size changes no record of the size table: there is nothing of it to keep.
        EXPECT_EQ(undo.tableBytes.empty(), row.change == 0);
        EXPECT_FALSE(fillHeldStretches(folder, undo));
        const auto from = replacement.archive.begin() + undo.archiveFrom;
        EXPECT_EQ(*undo.archiveBytes, Bytes(from, from + std::ssize(*undo.archiveBytes)));
        const bool named = !undo.heldElsewhere.empty();
        undo.heldElsewhere.clear();
        if (named) {
            EXPECT_LT(peek.size + static_cast<size_t>(size) / 2, encodeUndoRecord(undo).size());
        }
    }
}

// A journal left by an earlier version, whose undo record has no end of the overwritten bytes
// (they ran to the archive's end), is still read whole after an upgrade, and not discarded as
// torn: it may be the only way back to the archive as it was.
TEST(JournalRecords, AnEarlierVersionsRecordIsStillRead) {
    auto crc32 = [](std::span<const uint8_t> bytes) {
        uint32_t c = 0xFFFFFFFFu;
        for (uint8_t b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return c ^ 0xFFFFFFFFu;
    };
    UndoRecord undo = sampleUndo();
    undo.archiveBytes = testing::patternBytes(300, 17);
    const Bytes current = encodeUndoRecord(undo);
    // The earlier layout: magic "WNDLUND2", and the 8 bytes after archiveFrom left out.
    Bytes earlier = current;
    earlier.erase(earlier.begin() + 32, earlier.begin() + 40);
    earlier.resize(earlier.size() - 4);
    earlier[7] = '2';
    testing::putLe32(earlier, 8, static_cast<int32_t>(earlier.size() + 4));
    const uint32_t crc = crc32(earlier);
    for (int i = 0; i < 4; ++i)
        earlier.push_back(static_cast<uint8_t>(crc >> (8 * i)));

    auto read = decodeJournal(earlier);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->undo.archiveLength, undo.archiveLength);
    EXPECT_EQ(read->undo.archiveFrom, undo.archiveFrom);
    EXPECT_EQ(read->undo.archiveTo, undo.archiveLength);
    EXPECT_EQ(read->undo.tablePosition, undo.tablePosition);
    EXPECT_EQ(read->undo.tableBytes, undo.tableBytes);
    EXPECT_EQ(read->undo.archiveBytes, undo.archiveBytes);
    earlier[20] ^= 1;
    EXPECT_FALSE(decodeJournal(earlier));
}

// How far the import got and how its journal undoes the archive.
enum class HotStage {
    // The size table rewritten; the archive not touched yet.
    TableOnly,
    // The archive's later bytes moved too, with the flushed working copy as their undo.
    MovedFromCopy,
    // The archive's later bytes moved too, with the journal holding the bytes they overwrote. The
    // journal also has a copy record, but the working copy was emptied: it must not be needed.
    MovedFromJournal,
    // The same, with a stretch of those bytes held in the set's history instead of the journal.
    MovedFromJournalAndPack,
};

// The MF set with a journal as an import leaves it at stage.
struct HotJournal {
    HotJournal(ImportFixture& fixture, HotStage stage) {
        table = testing::readBytes(fixture.sizeTablePath());
        archive = testing::readBytes(fixture.archivePath());
        ArchiveState& state = fixture.load();
        UndoRecord undo{.setPosition = kMf,
                        .archiveLength = static_cast<int64_t>(archive.size()),
                        .archiveFrom = testing::le32At(table, 12 + 12 * 3),
                        .archiveTo = static_cast<int64_t>(archive.size()),
                        .tablePosition = 16 + 12 * 3,
                        .tableBytes = Bytes(table.begin() + 16 + 12 * 3, table.end())};
        const bool fromJournal =
            stage == HotStage::MovedFromJournal || stage == HotStage::MovedFromJournalAndPack;
        if (fromJournal)
            undo.archiveBytes.emplace(archive.begin() + undo.archiveFrom, archive.end());
        if (stage == HotStage::MovedFromJournalAndPack) {
            const auto held = archive.begin() + undo.archiveFrom + 100;
            Bytes bytes(7 + 400, 0x33);
            std::copy(held, held + 400, bytes.begin() + 7);
            pack = fixture.archivePath().parent_path() / "wendlow-history-MF" / "packs" / "1";
            fs::create_directories(pack.parent_path());
            testing::writeBytes(pack, bytes);
            undo.heldElsewhere = {{.archiveOffset = undo.archiveFrom + 100,
                                   .count = 400,
                                   .file = "wendlow-history-MF/packs/1",
                                   .fileOffset = 7}};
        }
        Bytes journal = encodeUndoRecord(undo);
        if (stage != HotStage::TableOnly) {
            testing::writeBytes(fixture.workingCopyPath(), archive);
            File copy;
            copy.open(fixture.workingCopyPath(), OpenMode::ReadOnly);
            Bytes record = encodeCopyRecord(journal, copy.stamp());
            journal.insert(journal.end(), record.begin(), record.end());
            Bytes moved = archive;
            std::fill(moved.begin() + undo.archiveFrom, moved.end(), 0xEE);
            moved.resize(moved.size() - 99);
            testing::writeBytes(fixture.archivePath(), moved);
            if (fromJournal)
                testing::writeBytes(fixture.workingCopyPath(), {});
        }
        Bytes rewritten = table;
        for (size_t at = 16 + 12 * 3; at + 4 <= table.size(); at += 12)
            testing::putLe32(rewritten, at, testing::le32At(table, at) + 1000);
        testing::writeBytes(fixture.sizeTablePath(), rewritten);
        testing::writeBytes(state.journalPath(kMf), journal);
    }
    Bytes table;
    Bytes archive;
    // Where the stretch held elsewhere lies, if any.
    fs::path pack;
};

TEST(Recovery, RestoresFromAWholeJournalAndDiscardsATornOne) {
    struct Row {
        const char* name;
        HotStage stage;
        bool torn;
        Outcome outcome;
        const char* says;
    };
    const Row rows[] = {
        {"size table only", HotStage::TableOnly, false, Outcome::Restored,
         "had not yet changed the archive"},
        {"archive and size table", HotStage::MovedFromCopy, false, Outcome::Restored,
         "from the working copy"},
        {"archive and size table from the journal", HotStage::MovedFromJournal, false,
         Outcome::Restored, "were restored as they were before it, from the journal."},
        {"from the journal and the history's pack", HotStage::MovedFromJournalAndPack, false,
         Outcome::Restored, "were restored as they were before it, from the journal."},
        {"torn", HotStage::TableOnly, true, Outcome::Discarded, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImportFixture fixture;
        HotJournal hot(fixture, row.stage);
        const fs::path journal = fixture.state().journalPath(kMf);
        EXPECT_EQ(journal, fixture.folder() / "KRV" / "MF_BAK.KRV.wendlow-journal");
        if (row.torn) {
            fs::resize_file(journal, fs::file_size(journal) - 1);
            // Before a whole journal is on the disk, the import has written nothing.
            testing::writeBytes(fixture.sizeTablePath(), hot.table);
        }
        RecordingProgress progress;
        auto reports = recoverInterruptedImports(fixture.state(), progress);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].setPosition, kMf);
        EXPECT_EQ(reports[0].outcome, row.outcome) << reports[0].message;
        EXPECT_NE(reports[0].message.find(row.says), std::string::npos) << reports[0].message;
        EXPECT_EQ(progress.messages().size(), row.torn ? 0u : 1u);
        EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), hot.table);
        EXPECT_EQ(testing::readBytes(fixture.archivePath()), hot.archive);
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_TRUE(recoverInterruptedImports(fixture.state(), progress).empty());
    }
}

// Another program may have emptied or rewritten the working copy since the crash; it must not
// become the archive. Nothing is written, and the journal and working copy stay.
TEST(Recovery, RefusesAWorkingCopyThatChangedAndKeepsItThroughLoadAndClose) {
    const std::function<void(const fs::path&)> changes[] = {
        [](const fs::path& copy) { testing::writeBytes(copy, {}); },
        [](const fs::path& copy) {
            fs::last_write_time(copy, fs::last_write_time(copy) - std::chrono::seconds(3));
        },
    };
    for (const auto& change : changes) {
        ImportFixture fixture;
        HotJournal hot(fixture, HotStage::MovedFromCopy);
        change(fixture.workingCopyPath());
        auto before = testing::snapshot(fixture.folder());

        RecordingProgress progress;
        auto reports = recoverInterruptedImports(fixture.state(), progress);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].outcome, Outcome::Failed);
        EXPECT_NE(reports[0].message.find("has been changed since"), std::string::npos)
            << reports[0].message;
        EXPECT_NE(reports[0].message.find(fixture.state().journalPath(kMf).string()),
                  std::string::npos);
        EXPECT_EQ(progress.messages(), std::vector<std::string>{reports[0].message});
        EXPECT_EQ(testing::snapshot(fixture.folder()), before);

        // LOAD does not empty the working copy a journal depends on, and the close clean-up
        // keeps it while removing the others.
        demo::writeDemoInstallation(fixture.folder(), {.scale = 0.01, .sets = {0}});
        ArchiveState& state = fixture.state();
        SilentProgress silent;
        loadSet(state, 0, silent);
        loadSet(state, kMf, silent);
        const Bytes kept = testing::readBytes(fixture.workingCopyPath());
        EXPECT_EQ(kept, before.at("KRV/MF_BAK.KRV"));
        state.closeCleanup();
        EXPECT_EQ(testing::readBytes(fixture.workingCopyPath()), kept);
        EXPECT_FALSE(fs::exists(fixture.gamePath(findSet(0)->workingCopyPath)));

        fs::remove(state.journalPath(kMf));
        state.closeCleanup();
        EXPECT_FALSE(fs::exists(fixture.workingCopyPath()));
    }
}

// Bytes the journal names in the history's pack come back only if the pack still holds them;
// otherwise nothing is written, and the journal stays for a later try.
TEST(Recovery, RefusesBytesHeldElsewhereThatAreGone) {
    ImportFixture fixture;
    HotJournal hot(fixture, HotStage::MovedFromJournalAndPack);
    Bytes spoiled = testing::readBytes(hot.pack);
    spoiled[200] ^= 0xFF;
    testing::writeBytes(hot.pack, spoiled);
    const auto before = testing::snapshot(fixture.folder());
    RecordingProgress progress;
    auto reports = recoverInterruptedImports(fixture.state(), progress);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, Outcome::Failed);
    EXPECT_TRUE(testing::contains(reports[0].message, "wendlow-history-MF") &&
                testing::contains(reports[0].message, "which no longer holds them"))
        << reports[0].message;
    EXPECT_EQ(testing::snapshot(fixture.folder()), before);
}

// An import into a set whose earlier import did not finish first restores the set, and refuses
// when that cannot be done.
TEST(Recovery, ComesBeforeTheNextImportIntoTheSet) {
    {
        ImportFixture fixture;
        HotJournal hot(fixture, HotStage::MovedFromCopy);
        fixture.load();
        const Bytes replacement = testing::patternBytes(3000, 4);
        fixture.source(replacement);
        RecordingProgress progress;
        ImportResult result = fixture.import(5, progress);
        ASSERT_EQ(result.outcome, ImportOutcome::Imported) << result.message;
        ASSERT_EQ(progress.messages().size(), 1u);
        EXPECT_NE(progress.messages()[0].find("were restored"), std::string::npos);
        auto expected = testing::expectedAfter(hot.table, hot.archive,
                                               fixture.state().sizeTableEnd(), 5, replacement);
        EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), expected.sizeTable);
        EXPECT_EQ(testing::readBytes(fixture.archivePath()), expected.archive);
        EXPECT_FALSE(fixture.state().hasJournal(kMf));
    }
    {
        ImportFixture fixture;
        HotJournal hot(fixture, HotStage::MovedFromCopy);
        testing::writeBytes(fixture.workingCopyPath(), {});
        fixture.load();
        fixture.source(testing::patternBytes(3000, 4));
        auto before = testing::snapshot(fixture.folder());
        RecordingProgress progress;
        ImportResult result = fixture.import(5, progress);
        EXPECT_EQ(result.outcome, ImportOutcome::Refused);
        EXPECT_NE(result.message.find("did not finish"), std::string::npos) << result.message;
        EXPECT_EQ(progress.messages().size(), 2u);
        EXPECT_TRUE(progress.statuses().empty());
        EXPECT_EQ(testing::snapshot(fixture.folder()), before);
    }
}

} // namespace
} // namespace wendlow
