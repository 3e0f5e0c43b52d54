// What every back end's dialog shares: binding, the message map's dispatch and the pace of the
// live repaint.
#include "dialog.h"

#include "archive/file_access.h"
#include "message_box.h"

namespace wendlow::platform {

void Dialog::addControl(Control control) {
    m_controls.push_back(control);
    if (control.id() != kStaticId)
        m_byId[control.id()] = control;
}

Control Dialog::item(int id) const {
    auto found = m_byId.find(id);
    return found == m_byId.end() ? Control{} : found->second;
}

bool Dialog::initDialog() {
    doDataExchange();
    bool setFocusHere = true;
    runHandler([&] { setFocusHere = onInitDialog(); });
    return setFocusHere;
}

bool Dialog::dispatch(Event event, int id) {
    // While work runs in the background the controls and menus take no input, and the ways out
    // ask whether to stop it instead.
    if (m_busy) {
        if (event == Event::Close ||
            ((event == Event::Clicked || event == Event::Command) && id == kIdCancel)) {
            runHandler([this] { onStopRequest(); });
            return true;
        }
        return false;
    }
    for (const MapEntry& entry : m_messageMap) {
        if (entry.event == event && entry.id == id) {
            runHandler(entry.handler);
            return true;
        }
    }
    // What the platform does for an event the program leaves to it.
    if ((event == Event::Clicked || event == Event::Command) && id == kIdOk) {
        runHandler([this] { onOK(); });
        return true;
    }
    if ((event == Event::Clicked || event == Event::Command) && id == kIdCancel) {
        runHandler([this] { onCancel(); });
        return true;
    }
    if (event == Event::Close) {
        runHandler([this] { onClose(); });
        return true;
    }
    return false;
}

void Dialog::systemCommand(unsigned command) {
    // Moving and minimising go on while work runs; Close asks whether to stop it. The program's
    // own items wait for the work to end.
    const unsigned kind = command & 0xFFF0;
    if (m_busy && kind != kScClose && kind != kScMinimize && kind != kScMove && kind != kScRestore)
        return;
    runHandler([this, command] { onSysCommand(command); });
}

void Dialog::runHandler(const std::function<void()>& handler) {
    if (m_handlerDepth == 0)
        m_lastLiveRepaint = std::chrono::steady_clock::now();
    ++m_handlerDepth;
    try {
        handler();
    } catch (const FileError& error) {
        errorBox(this, error.what());
    } catch (const std::exception& error) {
        // Nothing may unwind through the toolkit's event loop; any other failure is shown the
        // same way and ends its handler just as a file error does.
        errorBox(this, error.what());
    }
    --m_handlerDepth;
}

void Dialog::liveRepaint(std::initializer_list<const Control*> controls) {
    auto now = std::chrono::steady_clock::now();
    if (now - m_lastLiveRepaint < std::chrono::milliseconds(kLiveRepaintIntervalMs))
        return;
    m_lastLiveRepaint = now;
    if (!isVisible())
        return;
    for (const Control* control : controls)
        const_cast<Control*>(control)->repaint();
}

} // namespace wendlow::platform
