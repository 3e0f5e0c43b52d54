/*
 * Resolves what the user typed into a set and an entry, opens that set for an import or for
 * reading, and reports on standard error; refusals leave as CommandError. An import takes the hold
 * on the set, calls recoverSet and then loads the listing. A read takes the import lock shared,
 * recovers only when it finds a journal, and scans the name table under that lock, which travels
 * with the result. Entry names may hold any byte, so escapeName and unescapeName carry them to and
 * from printable ASCII.
 */
#include "cli_common.h"

#include <charconv>
#include <iostream>

#include "archive/archive_sets.h"
#include "archive/import_journal.h"
#include "archive/index_tables.h"
#include "console.h"

namespace wendlow::cli {

// The noun phrases carry no full stop because messages splice them into a sentence. With no
// default case, a compiler can warn about an enumerator left out of the switch; a value outside
// the enumeration gets the empty text at the end.
std::string commandLineRemedy(Remedy remedy) {
    switch (remedy) {
    case Remedy::None:
    case Remedy::LoadSetFirst:
        // Every command loads its set itself.
        return {};
    case Remedy::RunAgain:
        return "Run the command again.";
    case Remedy::CheckWritableRunAgain:
        return "Check that it exists and may be written, then run the command again.";
    case Remedy::MoveAsideRunAgain:
        return "Move it out of the way, then run the command again.";
    case Remedy::RemoveNameRunAgain:
        return "Remove that name, then run the command again.";
    case Remedy::ReloadSet:
        return "Run the command again to work on the set as it is now.";
    case Remedy::ImportAnyway:
        return "Add --force to import it anyway.";
    case Remedy::ExportAgain:
        return "Export again, or add --force.";
    case Remedy::IgnoreExtra:
        return "Add --ignore-extra to leave them alone.";
    case Remedy::NameFilesAsExported:
        return "Give each file the name of the one entry it replaces, as export --all names it.";
    case Remedy::NextFolderImport:
        return "the next import --all";
    case Remedy::DryRunFirst:
        return "use --dry-run to change nothing else";
    case Remedy::EmptyFolder:
        return "Name an empty folder, or add --force to replace the files in it.";
    case Remedy::RegularFilesOnly:
        return "--force replaces regular files only.";
    case Remedy::SetExport:
        return "export --all";
    case Remedy::FolderImport:
        return "import --all";
    }
    return {};
}

void StderrProgress::showMessage(std::string_view text) {
    std::cerr << "wendlow-cli: " << text << "\n";
}

// Polled between chunks of work, so an interrupt takes effect at the next chunk and not in the
// middle of one.
bool StderrProgress::stopRequested() {
    return interruptRequested();
}

// To be called once the roll-back is complete, since the message promises an unchanged set. The
// caller passes the returned status on as the exit status.
int stoppedByInterrupt(std::string_view setCode) {
    // The progress line, if one is drawn, ends first.
    if (stderrIsTerminal())
        std::cerr << '\n';
    std::cerr << "Stopped: " << setCode << " is as it was before the import\n";
    return kStoppedExitStatus;
}

// Relative paths start at options.folder, not at the process's current directory: with the folder
// "game", "out/a" gives "game/out/a".
std::filesystem::path userPath(const GlobalOptions& options, const std::filesystem::path& path) {
    return path.is_absolute() ? path : options.folder / path;
}

// One file that opens stands for the whole folder. With forWriting it is opened for reading and
// writing, so a folder whose probe file is read-only is refused as well.
void requireGameFolder(const std::filesystem::path& folder, bool forWriting) {
    File probe;
    std::filesystem::path path = resolveGamePath(folder, kStartupProbePath);
    if (!probe.open(path, forWriting ? OpenMode::ReadWrite : OpenMode::ReadOnly))
        throw CommandError(quotedPath(folder) + " is not the game's folder: " + quotedPath(path) +
                           " cannot be opened" + (forWriting ? " for reading and writing" : "") +
                           ". Run wendlow-cli in the game's folder or name it with -C DIR.");
}

int parseSet(std::string_view text) {
    // The optional is tested, not the number in it, so position 0 counts as found.
    if (std::optional<int> position = findSetByName(text))
        return *position;
    std::string known;
    for (const ArchiveSet& set : kArchiveSets)
        known += (known.empty() ? "" : ", ") + std::string(set.code);
    throw CommandError("There is no archive set \"" + std::string(text) + "\"; the sets are " +
                       known + ".");
}

// False means only that another process holds the set, so its journal is still that holder's to
// settle. No report at all counts as true, and a failed recovery throws, which keeps callers from
// going on to list the set.
bool recoverSet(const ArchiveState& state, int position) {
    StderrProgress progress;
    std::optional<RecoveryReport> report = recoverInterruptedImport(state, position, progress);
    if (report && report->outcome == RecoveryReport::Outcome::Failed)
        throw CommandError("The set's archive and size table may disagree until they are "
                           "restored; nothing else was done.");
    return !report || report->outcome != RecoveryReport::Outcome::Held;
}

// Errors end as a warning, because the import's own result stands whether or not the copy goes
// away. importedFiles only picks the wording: 0 gives no preface, 1 the singular and more the
// plural.
void removeWorkingCopy(ArchiveState& state, int position, bool keep, size_t importedFiles) {
    File& workingCopy = state.workingCopy();
    try {
        // Only the file LOAD filled, still under its name, and only once no journal needs it.
        if (!keep && workingCopy.isOpen() && !state.hasJournal(position) &&
            File::identityOfLink(workingCopy.path()) == workingCopy.identity())
            workingCopy.removeAndClose();
        else
            workingCopy.close();
    } catch (const FileError& error) {
        const char* done = importedFiles == 0   ? ""
                           : importedFiles == 1 ? "warning: the file was imported, but "
                                                : "warning: the files were imported, but ";
        std::cerr << "wendlow-cli: " << done
                  << "the working copy could not be removed: " << error.what()
                  << " Remove it by hand.\n";
    }
}

namespace {

// Holds the set for this command, or refuses, and returns its lock for the import lock.
SetLock* holdForImport(ArchiveState& state, int set) {
    // holdSet answers with the text of its refusal; an empty optional means the set is now held.
    if (std::optional<std::string> refusal = state.holdSet(set))
        throw CommandError(*refusal);
    return state.setLock();
}

} // namespace

// holdForImport and m_cleanup both use m_state, so m_state has to be declared before them: members
// are built in declaration order, whatever this list says. When the body below throws, the
// destructor of ImportTarget does not run, but those of the finished members do, in reverse order.
ImportTarget::ImportTarget(const GlobalOptions& options, int set, const ImportTargetOptions& flags)
    : m_state(options.folder, SetHolder::CommandLineImport),
      m_importing(holdForImport(m_state, set)), m_cleanup(m_state, set, flags.keepWorkingCopy) {
    // Recovery comes before loading, since a listing taken first could describe an archive and
    // size table that an unfinished import left in disagreement.
    recoverSet(m_state, set);
    StderrProgress quiet;
    m_listing = loadSet(m_state, set, quiet);
    // Without wholeList a damaged name table is let through, and the command works with the
    // entries that were listed.
    if (flags.wholeList && m_listing.damagedAt)
        throw CommandError("The set's name table is damaged; nothing was imported.");
}

// The flag is bound by reference and filled in during parsing, so noWait must outlive the parse.
void addNoWaitFlag(CLI::App* command, bool& noWait) {
    command->add_flag(
        "--no-wait", noWait,
        "Fail at once, instead of waiting, while an import into the set is under way");
}

namespace {

// Takes the set's import lock shared, waiting for an import under way unless told not to.
void waitForImport(SetLock& lock, const ArchiveSet& set, bool noWait) {
    // The first attempt never blocks, so the waiting message appears only when an import really is
    // in the way.
    if (lock.beginRead(false))
        return;
    const std::string what =
        "an import into " + std::string(set.listText) + " by " + lock.holderText();
    if (noWait)
        throw CommandError("The set is not read in the middle of an import, and " + what +
                           " is under way. Nothing was read.");
    // Printed before the blocking call, or the command would seem to hang without a reason.
    std::cerr << "wendlow-cli: waiting for " << what << " to finish\n" << std::flush;
    lock.beginRead(true);
}

} // namespace

ReadSet readSet(const GlobalOptions& options, std::string_view setText, bool noWait) {
    int position = parseSet(setText);
    const ArchiveSet& set = *findSet(position);
    requireGameFolder(options.folder, false);
    // SetLock can be neither copied nor moved; behind a unique_ptr it can still leave with the
    // ReadSet, and the shared lock stays held while the caller reads entries.
    ReadSet read{ArchiveState(options.folder), {}, std::make_unique<SetLock>(options.folder, set)};
    waitForImport(*read.lock, set, noWait);
    // No import can write a journal while the lock is held shared: one found now was left by
    // a crash, or by an import its holder has yet to undo.
    if (read.state.hasJournal(position)) {
        // The shared lock is given up first: each SetLock is its own locker, so an exclusive
        // import lock taken through another one, even in this process, would wait on this one.
        read.lock->endRead();
        bool recovered = recoverSet(read.state, position);
        waitForImport(*read.lock, set, noWait);
        // The journal is looked up again because the holder may have restored the set while this
        // command waited; only one that is still there is a reason to refuse.
        if (!recovered && read.state.hasJournal(position))
            throw CommandError("An import into " + std::string(set.listText) +
                               " did not finish, and " + read.lock->holderText() +
                               " holds the set and has yet to restore it; until then its "
                               "archive and size table may disagree. Nothing was read.");
    }
    read.state.beginLoad();
    read.state.openSetForReading(position);
    StderrProgress progress;
    read.listing = scanNameTable(read.state, progress);
    return read;
}

namespace {

// The whole text must be a number that fits 64 bits: "12x", "+5", " 5" and the empty text give
// nullopt. "-3" does parse, so callers check the range themselves.
std::optional<int64_t> parseNumber(std::string_view text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

// Tries "@" as a list position, then "#" as an entry index, then the text as a name. A prefix
// without a number after it, such as "@logo", falls through to the names. An entry really named
// "@12" can be reached as "\x4012", which no longer starts with "@".
int selectEntry(const ScanResult& listing, std::string_view selector) {
    const auto& entries = listing.entries;
    if (selector.size() > 1 && selector[0] == '@') {
        std::optional<int64_t> position = parseNumber(selector.substr(1));
        if (position && *position >= 0 && *position < static_cast<int64_t>(entries.size()))
            return static_cast<int>(*position);
        // A number out of range is refused here and not tried as a name: with 40 entries "@39" is
        // the last and "@40" fails.
        if (position)
            throw CommandError("There is no entry at list position " +
                               std::string(selector.substr(1)) + "; the list has " +
                               std::to_string(entries.size()) + " entries.");
    }
    if (selector.size() > 1 && selector[0] == '#') {
        std::optional<int64_t> index = parseNumber(selector.substr(1));
        if (index) {
            // The first entry in list order wins if several share the index.
            for (size_t i = 0; i < entries.size(); ++i)
                if (entries[i].index == *index)
                    return static_cast<int>(i);
            throw CommandError("No entry has the index " + std::string(selector.substr(1)) + ".");
        }
    }
    std::string name = unescapeName(selector);
    std::vector<size_t> matches;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name)
            matches.push_back(i);
    if (matches.empty())
        throw CommandError("No entry is named \"" + std::string(selector) + "\".");
    // Names need not be unique, so a choice is never made silently: matches at 3 and 17 are
    // reported as "@3 @17", which can be typed back as selectors.
    if (matches.size() > 1) {
        std::string positions;
        for (size_t i : matches)
            positions += " @" + std::to_string(i);
        throw CommandError(std::to_string(matches.size()) + " entries are named \"" +
                           std::string(selector) + "\"; choose one by position:" + positions + ".");
    }
    return static_cast<int>(matches.front());
}

// Works byte by byte without assuming an encoding. The backslash is doubled so that unescapeName
// can tell a literal one from the start of an escape and give back the same bytes.
std::string escapeName(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(name.size());
    for (char c : name) {
        // Made unsigned first, since a negative char would give a negative index into kHex.
        auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte <= 0x7E) {
            text += c;
        } else {
            text += "\\x";
            // Always two digits: 0x0A is written "\x0a", which keeps a digit that follows in the
            // name apart from the escape.
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
    }
    return text;
}

// Bytes outside escapes pass through unchanged, non-ASCII ones included. A backslash that starts
// neither form is refused, also at the end of the text.
std::string unescapeName(std::string_view text) {
    std::string name;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            name += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            name += '\\';
            ++i;
            continue;
        }
        unsigned value = 0;
        // Both digits must be there and be consumed: "\x4" at the end fails the length test, and
        // "\x4g" stops the conversion one character early. Upper and lower case digits are both
        // accepted.
        if (i + 3 < text.size() && text[i + 1] == 'x' &&
            std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16).ptr ==
                text.data() + i + 4) {
            name += static_cast<char>(value);
            // Three here and one from the loop step pass the four characters of the escape.
            i += 3;
            continue;
        }
        throw CommandError("The name \"" + std::string(text) +
                           "\" has a '\\' that is neither \"\\\\\" nor \"\\xNN\".");
    }
    return name;
}

std::string utf16ToUtf8(std::u16string_view text) {
    // Display texts hold no surrogates: their characters are ASCII or U+FF80 to U+FFFF.
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // U+FF80 becomes 0xEF 0xBE 0x80: the top 4 bits are 0xF, the middle 6 are 0x3E and the
            // low 6 are 0.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace wendlow::cli
