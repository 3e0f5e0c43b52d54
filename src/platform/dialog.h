#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "controls.h"
#include "resources.h"

namespace wendlow::platform {

// The events a message map binds. Command is a menu command; Close is the request to close the
// window (its close box, the system menu's Close, Alt+F4).
enum class Event { Clicked, SelChange, Command, Close };

template <class T> struct MessageMapEntry {
    Event event;
    int id;
    void (T::*handler)();
};

// The toolkit's window behind a dialog; each back end defines it.
class DialogWindow;
// The queue between a dialog and the work it runs in the background (background_work.h).
struct BackgroundWork;

// A dialog built from a template: its controls by id, its menu, its system menu, a message
// map that dispatches events to member functions, and a modal run. Every handler runs inside
// dispatch, which shows a failed file operation in a stop-icon message box and ends the handler
// there, and while a handler runs only paints reach the window, no input.
class Dialog {
public:
    explicit Dialog(int templateId, Dialog* parent = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Builds the controls, binds them, runs onInitDialog and shows the dialog without waiting.
    // doModal calls it; tests call it to drive the dialog themselves.
    void create();
    // Shows the dialog and waits until it ends; answers the value given to endDialog.
    int doModal();
    void endDialog(int result);
    // The value given to endDialog; 0 while the dialog runs.
    int result() const { return m_result; }
    bool isVisible() const;

    const DialogTemplate& dialogTemplate() const { return m_template; }
    Dialog* parent() const { return m_parent; }
    std::string caption() const;
    // The control with that id, or an empty Control.
    Control item(int id) const;
    // Every control in template order, labels included.
    const std::vector<Control>& controls() const { return m_controls; }
    // Empty when the template has none.
    Menu menuBar() const;
    Menu systemMenu() const;
    // The big and small icon of the window.
    void setIcon(int iconId);

    // Sends an event through the message map as if the user had caused it.
    bool dispatch(Event event, int id);
    // Runs a system command as the system menu would.
    void systemCommand(unsigned command);
    bool isInHandler() const { return m_handlerDepth > 0; }

    // Paints the given controls now if the last such paint is at least kLiveRepaintInterval old.
    // Long handlers call it at every step so that the window shows their progress.
    void liveRepaint(std::initializer_list<const Control*> controls);
    static constexpr int kLiveRepaintIntervalMs = 30;

    DialogWindow* window() const { return m_window.get(); }

    // Runs work on a worker thread and returns once it has ended, throwing what it threw. The
    // window keeps answering meanwhile: it repaints, moves and answers the system's pings. Its
    // controls and menus take no input, not even for later; close, Alt+F4 and Esc go to
    // onStopRequest instead.
    void runInBackground(const std::function<void()>& work);
    bool isBusy() const { return m_busy; }
    // Whether the work that runInBackground runs has ended, though its loop may not have
    // returned yet (a question asked meanwhile is still open). False when no work runs.
    bool backgroundEnded() const;
    // From the worker: runs call on the dialog's thread and waits for it, throwing what it
    // threw. On the dialog's thread it runs call at once.
    void callOnDialogThread(const std::function<void()>& call);
    // From the worker: queues update for the dialog's thread, which applies what is queued, in
    // order, every kLiveRepaintIntervalMs, at most one update of each slot at a time. With
    // replacesPrevious an update replaces one of the same slot queued just before it, so that a
    // burst of positions shows only its last. On the dialog's thread it applies update at once.
    void postUpdate(int slot, std::function<void()> update, bool replacesPrevious = true);
    // For the back ends: runs the calls that wait and, on a tick or when the work has ended,
    // applies the queued updates. Answers true once the work has ended and all is applied.
    bool serviceBackground(bool tick);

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
    template <class C> void bindControl(int id, C& member) {
        Control control = item(id);
        if (!control || !C::accepts(control.kind()))
            throw std::logic_error("dialog " + std::to_string(m_template.id) + " has no control " +
                                   std::to_string(id) + " of that kind");
        static_cast<Control&>(member) = control;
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
    // Close, Alt+F4 or Esc while work runs in the background.
    virtual void onStopRequest() {}

private:
    friend class DialogWindow;

    struct MapEntry {
        Event event;
        int id;
        std::function<void()> handler;
    };

    // Called by the back end: once for each control it made, in template order, and once when
    // the controls are made, to bind them and run onInitDialog. Answers onInitDialog's answer.
    void addControl(Control control);
    bool initDialog();
    void runHandler(const std::function<void()>& handler);

    const DialogTemplate& m_template;
    Dialog* m_parent;
    std::unique_ptr<DialogWindow> m_window;
    std::vector<Control> m_controls;
    std::unordered_map<int, Control> m_byId;
    std::vector<MapEntry> m_messageMap;
    int m_result = 0;
    int m_handlerDepth = 0;
    std::chrono::steady_clock::time_point m_lastLiveRepaint;
    std::shared_ptr<BackgroundWork> m_background;
    bool m_busy = false;
};

} // namespace wendlow::platform
