#pragma once

// The Qt widgets behind the platform's wrappers, for the Qt back end and for tests that look
// at what Qt shows.
#include <QIcon>
#include <QStringList>
#include <QWidget>

#include "platform/controls.h"
#include "platform/dialog.h"

namespace wendlow::platform::qt {

inline QWidget* widget(NativeControl* native) {
    return reinterpret_cast<QWidget*>(native);
}

inline NativeControl* native(QWidget* widget) {
    return reinterpret_cast<NativeControl*>(widget);
}

// A QMenu or a QMenuBar.
inline QWidget* menuWidget(NativeMenu* native) {
    return reinterpret_cast<QWidget*>(native);
}

inline NativeMenu* nativeMenu(QWidget* menu) {
    return reinterpret_cast<NativeMenu*>(menu);
}

template <class W> W* widget(const Control& control) {
    return qobject_cast<W*>(widget(control.native()));
}

// Turns "Text (*.*)|*.*||" into the name filters a Qt file dialog takes ("Text (*)").
QStringList nameFilters(const QString& filter);

// The icon resource as pictures for every size the desktop draws it at.
QIcon loadIcon(int id);

} // namespace wendlow::platform::qt
