/*
 * Answers modal alerts from a queue of scripted answers and records each one; a held answer spins
 * a nested event loop until cancelCurrent flags the innermost held alert.
 */
#include "tests/support/TvScriptedAlertRunner.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

int TvScriptedAlertRunner::visibleCount() const
{
    // Counts held alerts not yet cancelled; a cancelled one stays listed until its poll sees the
    // flag.
    return int(std::count(m_held.begin(), m_held.end(), false));
}

TvAlertResult TvScriptedAlertRunner::runModal(const TvAlert &alert)
{
    m_asked.append(alert);
    // The +1 is the alert shown now, even one answered at once.
    m_mostVisible = std::max(m_mostVisible, visibleCount() + 1);
    if (m_answers.empty())
        return TvAlertResult::cancelledAnswer(alert);

    Answer answer = m_answers.front();
    m_answers.pop_front();

    // Escape reuses the cancelled result but with cancelled cleared.
    if (answer.escape) {
        TvAlertResult result = TvAlertResult::cancelledAnswer(alert);
        result.cancelled = false;
        return result;
    }
    if (answer.hold) {
        // Like a real modal alert, keep the main thread's events flowing while it is open.
        const size_t level = m_held.size();
        m_held.push_back(false);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (m_held[level])
                loop.quit();
        });
        poll.start(5);
        if (answer.whileOpen)
            QTimer::singleShot(0, &loop, answer.whileOpen);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        m_held.pop_back();
        return TvAlertResult::cancelledAnswer(alert);
    }

    TvAlertResult result;
    result.response = answer.response;
    result.suppressionState = answer.suppressionState.value_or(alert.suppressionState);
    // With three fields and one scripted value, the last two keep the alert's own values.
    for (size_t i = 0; i < alert.fields.size(); ++i)
        result.fieldValues << (qsizetype(i) < answer.fieldValues.size() ? answer.fieldValues[i]
                                                                        : alert.fields[i].value);
    return result;
}

void TvScriptedAlertRunner::cancelCurrent()
{
    if (!m_held.empty())
        m_held.back() = true;
}
