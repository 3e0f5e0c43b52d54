// The history's log reader on any bytes. A history can be damaged by a disk or by hand: whatever
// the reader accepts must replay without a fault and be written back as records it reads again
// to the same changes, and whatever it refuses must be refused with its own error naming the
// file, never a crash or a bad_alloc.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "history/change_log.h"
#include "history/set_history.h"

using namespace wendlow;
using namespace wendlow::history;

namespace {

bool sameContent(const Content& a, const Content& b) {
    return a.size == b.size && a.hash == b.hash;
}

bool sameChange(const Change& a, const Change& b) {
    if (a.number != b.number || a.time != b.time || a.kind != b.kind || a.source != b.source ||
        a.takesBack != b.takesBack || a.entries.size() != b.entries.size() ||
        a.turnedOff != b.turnedOff || a.turnedOn != b.turnedOn)
        return false;
    for (size_t i = 0; i < a.entries.size(); ++i) {
        const EntryChange& x = a.entries[i];
        const EntryChange& y = b.entries[i];
        if (x.position != y.position || x.index != y.index || x.name != y.name ||
            !sameContent(x.before, y.before) || !sameContent(x.after, y.after))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    ChangeLog log;
    try {
        log = parseLog(bytes, "changes");
    } catch (const HistoryError& error) {
        FUZZ_CHECK(error.file() == "changes");
        FUZZ_CHECK(std::string(error.what()).find("\"changes\"") != std::string::npos);
        return 0;
    }
    FUZZ_CHECK(log.goodLength <= log.fileLength);
    FUZZ_CHECK(log.fileLength == static_cast<int64_t>(size));
    try {
        const HistoryModel model(log.changes, "changes");
        for (const Change& change : model.changes())
            (void)model.takenBackBy(change.number);
        (void)model.newestImportInEffect();
    } catch (const HistoryError& error) {
        FUZZ_CHECK(error.file() == "changes");
    }
    // Written again, the changes read back as they were.
    std::vector<uint8_t> written(kLogHeader.begin(), kLogHeader.end());
    for (size_t i = 0; i < log.changes.size(); ++i) {
        const std::vector<uint8_t> record = encodeChange(log.changes[i]);
        written.insert(written.end(), record.begin(), record.end());
        if (i + 1 < log.changes.size() || !log.pending) {
            const std::vector<uint8_t> done =
                encodeDone(log.changes[i].number,
                           log.lastState.value_or(SetState{0, Hash{}, 0}));
            written.insert(written.end(), done.begin(), done.end());
        }
    }
    const ChangeLog again = parseLog(written, "changes");
    FUZZ_CHECK(again.changes.size() == log.changes.size());
    FUZZ_CHECK(again.pending == log.pending);
    for (size_t i = 0; i < log.changes.size(); ++i)
        FUZZ_CHECK(sameChange(again.changes[i], log.changes[i]));
    return 0;
}
