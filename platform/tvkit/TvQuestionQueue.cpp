#include "platform/tvkit/TvQuestionQueue.h"

#include "platform/tvkit/TvMainQueue.h"

#include <QCoreApplication>

#include <algorithm>
#include <condition_variable>

struct TvQuestionQueue::Question
{
    const void *owner = nullptr;
    TvAlert alert;
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    bool withdrawn = false;
    TvAlertResult result;
};

TvQuestionQueue &TvQuestionQueue::shared()
{
    static TvQuestionQueue instance;
    return instance;
}

void TvQuestionQueue::setRunner(std::shared_ptr<TvAlertRunner> runner)
{
    std::lock_guard lock(m_mutex);
    m_runner = std::move(runner);
}

std::shared_ptr<TvAlertRunner> TvQuestionQueue::runner() const
{
    std::lock_guard lock(m_mutex);
    return m_runner;
}

size_t TvQuestionQueue::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size() + (m_showing ? 1 : 0);
}

TvAlertResult TvQuestionQueue::ask(const void *owner, const TvAlert &alert)
{
    auto question = std::make_shared<Question>();
    question->owner = owner;
    question->alert = alert;

    if (TvMainQueue::isMainThread()) {
        // The main thread cannot wait for a question shown below it on its own stack: it asks at once.
        std::shared_ptr<TvAlertRunner> runner;
        {
            std::lock_guard lock(m_mutex);
            if (m_cancelAll || !m_runner || m_refusing.count(owner))
                return TvAlertResult::cancelledAnswer(alert);
            runner = m_runner;
        }
        return runner->runModal(alert);
    }

    {
        std::lock_guard lock(m_mutex);
        if (m_cancelAll || !QCoreApplication::instance() || m_refusing.count(owner))
            return TvAlertResult::cancelledAnswer(alert);
        m_waiting.push_back(question);
    }
    TvMainQueue::shared().dispatchAsync([this] { pump(); });

    std::unique_lock lock(question->mutex);
    question->cv.wait(lock, [&] { return question->answered; });
    return question->result;
}

void TvQuestionQueue::pump()
{
    std::shared_ptr<Question> question;
    std::shared_ptr<TvAlertRunner> runner;
    {
        std::lock_guard lock(m_mutex);
        if (m_showing || m_waiting.empty())
            return;
        question = m_waiting.front();
        m_waiting.pop_front();
        if (!m_runner || m_cancelAll) {
            finish(question, TvAlertResult::cancelledAnswer(question->alert));
            TvMainQueue::shared().dispatchAsync([this] { pump(); });
            return;
        }
        m_showing = question;
        runner = m_runner;
    }

    TvAlertResult result = runner->runModal(question->alert);

    bool withdrawn;
    {
        std::lock_guard lock(m_mutex);
        m_showing.reset();
        std::lock_guard questionLock(question->mutex);
        withdrawn = question->withdrawn;
    }
    finish(question, withdrawn ? TvAlertResult::cancelledAnswer(question->alert) : result);
    // The next question is shown from a fresh event, not from inside this one's frame.
    TvMainQueue::shared().dispatchAsync([this] { pump(); });
}

void TvQuestionQueue::finish(const std::shared_ptr<Question> &question, const TvAlertResult &result)
{
    std::lock_guard lock(question->mutex);
    if (question->answered)
        return;
    question->result = result;
    question->answered = true;
    question->cv.notify_all();
}

void TvQuestionQueue::cancelShowingOnMainThread(const std::shared_ptr<Question> &question)
{
    auto cancel = [this, question] {
        std::shared_ptr<TvAlertRunner> runner;
        {
            std::lock_guard lock(m_mutex);
            if (m_showing != question)
                return;
            runner = m_runner;
        }
        if (runner)
            runner->cancelCurrent();
    };
    if (TvMainQueue::isMainThread())
        cancel();
    else
        TvMainQueue::shared().dispatchAsync(cancel);
}

void TvQuestionQueue::withdraw(const void *owner)
{
    std::vector<std::shared_ptr<Question>> dropped;
    std::shared_ptr<Question> showing;
    {
        std::lock_guard lock(m_mutex);
        auto mine = [owner](const auto &q) { return q->owner == owner; };
        std::copy_if(m_waiting.begin(), m_waiting.end(), std::back_inserter(dropped), mine);
        m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), mine), m_waiting.end());
        if (m_showing && m_showing->owner == owner) {
            showing = m_showing;
            std::lock_guard questionLock(showing->mutex);
            showing->withdrawn = true;
        }
    }
    for (const auto &question : dropped)
        finish(question, TvAlertResult::cancelledAnswer(question->alert));
    if (showing) {
        // The asker is released now; the alert itself closes on the main thread.
        finish(showing, TvAlertResult::cancelledAnswer(showing->alert));
        cancelShowingOnMainThread(showing);
    }
}

void TvQuestionQueue::setRefusing(const void *owner, bool refusing)
{
    {
        std::lock_guard lock(m_mutex);
        if (refusing)
            m_refusing.insert(owner);
        else
            m_refusing.erase(owner);
    }
    // A question queued before the mark is among the withdrawn ones; one asked after it is refused.
    if (refusing)
        withdraw(owner);
}

void TvQuestionQueue::cancelAll()
{
    std::deque<std::shared_ptr<Question>> dropped;
    std::shared_ptr<Question> showing;
    {
        std::lock_guard lock(m_mutex);
        m_cancelAll = true;
        dropped.swap(m_waiting);
        showing = m_showing;
        if (showing) {
            std::lock_guard questionLock(showing->mutex);
            showing->withdrawn = true;
        }
    }
    for (const auto &question : dropped)
        finish(question, TvAlertResult::cancelledAnswer(question->alert));
    if (showing) {
        finish(showing, TvAlertResult::cancelledAnswer(showing->alert));
        cancelShowingOnMainThread(showing);
    }
}

void TvQuestionQueue::resetCancelled()
{
    std::lock_guard lock(m_mutex);
    m_cancelAll = false;
}
