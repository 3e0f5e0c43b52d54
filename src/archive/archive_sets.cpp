/*
 * Finds rows of the constant set table by position or by name, and derives an import's side-file
 * paths from a row's working copy path.
 */
#include "archive_sets.h"

#include <algorithm>
#include <cctype>

namespace wendlow {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because this form of std::equal would read past the end of a
    // shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

const ArchiveSet* findSet(int position) {
    if (position < 0 || position >= kSetCount)
        return nullptr;
    // Row order must match the position fields: findSetByName returns the field, while here a
    // position serves as the index.
    return &kArchiveSets[static_cast<size_t>(position)];
}

std::string journalGamePath(const ArchiveSet& set) {
    return std::string(set.workingCopyPath) + std::string(kJournalSuffix);
}

std::string newArchiveGamePath(const ArchiveSet& set) {
    return std::string(set.workingCopyPath) + std::string(kNewArchiveSuffix);
}

std::optional<int> findSetByName(std::string_view name) {
    for (const ArchiveSet& set : kArchiveSets) {
        if (equalsIgnoringCase(name, set.code) || equalsIgnoringCase(name, set.listText))
            return set.position;
    }
    return std::nullopt;
}

} // namespace wendlow
