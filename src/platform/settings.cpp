/*
 * Reads and writes UTF-8 settings through a QSettings built afresh for each call, so a folder
 * given to setSettingsFolder holds for the reads and writes after it.
 */
#include "settings.h"

#include <QFile>
#include <QSettings>

namespace wendlow::platform {

namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// QSettings can't be copied or moved, so it must be returned as an unnamed temporary.
QSettings userSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Wendlow"),
                     QStringLiteral("wendlow"));
}

} // namespace

std::optional<std::string> readSetting(std::string_view key) {
    QVariant value = userSettings().value(toQString(key));
    // Only a missing key ends here; a stored empty text comes back as an empty string.
    if (!value.isValid())
        return std::nullopt;
    return value.toString().toStdString();
}

void writeSetting(std::string_view key, std::string_view value) {
    QSettings settings = userSettings();
    settings.setValue(toQString(key), toQString(value));
    settings.sync();
}

void setSettingsFolder(const std::filesystem::path& folder) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QFile::decodeName(folder.c_str()));
}

} // namespace wendlow::platform
