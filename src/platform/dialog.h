#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <QDialog>
#include <QElapsedTimer>
#include <QFont>
#include <QIcon>
#include <QSize>

#include "resources.h"

class QMenu;
class QMenuBar;

namespace wendlow::platform {

// The events a message map binds. Command is a menu command; Close is the request to close the
// window (its close box, the system menu's Close, Alt+F4).
enum class Event { Clicked, SelChange, Command, Close };

template <class T> struct MessageMapEntry {
    Event event;
    int id;
    void (T::*handler)();
};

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

// A dialog built from a template: its controls by id, its menu, its system menu, a message
// map that dispatches events to member functions, and a modal run. Every handler runs inside
// dispatch, which shows a failed file operation in a stop-icon message box and ends the handler
// there, and while a handler runs only paints reach the window, no input.
class Dialog : public QDialog {
    Q_OBJECT
public:
    explicit Dialog(int templateId, QWidget* parent = nullptr);
    ~Dialog() override;

    // Builds the controls, binds them, runs onInitDialog and shows the dialog without waiting.
    // doModal calls it; tests call it to drive the dialog themselves.
    void create();
    // Shows the dialog and waits until it ends; answers the value given to endDialog.
    int doModal();
    void endDialog(int result);

    const DialogTemplate& dialogTemplate() const { return m_template; }
    const QFont& dialogFont() const { return m_font; }
    const DialogBaseUnits& baseUnits() const { return m_units; }
    // The control with that id, or nullptr.
    QWidget* item(int id) const;
    // Every control in template order, labels included.
    const std::vector<QWidget*>& controls() const { return m_controls; }
    // The area below the menu bar that the template's positions are measured in.
    QWidget* clientArea() const { return m_client; }
    QMenuBar* menuBar() const { return m_menuBar; }
    // nullptr when the template has no system menu.
    QMenu* systemMenu() const { return m_systemMenu; }

    // Sends an event through the message map as if the user had caused it.
    bool dispatch(Event event, int id);
    // Runs a system command as the system menu would.
    void systemCommand(unsigned command);
    void showSystemMenu();
    bool isInHandler() const { return m_handlerDepth > 0; }

    // Paints the given controls now if the last such paint is at least kLiveRepaintInterval old.
    // Long handlers call it at every step so that the window shows their progress.
    void liveRepaint(std::initializer_list<QWidget*> widgets);
    static constexpr int kLiveRepaintIntervalMs = 30;

protected:
    template <class T> void setMessageMap(std::span<const MessageMapEntry<T>> map) {
        for (const MessageMapEntry<T>& entry : map) {
            auto handler = entry.handler;
            m_messageMap.push_back(
                {entry.event, entry.id, [this, handler] { (static_cast<T*>(this)->*handler)(); }});
        }
    }

    // Binds a control to a member; throws std::logic_error for an id that is missing or names a
    // control of another kind.
    template <class W> void bindControl(int id, W*& member) {
        member = qobject_cast<W*>(item(id));
        if (!member)
            throw std::logic_error("dialog " + std::to_string(m_template.id) + " has no control " +
                                   std::to_string(id) + " of that kind");
    }

    virtual void doDataExchange() {}
    // Answers true to let the platform put the focus on the first control that takes it.
    virtual bool onInitDialog() { return true; }
    // The default handling of a system command.
    virtual void onSysCommand(unsigned command);
    // The default handling of Close: the dialog ends as cancelled.
    virtual void onClose() { endDialog(kIdCancel); }
    virtual void onOK() { endDialog(kIdOk); }
    virtual void onCancel() { endDialog(kIdCancel); }

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    struct MapEntry {
        Event event;
        int id;
        std::function<void()> handler;
    };

    void prepare();
    void buildControls();
    void buildMenu(int menuId);
    void buildSystemMenu();
    QWidget* createControl(const ControlTemplate& control);
    void fitTexts();
    void runHandler(const std::function<void()>& handler);

    const DialogTemplate& m_template;
    QFont m_font;
    DialogBaseUnits m_units;
    QWidget* m_client = nullptr;
    QMenuBar* m_menuBar = nullptr;
    QMenu* m_systemMenu = nullptr;
    std::vector<QWidget*> m_controls;
    std::unordered_map<int, QWidget*> m_byId;
    std::vector<MapEntry> m_messageMap;
    bool m_created = false;
    bool m_ending = false;
    int m_handlerDepth = 0;
    QElapsedTimer m_sinceLiveRepaint;
};

} // namespace wendlow::platform
