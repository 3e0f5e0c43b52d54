#include "resources.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace wendlow::platform {

namespace {

const ResourceTable* g_resources = nullptr;

const ResourceTable& table() {
    if (!g_resources)
        throw std::logic_error("no resources installed");
    return *g_resources;
}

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

QString loadString(int id) {
    for (const StringResource& row : table().strings) {
        if (row.id == id)
            return QString::fromUtf8(row.text.data(), static_cast<qsizetype>(row.text.size()));
    }
    return {};
}

QIcon loadIcon(int id) {
    const IconResource& row = find(table().icons, id, "icon");
    QSvgRenderer renderer(
        QString::fromUtf8(row.path.data(), static_cast<qsizetype>(row.path.size())));
    if (!renderer.isValid())
        throw std::logic_error("icon " + std::to_string(id) + " is not a valid drawing");
    // One crisp picture for each size the desktop asks for: title bar, task bar, minimised.
    QIcon icon;
    for (int side : {16, 20, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace wendlow::platform
