#pragma once

#include <QDialog>
#include <QFont>

#include "platform/dialog.h"

class QAction;
class QKeySequence;
class QMenu;
class QMenuBar;

namespace wendlow::platform {

// How dialog units become pixels for one font: its average character width and its height,
// measured the way the desktop the templates were drawn for measures them.
struct DialogBaseUnits {
    int x = 0;
    int y = 0;
    int toPixelsX(int dialogUnits) const;
    int toPixelsY(int dialogUnits) const;
};

DialogBaseUnits dialogBaseUnits(const QFont& font);

// The font a template names, for this desktop.
QFont dialogFont(const DialogTemplate& dialogTemplate);

// The Qt window of a Dialog: it builds the template's widgets, turns Qt's events into the
// dialog's events and lets the dialog end.
class DialogWindow : public QDialog {
    Q_OBJECT
public:
    DialogWindow(Dialog& owner, QWidget* parent);
    ~DialogWindow() override;

    // The Dialog a window of ours belongs to, or nullptr.
    static Dialog* ownerOf(QWidget* window);
    Dialog& owner() const { return m_owner; }

    void prepare();
    bool isEnding() const { return m_ending; }

    const QFont& dialogFont() const { return m_font; }
    const DialogBaseUnits& baseUnits() const { return m_units; }
    // The area below the menu bar that the template's positions are measured in.
    QWidget* clientArea() const { return m_client; }
    QMenuBar* menuBar() const { return m_menuBar; }
    // nullptr when the template has no system menu.
    QMenu* systemMenu() const { return m_systemMenu; }
    void showSystemMenu();
    // What the platform does with a system command the program leaves to it.
    void defaultSysCommand(unsigned command);
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenu(int menuId);
    void buildSystemMenu();
    QWidget* createControl(const ControlTemplate& control);
    void fitTexts();
    // The item of the menu bar's enabled pop-ups that these keys choose, or nullptr.
    QAction* menuShortcut(const QKeySequence& keys) const;

    Dialog& m_owner;
    const DialogTemplate& m_template;
    QFont m_font;
    DialogBaseUnits m_units;
    QWidget* m_client = nullptr;
    QMenuBar* m_menuBar = nullptr;
    QMenu* m_systemMenu = nullptr;
    std::vector<QWidget*> m_controls;
    bool m_created = false;
    bool m_ending = false;
};

} // namespace wendlow::platform
