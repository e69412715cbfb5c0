/*
 * Gives the process one scheduler that runs each task from a Qt single-shot timer owned by the
 * application object, on the main thread's event loop.
 */
#include "session/BraskRetryScheduler.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

class MainThreadScheduler : public BraskRetryScheduler
{
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        // With no application object the task is dropped, never run.
        if (auto *app = QCoreApplication::instance())
            QTimer::singleShot(delay, app, std::move(task));
    }
};

} // namespace

std::shared_ptr<BraskRetryScheduler> BraskRetryScheduler::mainThreadScheduler()
{
    static const auto scheduler = std::make_shared<MainThreadScheduler>();
    return scheduler;
}
