#pragma once

#include "platform/tvkit/TvAlertRunner.h"

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_set>

// Questions and prompts put to the user on behalf of engine threads. They are shown one after another
// on the main thread, never stacked; the asking thread waits for its answer. An owner (a tunnel) can
// withdraw its questions, and quitting answers every question "cancelled", so no engine thread waits
// forever for a person.
class TvQuestionQueue
{
public:
    static TvQuestionQueue &shared();

    // The runner that shows questions; tests install a scripted one. Main thread.
    void setRunner(std::shared_ptr<TvAlertRunner> runner);
    std::shared_ptr<TvAlertRunner> runner() const;

    // Asks and waits for the answer. From any thread; on the main thread the question is shown at once.
    TvAlertResult ask(const void *owner, const TvAlert &alert);

    // Answers the owner's waiting and open questions "cancelled". From any thread.
    void withdraw(const void *owner);
    // While refusing, the owner's open and waiting questions are withdrawn and every later one is answered
    // "cancelled" without being shown, however late an engine thread comes to ask. From any thread.
    void setRefusing(const void *owner, bool refusing);

    // Answers every question "cancelled", now and until resetCancelled().
    void cancelAll();
    void resetCancelled();

    // Questions waiting or open now.
    size_t pendingCount() const;

private:
    struct Question;

    void pump();
    void finish(const std::shared_ptr<Question> &question, const TvAlertResult &result);
    void cancelShowingOnMainThread(const std::shared_ptr<Question> &question);

    mutable std::mutex m_mutex;
    std::shared_ptr<TvAlertRunner> m_runner;
    std::deque<std::shared_ptr<Question>> m_waiting;
    std::shared_ptr<Question> m_showing;
    bool m_cancelAll = false;
    std::unordered_set<const void *> m_refusing;
};
