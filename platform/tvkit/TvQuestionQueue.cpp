#include "platform/tvkit/TvQuestionQueue.h"

#include "platform/tvkit/TvImmortal.h"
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
    // The asker's own runner (main thread), else none: the queue's shows it.
    std::shared_ptr<TvAlertRunner> ownRunner;
    // Guarded by the queue's mutex: the runner showing it while it is open, and whether a later
    // main-thread question took it off the screen.
    std::shared_ptr<TvAlertRunner> shownBy;
    bool setAside = false;
    TvAlertResult result;
};

TvQuestionQueue &TvQuestionQueue::shared()
{
    // Engine threads that outlive main() may still ask; they are answered "cancelled", never by a
    // destroyed queue.
    static TvImmortal<TvQuestionQueue> instance;
    return *instance;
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
    return m_waiting.size() + m_open.size();
}

TvAlertResult TvQuestionQueue::ask(const void *owner, const TvAlert &alert)
{
    auto question = std::make_shared<Question>();
    question->owner = owner;
    question->alert = alert;

    if (TvMainQueue::isMainThread())
        return askOnMainThread(question);

    {
        std::lock_guard lock(m_mutex);
        if (m_cancelAll || !QCoreApplication::instance() || m_refusing.count(owner))
            return TvAlertResult::cancelledAnswer(alert);
        m_waiting.push_back(question);
        // Queued under the lock, so a question that pendingCount counts already has its turn on the way.
        TvMainQueue::shared().dispatchAsync([this] { pump(); });
    }

    std::unique_lock lock(question->mutex);
    question->cv.wait(lock, [&] { return question->answered; });
    return question->result;
}

TvAlertResult TvQuestionQueue::ask(const void *owner, const TvAlert &alert, TvAlertRunner &runner)
{
    if (!TvMainQueue::isMainThread())
        return ask(owner, alert);
    auto question = std::make_shared<Question>();
    question->owner = owner;
    question->alert = alert;
    // Not owned: the asker's runner outlives its own question.
    question->ownRunner = std::shared_ptr<TvAlertRunner>(std::shared_ptr<TvAlertRunner>(), &runner);
    return askOnMainThread(question);
}

TvAlertResult TvQuestionQueue::askOnMainThread(const std::shared_ptr<Question> &question)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelAll || !runnerFor(*question) || m_refusing.count(question->owner))
            return TvAlertResult::cancelledAnswer(question->alert);
    }
    const TvAlertResult result = show(question);
    // Questions from engine threads waited while this one was open.
    TvMainQueue::shared().dispatchAsync([this] { pump(); });
    return result;
}

std::shared_ptr<TvAlertRunner> TvQuestionQueue::runnerFor(const Question &question) const
{
    return question.ownRunner ? question.ownRunner : m_runner;
}

void TvQuestionQueue::pump()
{
    std::shared_ptr<Question> question;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open.empty() || m_waiting.empty())
            return;
        question = m_waiting.front();
        m_waiting.pop_front();
        if (!m_runner || m_cancelAll) {
            finish(question, TvAlertResult::cancelledAnswer(question->alert));
            TvMainQueue::shared().dispatchAsync([this] { pump(); });
            return;
        }
    }

    finish(question, show(question));
    // The next question is shown from a fresh event, not from inside this one's frame.
    TvMainQueue::shared().dispatchAsync([this] { pump(); });
}

TvAlertResult TvQuestionQueue::show(const std::shared_ptr<Question> &question)
{
    std::shared_ptr<TvAlertRunner> runner;
    std::shared_ptr<TvAlertRunner> below;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open.empty()) {
            // Only a main-thread question arrives while another is open, from inside that one's frame:
            // the open one leaves the screen until this one is answered.
            m_open.back()->setAside = true;
            below = m_open.back()->shownBy;
        }
        m_open.push_back(question);
        runner = question->shownBy = runnerFor(*question);
    }
    if (below)
        below->cancelCurrent();

    for (;;) {
        const TvAlertResult result
            = runner ? runner->runModal(question->alert) : TvAlertResult::cancelledAnswer(question->alert);
        std::lock_guard lock(m_mutex);
        bool withdrawn;
        {
            std::lock_guard questionLock(question->mutex);
            withdrawn = question->withdrawn;
        }
        const bool showAgain = question->setAside && !withdrawn && runnerFor(*question);
        question->setAside = false;
        if (!showAgain) {
            question->shownBy.reset();
            m_open.erase(std::find(m_open.begin(), m_open.end(), question));
            return withdrawn || !runner ? TvAlertResult::cancelledAnswer(question->alert) : result;
        }
        runner = question->shownBy = runnerFor(*question);
    }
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
            // A question set aside is off the screen already and is not shown again.
            if (m_open.empty() || m_open.back() != question)
                return;
            runner = question->shownBy;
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
    std::vector<std::shared_ptr<Question>> open;
    {
        std::lock_guard lock(m_mutex);
        auto mine = [owner](const auto &q) { return q->owner == owner; };
        std::copy_if(m_waiting.begin(), m_waiting.end(), std::back_inserter(dropped), mine);
        m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), mine), m_waiting.end());
        for (const auto &question : m_open) {
            if (!mine(question))
                continue;
            std::lock_guard questionLock(question->mutex);
            question->withdrawn = true;
            open.push_back(question);
        }
    }
    for (const auto &question : dropped)
        finish(question, TvAlertResult::cancelledAnswer(question->alert));
    for (const auto &question : open) {
        // The asker is released now; the alert itself closes on the main thread.
        finish(question, TvAlertResult::cancelledAnswer(question->alert));
        cancelShowingOnMainThread(question);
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
    std::vector<std::shared_ptr<Question>> open;
    {
        std::lock_guard lock(m_mutex);
        m_cancelAll = true;
        dropped.swap(m_waiting);
        open = m_open;
        for (const auto &question : open) {
            std::lock_guard questionLock(question->mutex);
            question->withdrawn = true;
        }
    }
    for (const auto &question : dropped)
        finish(question, TvAlertResult::cancelledAnswer(question->alert));
    for (const auto &question : open) {
        finish(question, TvAlertResult::cancelledAnswer(question->alert));
        cancelShowingOnMainThread(question);
    }
}

void TvQuestionQueue::resetCancelled()
{
    std::lock_guard lock(m_mutex);
    m_cancelAll = false;
}
