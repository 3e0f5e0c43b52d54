// Long work on a worker thread, with the dialog's own loop running meanwhile: the parts every
// back end shares.
#include "background_work.h"

#include <algorithm>
#include <vector>

#include "dialog.h"

namespace wendlow::platform {

// m_background is set before the thread starts, so work can reach the shared state through
// callOnDialogThread and postUpdate from its first step. The worker holds work by reference, which
// stays valid because the thread is joined before this method returns.
void Dialog::runInBackground(const std::function<void()>& work) {
    auto background = std::make_shared<BackgroundWork>();
    m_background = background;
    m_busy = true;
    std::thread worker([background, &work] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            // An exception that left the thread's function would terminate the program, so it is
            // kept here and rethrown on the dialog's thread after the join.
            error = std::current_exception();
        }
        std::function<void()> wake;
        {
            std::lock_guard lock(background->mutex);
            background->ended = true;
            background->error = error;
            wake = background->wake;
        }
        // Called with the mutex released, because serviceBackground needs that mutex.
        if (wake)
            wake();
    });
    {
        std::lock_guard lock(background->mutex);
        background->worker = worker.get_id();
    }
    runBusyLoop(*this, *background);
    worker.join();
    // With ended set, this pass takes the whole queue, so updates the loop left behind still show
    // before m_background is reset.
    serviceBackground(true);
    m_busy = false;
    m_background.reset();
    if (background->error)
        std::rethrow_exception(background->error);
}

bool Dialog::backgroundEnded() const {
    std::shared_ptr<BackgroundWork> background = m_background;
    if (!background)
        return false;
    std::lock_guard lock(background->mutex);
    return background->ended;
}

void Dialog::callOnDialogThread(const std::function<void()>& call) {
    std::shared_ptr<BackgroundWork> background = m_background;
    if (!background || background->worker != std::this_thread::get_id()) {
        call();
        return;
    }
    // The queue holds only a pointer to this object on the worker's stack, so the worker must not
    // leave before done is set.
    BackgroundWork::Call waiting{call, nullptr, false};
    std::function<void()> wake;
    {
        std::lock_guard lock(background->mutex);
        background->calls.push_back(&waiting);
        wake = background->wake;
    }
    if (wake)
        wake();
    std::unique_lock lock(background->mutex);
    // Testing done under the mutex covers an answer that came before the wait began, as well as
    // spurious wakeups.
    background->answered.wait(lock, [&] { return waiting.done; });
    if (waiting.error)
        std::rethrow_exception(waiting.error);
}

void Dialog::postUpdate(int slot, std::function<void()> update, bool replacesPrevious) {
    std::shared_ptr<BackgroundWork> background = m_background;
    if (!background || background->worker != std::this_thread::get_id()) {
        update();
        return;
    }
    std::lock_guard lock(background->mutex);
    // Only the last entry can be replaced, which keeps the order between slots: slots 1, 1, 2, 1
    // leave three entries, 1, 2, 1.
    if (replacesPrevious && !background->updates.empty() && background->updates.back().slot == slot)
        background->updates.back().apply = std::move(update);
    else
        background->updates.push_back({slot, std::move(update)});
}

bool Dialog::serviceBackground(bool tick) {
    std::shared_ptr<BackgroundWork> background = m_background;
    if (!background)
        return true;
    for (;;) {
        std::deque<BackgroundWork::Update> updates;
        BackgroundWork::Call* call = nullptr;
        bool ended = false;
        {
            std::lock_guard lock(background->mutex);
            ended = background->ended;
            // What the worker said before a call or its end shows before them; a tick shows
            // what came first, one update of each slot, and leaves the rest for the next.
            std::deque<BackgroundWork::Update>& queued = background->updates;
            if (ended || !background->calls.empty()) {
                updates.swap(queued);
            } else if (tick) {
                // Stops at the first repeated slot: from slots 1, 2, 1, 3 a tick takes 1 and 2 and
                // leaves 1 and 3.
                std::vector<int> slots;
                while (!queued.empty() &&
                       std::find(slots.begin(), slots.end(), queued.front().slot) == slots.end()) {
                    slots.push_back(queued.front().slot);
                    updates.push_back(std::move(queued.front()));
                    queued.pop_front();
                }
            }
            if (!background->calls.empty()) {
                // Taken off the queue before it runs, so a nested event loop that services the
                // queue meanwhile can't run it twice.
                call = background->calls.front();
                background->calls.pop_front();
            }
        }
        for (BackgroundWork::Update& update : updates)
            update.apply();
        if (!call)
            return ended;
        try {
            call->run();
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            std::lock_guard lock(background->mutex);
            // Once done is set and the mutex released, the worker may return and destroy the call,
            // so call must not be used after this block.
            call->done = true;
        }
        background->answered.notify_all();
    }
}

} // namespace wendlow::platform
