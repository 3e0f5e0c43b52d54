/*
 * Builds a made-up game installation whose contents follow from fixed seeds and the options.
 * planDemoSet first decides every size, name and record of a set; nameTableBytes and
 * sizeTableBytes turn that layout into tables, and writeArchive streams the entries' bytes. The
 * three files fit together because they come from one layout. Each set draws from a single
 * generator in a fixed order, so adding, removing or moving a draw changes whatever is drawn after
 * it.
 */
#include "demo_installation.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "archive/file_access.h"
#include "archive/index_tables.h"

namespace wendlow::demo {

namespace {

// A small, fully specified generator, so that a demo installation is the same everywhere.
class SplitMix {
public:
    explicit SplitMix(uint64_t seed) : m_state(seed) {}
    // Unsigned 64-bit arithmetic wraps by definition, so the sequence is the same on every
    // platform.
    uint64_t next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to bound - 1; bound must not be 0. The standard library's distributions may differ
    // between implementations, a plain remainder does not.
    uint64_t below(uint64_t bound) { return next() % bound; }

private:
    uint64_t m_state;
};

struct SetFlavour {
    const char* prefix;
    std::vector<const char*> extensions;
    // In bytes, before scaling. planDemoSet spreads sizes from a quarter to just under seven
    // quarters of it: 2048 gives 512 to 3583.
    int64_t averageSize;
};

SetFlavour flavourOf(int position) {
    switch (position) {
    case 0:
        return {"FF", {"DAT", "MAP", "SCR"}, 1000};
    case 1:
        return {"TX", {"TEX", "TGA", "BMP"}, 464};
    case 2:
        return {"IF", {"IFO", "DAT"}, 2048};
    case 3:
        return {"MF", {"MID", "MUS"}, 4096};
    case 4:
        return {"TF", {"TXT", "FNT"}, 2048};
    case 5:
        return {"WF", {"WAV"}, 4096};
    default:
        return {"SF", {"SFX", "WAV"}, 2048};
    }
}

// For values from 0 up: 0 gives 1 and 1009 gives 4.
int digitsOf(int64_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// An 8.3 name of exactly length characters (5 to 12): prefix, zero-padded index, extension.
std::string entryName(const SetFlavour& flavour, int32_t index, int length, SplitMix& random) {
    std::string ext = flavour.extensions[random.below(flavour.extensions.size())];
    // The dot and the extension take four characters, so every extension in flavourOf must have
    // exactly three letters.
    int baseWidth = length - 4;
    std::string digits = std::to_string(index);
    // The prefix gives way to the digits. With "TX" and index 12345, a base of 8 becomes TX012345,
    // while a base of 6 keeps only the T: T12345.
    std::string prefix =
        std::string(flavour.prefix)
            .substr(0,
                    static_cast<size_t>(std::max(0, baseWidth - static_cast<int>(digits.size()))));
    std::string padded = digits;
    // The subtraction is unsigned, so the base must be at least as wide as the digits;
    // planDemoSet's shortest length sees to that.
    padded.insert(0, static_cast<size_t>(baseWidth) - prefix.size() - digits.size(), '0');
    return prefix + padded + "." + ext;
}

// A Fisher-Yates shuffle from the back, written out because std::shuffle may order items
// differently from one library to another.
template <typename T> void shuffle(std::vector<T>& items, SplitMix& random) {
    for (size_t i = items.size(); i > 1; --i)
        std::swap(items[i - 1], items[random.below(i)]);
}

// Writes the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. The
// four bytes must already exist in the vector.
void putLe32(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
    auto word = static_cast<uint32_t>(value);
    for (size_t j = 0; j < 4; ++j)
        bytes[at + j] = static_cast<uint8_t>(word >> (8 * j));
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing before the test matters: bytes still buffered are written here, and a failure sets
    // the same state as a failed open or write.
    out.close();
    if (!out)
        throw std::runtime_error("Cannot write " + quotedPath(path) + ".");
}

void writeArchive(const std::filesystem::path& path, const DemoSetLayout& layout) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> buffer;
    // The capacity doubles as the flush limit. clear keeps it, so the buffer is filled again and
    // again without growing.
    buffer.reserve(4 << 20);
    auto flush = [&] {
        out.write(reinterpret_cast<const char*>(buffer.data()),
                  static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
    };
    for (const DemoEntry& entry : layout.entries) {
        // An entry's bytes repeat every four, so four calls of demoByte serve the whole entry;
        // entry 5 repeats 05 00 00 4B.
        uint8_t pattern[4];
        for (int j = 0; j < 4; ++j)
            pattern[j] = demoByte(entry.index, j);
        for (int64_t j = 0; j < entry.size; ++j) {
            buffer.push_back(pattern[j & 3]);
            if (buffer.size() == buffer.capacity())
                flush();
        }
    }
    flush();
    out.close();
    if (!out)
        throw std::runtime_error("Cannot write " + quotedPath(path) + ".");
}

} // namespace

DemoSetLayout planDemoSet(const ArchiveSet& set, const DemoOptions& options) {
    DemoSetLayout layout;
    // The layout only points to the set, which must outlive it.
    layout.set = &set;
    SetFlavour flavour = flavourOf(set.position);
    // The position is part of the seed, so a set comes out the same whichever other sets are
    // written.
    SplitMix random(0x57454E444C4F57ull + static_cast<uint64_t>(set.position));

    // Takes off the 12-byte header and the 4-byte offset that opens the trailing record, which
    // leaves 12 bytes per entry: an end of 136 gives 10 entries.
    const int32_t count = (set.sizeTableEnd - 16) / 12;
    int64_t offset = 0;
    layout.entries.resize(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        DemoEntry& entry = layout.entries[static_cast<size_t>(k)];
        entry.index = k;
        // Now and then an entry is empty, as some of the game's placeholders are.
        int64_t size = k % 1009 == 500
                           ? 0
                           : flavour.averageSize / 4 +
                                 static_cast<int64_t>(random.below(
                                     static_cast<uint64_t>(flavour.averageSize * 3 / 2)));
        // Scaling comes after the draw, so the scale alters sizes and offsets but no names or
        // records.
        size = static_cast<int64_t>(std::llround(static_cast<double>(size) * options.scale));
        entry.offset = static_cast<int32_t>(offset);
        entry.size = static_cast<int32_t>(size);
        offset += size;
        // Tested after each entry, so the offset of the next one still fits in 32 bits.
        if (offset > std::numeric_limits<int32_t>::max())
            throw std::runtime_error("The scale is too large: the " + std::string(set.code) +
                                     " archive would reach 2 GiB.");
    }
    layout.archiveLength = offset;

    // Name lengths: as long as 8.3 names go, but short enough that the type 1 records leave
    // room for some type 0 and type 2 records before the name table end.
    const int64_t space = set.nameTableEnd - kFirstRecordCursor;
    // Digits of the highest index, four characters for dot and extension, and one for the prefix:
    // 10000 entries need at least 9.
    const int minLength = std::min(12, digitsOf(count - 1) + 5);
    const int64_t budget = space * 97 / 100 - static_cast<int64_t>(count) * kNamedRecordStep;
    int64_t totalLength =
        std::clamp<int64_t>(budget, static_cast<int64_t>(minLength) * count, 12ll * count);
    // Shares the characters out as evenly as whole numbers allow: 95 over 10 names gives five of
    // 10 and five of 9.
    std::vector<int> lengths(static_cast<size_t>(count), static_cast<int>(totalLength / count));
    for (int64_t i = 0; i < totalLength % count; ++i)
        ++lengths[static_cast<size_t>(i)];
    // Without this the longer names would all belong to the lowest indexes.
    shuffle(lengths, random);

    int64_t remaining = space;
    for (int32_t k = 0; k < count; ++k) {
        DemoEntry& entry = layout.entries[static_cast<size_t>(k)];
        entry.name = entryName(flavour, k, lengths[static_cast<size_t>(k)], random);
        layout.records.push_back({DemoRecordKind::Entry, k, entry.name});
        remaining -= static_cast<int64_t>(entry.name.size()) + kNamedRecordStep;
    }
    // The rest: a few named skip records (folders, in the game's tables), type 0 padding, and
    // one last named record whose length makes the records end exactly at the name table end.
    int64_t wanted = std::max<int64_t>(1, count / 40);
    for (int64_t i = 0; i < wanted && remaining >= 17 + 8 + 17; ++i) {
        // Lengths run from 3 to 8, and resize cuts or pads the name: GRP12 becomes GRP1 at 4 and
        // GRP12__ at 7. Names may therefore repeat.
        int length = 3 + static_cast<int>(random.below(6));
        std::string name = "GRP" + std::to_string(i);
        name.resize(static_cast<size_t>(length), '_');
        layout.records.push_back({DemoRecordKind::NamedSkip, 0, name});
        remaining -= length + kNamedRecordStep;
    }
    if (remaining < kNamedRecordStep)
        throw std::logic_error("The demo's name table does not fit its name table end.");
    // The last name absorbs what whole skip records cannot fill. Were their step 8, 50 bytes left
    // after the fixed part would give a 2-letter name and six skip records. "ENDGROUP" has eight
    // letters, so the step may be at most 9.
    int lastLength = static_cast<int>((remaining - kNamedRecordStep) % kSkipRecordStep);
    layout.records.push_back({DemoRecordKind::NamedSkip, 0,
                              std::string("ENDGROUP").substr(0, static_cast<size_t>(lastLength))});
    remaining -= lastLength + kNamedRecordStep;
    for (; remaining > 0; remaining -= kSkipRecordStep)
        layout.records.push_back({DemoRecordKind::Skip, 0, {}});
    // Any order will do: the steps add up to the same end, and each Entry record carries its own
    // index.
    shuffle(layout.records, random);
    return layout;
}

std::vector<uint8_t> nameTableBytes(const DemoSetLayout& layout) {
    // The last record's last byte sits at the name table end.
    std::vector<uint8_t> bytes(static_cast<size_t>(layout.set->nameTableEnd) + 1, 0);
    // The copy takes 12 characters and leaves out the terminating zero.
    const char header[] = "KRVNAMETABLE";
    std::copy(header, header + 12, bytes.begin());
    size_t cursor = kFirstRecordCursor;
    for (const DemoRecord& record : layout.records) {
        bytes[cursor + kRecordTypeOffset] = static_cast<uint8_t>(record.kind);
        // A skip record has neither name nor length, and its other bytes stay 0.
        if (record.kind == DemoRecordKind::Skip) {
            cursor += kSkipRecordStep;
            continue;
        }
        // The length has a single byte, which suffices because planned names have at most 12
        // characters.
        bytes[cursor + kNameLengthOffset] = static_cast<uint8_t>(record.name.size());
        if (record.kind == DemoRecordKind::Entry)
            putLe32(bytes, cursor + kEntryIndexOffset, record.index);
        std::copy(record.name.begin(), record.name.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(cursor + kNameOffset));
        cursor += record.name.size() + kNamedRecordStep;
    }
    return bytes;
}

std::vector<uint8_t> sizeTableBytes(const DemoSetLayout& layout) {
    const size_t count = layout.entries.size();
    // Header, a record per entry, and a trailing record whose offset is the archive's length.
    std::vector<uint8_t> bytes(12 + 12 * (count + 1), 0);
    const char header[] = "KRVSIZE1";
    std::copy(header, header + 8, bytes.begin());
    putLe32(bytes, 8, static_cast<int32_t>(count));
    for (const DemoEntry& entry : layout.entries) {
        // The slot follows from the entry's index and not from its place in the list.
        size_t at = 12 + 12 * static_cast<size_t>(entry.index);
        putLe32(bytes, at, entry.offset);
        putLe32(bytes, at + 4, entry.size);
        // The game keeps a word of flags here that no tool reads; it must survive untouched.
        putLe32(bytes, at + 8,
                static_cast<int32_t>(0x46000000u | static_cast<uint32_t>(entry.index)));
    }
    putLe32(bytes, 12 + 12 * count, static_cast<int32_t>(layout.archiveLength));
    return bytes;
}

void writeDemoInstallation(const std::filesystem::path& folder, const DemoOptions& options) {
    namespace fs = std::filesystem;
    // Opening a file for writing does not create its folder, so these come first; folders that
    // already exist are accepted.
    fs::create_directories(folder / "KRV");
    fs::create_directories(folder / "KRVT");
    fs::create_directories(folder / "KRVP DATA");
    std::vector<uint8_t> identity(256);
    for (size_t v = 0; v < identity.size(); ++v)
        identity[v] = static_cast<uint8_t>(v);
    writeFile(resolveGamePath(folder, kByteTablePath), identity);

    std::vector<int> sets = options.sets;
    if (sets.empty())
        for (const ArchiveSet& set : kArchiveSets)
            sets.push_back(set.position);
    for (int position : sets) {
        // Positions are checked one by one, so the sets before an unknown position are already on
        // disk when this throws.
        const ArchiveSet* set = findSet(position);
        if (!set)
            throw std::invalid_argument("There is no archive set at position " +
                                        std::to_string(position) + ".");
        // Planning may throw too, but does so before any file of this set is opened.
        DemoSetLayout layout = planDemoSet(*set, options);
        writeFile(resolveGamePath(folder, set->nameTablePath), nameTableBytes(layout));
        writeFile(resolveGamePath(folder, set->sizeTablePath), sizeTableBytes(layout));
        writeArchive(resolveGamePath(folder, set->archivePath), layout);
    }
}

} // namespace wendlow::demo
