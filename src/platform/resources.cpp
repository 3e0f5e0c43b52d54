/*
 * Finds dialogs, menus, strings and icons by id in the one table the program installed.
 */
#include "resources.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace wendlow::platform {

namespace {

// Not owned: the table must outlive the lookups and the references they return.
const ResourceTable* g_resources = nullptr;

const ResourceTable& table() {
    // This applies to loadString too; its empty answer covers only an unknown id.
    if (!g_resources)
        throw std::logic_error("no resources installed");
    return *g_resources;
}

// Searches from the front, so the first of two rows with the same id wins; the result refers to
// the row itself.
template <class Row> const Row& find(std::span<const Row> rows, int id, const char* what) {
    auto row = std::find_if(rows.begin(), rows.end(), [id](const Row& r) { return r.id == id; });
    if (row == rows.end())
        throw std::logic_error(std::string("no ") + what + " " + std::to_string(id));
    return *row;
}

} // namespace

void setResources(const ResourceTable* resources) {
    g_resources = resources;
}

const DialogTemplate& findDialog(int id) {
    return find(table().dialogs, id, "dialog");
}

const MenuTemplate& findMenu(int id) {
    return find(table().menus, id, "menu");
}

std::string loadString(int id) {
    for (const StringResource& row : table().strings) {
        if (row.id == id)
            return std::string(row.text);
    }
    return {};
}

const IconResource& findIcon(int id) {
    return find(table().icons, id, "icon");
}

} // namespace wendlow::platform
