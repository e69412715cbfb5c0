#pragma once

#include "platform/tvkit/TvAlertRunner.h"

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

// Questions and prompts put to the user, from engine threads and from the main thread alike. They are
// shown one at a time on the main thread, never stacked; the asking thread waits for its answer. An
// owner (a tunnel) can withdraw its questions, and quitting answers every question "cancelled", so no
// engine thread waits forever for a person.
class TvQuestionQueue
{
public:
    static TvQuestionQueue &shared();

    // The runner that shows questions; tests install a scripted one. Main thread.
    void setRunner(std::shared_ptr<TvAlertRunner> runner);
    std::shared_ptr<TvAlertRunner> runner() const;

    // Asks and waits for the answer. From any thread. The main thread cannot wait for a question open
    // below it on its own stack: its question is shown at once, and the one open until then is taken
    // off the screen and shown again once this one is answered.
    TvAlertResult ask(const void *owner, const TvAlert &alert);
    // The same for a question that must be shown by `runner` (window-modally to a sheet, say). Main
    // thread; elsewhere the queue's own runner shows it.
    TvAlertResult ask(const void *owner, const TvAlert &alert, TvAlertRunner &runner);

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
    TvAlertResult askOnMainThread(const std::shared_ptr<Question> &question);
    TvAlertResult show(const std::shared_ptr<Question> &question);
    std::shared_ptr<TvAlertRunner> runnerFor(const Question &question) const;
    void finish(const std::shared_ptr<Question> &question, const TvAlertResult &result);
    void cancelShowingOnMainThread(const std::shared_ptr<Question> &question);

    mutable std::mutex m_mutex;
    std::shared_ptr<TvAlertRunner> m_runner;
    std::deque<std::shared_ptr<Question>> m_waiting;
    // Questions whose alert runs on the main thread's stack, innermost last: only the last is on the
    // screen, those before it were set aside by it and come back when it is answered.
    std::vector<std::shared_ptr<Question>> m_open;
    bool m_cancelAll = false;
    std::unordered_set<const void *> m_refusing;
};
