#pragma once

// What a dialog shares with the work it runs on a worker thread: the updates waiting for the
// dialog's thread, the calls the worker waits on, and whether the work has ended. The back ends
// run the dialog's event loop meanwhile and wake it through wake.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace wendlow::platform {

class Dialog;

struct BackgroundWork {
    struct Update {
        int slot;
        std::function<void()> apply;
    };
    struct Call {
        std::function<void()> run;
        std::exception_ptr error;
        bool done = false;
    };

    std::mutex mutex;
    std::condition_variable answered;
    std::deque<Update> updates;
    std::deque<Call*> calls;
    bool ended = false;
    std::exception_ptr error;
    std::thread::id worker;
    // Set by the back end while its loop runs: makes the loop call serviceBackground soon. Safe
    // from any thread.
    std::function<void()> wake;
};

// Back end: runs the dialog's event loop until serviceBackground answers true, calling it at
// every wake and at least every kLiveRepaintIntervalMs, with the window's input held back.
void runBusyLoop(Dialog& dialog, BackgroundWork& work);

} // namespace wendlow::platform
