#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "archive/archive_state.h"
#include "archive/entry_listing.h"
#include "archive/import.h"
#include "archive/index_tables.h"
#include "demo/demo_installation.h"
#include "support/demo_game.h"
#include "support/test_support.h"

namespace wendlow::testing {

// Every file below a folder, by relative path ('/' separators), with its bytes.
inline std::map<std::string, Bytes> snapshot(const std::filesystem::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        if (item.is_regular_file())
            files[std::filesystem::relative(item.path(), folder).generic_string()] =
                readBytes(item.path());
    return files;
}

inline int32_t le32At(const Bytes& bytes, int64_t at) {
    return decodeLe32(bytes.data() + at);
}

// A demo installation holding the MF set, loaded as LOAD loads it.
class ImportFixture {
public:
    explicit ImportFixture(double scale = 1.0) {
        demo::writeDemoInstallation(m_dir.path(), {.scale = scale, .sets = {kMf}});
    }
    // The installation in a folder of the caller's (on a file system of its own, say).
    ImportFixture(const std::filesystem::path& folder, double scale) : m_folder(folder) {
        demo::writeDemoInstallation(folder, {.scale = scale, .sets = {kMf}});
    }

    const std::filesystem::path& folder() const { return m_folder ? *m_folder : m_dir.path(); }
    std::filesystem::path archivePath() const { return gamePath(set().archivePath); }
    std::filesystem::path workingCopyPath() const { return gamePath(set().workingCopyPath); }
    std::filesystem::path sizeTablePath() const { return gamePath(set().sizeTablePath); }
    std::filesystem::path byteTablePath() const { return gamePath(kByteTablePath); }
    std::filesystem::path gamePath(std::string_view path) const {
        return resolveGamePath(folder(), path);
    }
    static const ArchiveSet& set() { return *findSet(kMf); }

    ArchiveState& load() {
        m_state = std::make_unique<ArchiveState>(folder());
        SilentProgress silent;
        loadSet(*m_state, kMf, silent);
        return *m_state;
    }
    ArchiveState& state() { return *m_state; }
    // The program that loaded the set ends, and its lock on the set with it: the state is a
    // fresh one that holds nothing.
    void endProgram() { m_state = std::make_unique<ArchiveState>(folder()); }

    // The list position LOAD gave entry index k.
    int positionOf(int32_t k) const {
        const auto& entries = m_state->entries();
        auto it = std::find(entries.begin(), entries.end(), k);
        if (it == entries.end())
            throw std::logic_error("entry index not listed");
        return static_cast<int>(it - entries.begin());
    }

    // Writes bytes to a file outside the game folder and makes it the import path.
    std::filesystem::path source(const Bytes& bytes, std::string_view name = "new.bin") {
        std::filesystem::path path = m_sources.path() / name;
        writeBytes(path, bytes);
        m_importPath = path;
        return path;
    }
    // The file the next import takes, as the dialog's path field would give it.
    std::filesystem::path& importPath() { return m_importPath; }

    ImportResult import(int32_t entryIndex, Progress& progress, ImportOptions options = {}) {
        return importFile(*m_state, positionOf(entryIndex), m_importPath, progress, options);
    }

private:
    TempDir m_dir;
    std::optional<std::filesystem::path> m_folder;
    TempDir m_sources;
    std::unique_ptr<ArchiveState> m_state;
    std::filesystem::path m_importPath;
};

// What an import of replacement into entry index k must leave, worked out from the files as
// they were: a byte table that maps every byte to itself, entries that follow one another.
struct Expected {
    Bytes sizeTable;
    Bytes archive;
};

inline Expected expectedAfter(const Bytes& sizeTable, const Bytes& archive, int32_t tableEnd,
                              int32_t k, const Bytes& replacement) {
    Expected result{sizeTable, {}};
    const int64_t r = 12 * int64_t{k} + 16;
    const int32_t offset = le32At(sizeTable, r - 4);
    const int32_t oldSize = le32At(sizeTable, r);
    const int32_t delta = static_cast<int32_t>(replacement.size()) - oldSize;
    putLe32(result.sizeTable, static_cast<size_t>(r), static_cast<int32_t>(replacement.size()));
    for (int64_t at = r + 8; at <= tableEnd - 4; at += 12)
        putLe32(result.sizeTable, static_cast<size_t>(at), le32At(sizeTable, at) + delta);
    result.archive.assign(archive.begin(), archive.begin() + offset);
    result.archive.insert(result.archive.end(), replacement.begin(), replacement.end());
    result.archive.insert(result.archive.end(), archive.begin() + offset + oldSize, archive.end());
    return result;
}

// New bytes for entry index k of the MF set, in a pattern of seed, whose size is the entry's
// old size plus change; and the set's files as the fixture held them then, from which follows
// what an import of the bytes must leave.
struct EntryReplacement {
    EntryReplacement(const ImportFixture& fixture, int32_t k, int32_t change, uint8_t seed)
        : entry(k), table(readBytes(fixture.sizeTablePath())),
          archive(readBytes(fixture.archivePath())),
          bytes(patternBytes(static_cast<size_t>(le32At(table, 12 * k + 16) + change), seed)) {}

    Expected after() const {
        return expectedAfter(table, archive, ImportFixture::set().sizeTableEnd, entry, bytes);
    }

    int32_t entry;
    Bytes table;
    Bytes archive;
    Bytes bytes;
};

// What an import leaves in the working copy: the archive as it was from the first byte the import
// changed on, at the bytes' own positions (in place, nothing before that: it was never needed),
// or nothing at all where the journal held the overwritten bytes and nothing moved.
inline ::testing::AssertionResult holdsOldTail(const Bytes& workingCopy, const Bytes& before,
                                               const Bytes& after) {
    if (workingCopy.empty())
        return ::testing::AssertionSuccess() << "empty";
    if (workingCopy.size() != before.size())
        return ::testing::AssertionFailure() << "the working copy holds " << workingCopy.size()
                                             << " bytes, the archive was " << before.size();
    const size_t common = std::min(before.size(), after.size());
    const size_t from = static_cast<size_t>(
        std::mismatch(before.begin(), before.begin() + static_cast<ptrdiff_t>(common),
                      after.begin())
            .first -
        before.begin());
    if (!std::equal(before.begin() + static_cast<ptrdiff_t>(from), before.end(),
                    workingCopy.begin() + static_cast<ptrdiff_t>(from)))
        return ::testing::AssertionFailure()
               << "the working copy differs from the old archive after byte " << from;
    return ::testing::AssertionSuccess();
}

} // namespace wendlow::testing
