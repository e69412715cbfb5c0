#include "platform/tvkit/TvMainQueue.h"

#include "platform/tvkit/TvImmortal.h"
#include "platform/tvkit/TvQuestionQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>

struct TvMainQueue::Call
{
    enum class State { Queued, Running, Done, Abandoned };

    explicit Call(std::function<void()> t) : task(std::move(t)) { }

    std::function<void()> task;
    std::mutex mutex;
    std::condition_variable cv;
    State state = State::Queued;
};

TvMainQueue &TvMainQueue::shared()
{
    // Engine threads that outlive main() still leave the waiting list and ask whether quitting began.
    static TvImmortal<TvMainQueue> instance;
    return *instance;
}

bool TvMainQueue::isMainThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool TvMainQueue::dispatchSync(const std::function<void()> &task)
{
    if (isMainThread()) {
        task();
        return true;
    }
    auto *app = QCoreApplication::instance();
    if (!app)
        return false;

    // The task is copied into the call: a caller released by quitting returns while the posted event
    // still exists, and the event must not reach into the caller's frame.
    auto call = std::make_shared<Call>(task);
    {
        std::lock_guard lock(m_mutex);
        if (m_quitting)
            return false;
        m_waiting.insert(call);
    }
    QMetaObject::invokeMethod(
        app,
        [call] {
            {
                std::lock_guard lock(call->mutex);
                if (call->state != Call::State::Queued)
                    return;
                call->state = Call::State::Running;
            }
            call->task();
            std::lock_guard lock(call->mutex);
            call->state = Call::State::Done;
            call->cv.notify_all();
        },
        Qt::QueuedConnection);

    bool ran;
    {
        std::unique_lock lock(call->mutex);
        call->cv.wait(lock, [&] { return call->state == Call::State::Done || call->state == Call::State::Abandoned; });
        ran = call->state == Call::State::Done;
        call->task = nullptr;
    }
    std::lock_guard lock(m_mutex);
    m_waiting.erase(call);
    return ran;
}

void TvMainQueue::dispatchAsync(std::function<void()> task)
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

void TvMainQueue::beginQuit()
{
    {
        std::lock_guard lock(m_mutex);
        m_quitting = true;
        // A task that already runs on the main thread is left to finish: its caller may be waiting on
        // data the task is writing. Only tasks that have not started are abandoned.
        for (const auto &call : m_waiting) {
            std::lock_guard callLock(call->mutex);
            if (call->state == Call::State::Queued) {
                call->state = Call::State::Abandoned;
                call->cv.notify_all();
            }
        }
    }
    TvQuestionQueue::shared().cancelAll();
}

bool TvMainQueue::isQuitting() const
{
    std::lock_guard lock(m_mutex);
    return m_quitting;
}

void TvMainQueue::resetQuit()
{
    std::lock_guard lock(m_mutex);
    m_quitting = false;
    TvQuestionQueue::shared().resetCancelled();
}
