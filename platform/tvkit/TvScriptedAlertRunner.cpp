/*
 * Answers alerts from a queue of scripted answers instead of showing them, recording every alert
 * it is asked. A held answer keeps a nested event loop running, as a real modal alert would, until
 * cancelCurrent() or a time limit ends it.
 */
#include "platform/tvkit/TvScriptedAlertRunner.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

TvAlertResult TvScriptedAlertRunner::runModal(const TvAlert &alert)
{
    m_asked.append(alert);
    if (m_answers.empty())
        return TvAlertResult::cancelledAnswer(alert);

    Answer answer = m_answers.front();
    m_answers.pop_front();

    // An escape answer is the cancelled answer with its cancelled flag cleared, so it reads as the
    // person dismissing the alert rather than the alert being withdrawn.
    if (answer.escape) {
        TvAlertResult result = TvAlertResult::cancelledAnswer(alert);
        result.cancelled = false;
        return result;
    }
    if (answer.hold) {
        // Like a real modal alert, keep the main thread's events flowing while it is open.
        m_showing = true;
        m_cancelRequested = false;
        QEventLoop loop;
        QTimer poll;
        // cancelCurrent() only sets a flag, and this poll every 5 ms turns that flag into quitting
        // the loop.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (m_cancelRequested)
                loop.quit();
        });
        poll.start(5);
        if (answer.whileOpen)
            QTimer::singleShot(0, &loop, answer.whileOpen);
        // A held answer never lasts longer than 60 seconds, even when nothing cancels it.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        m_showing = false;
        return TvAlertResult::cancelledAnswer(alert);
    }

    TvAlertResult result;
    result.response = answer.response;
    result.suppressionState = answer.suppressionState.value_or(alert.suppressionState);
    // A scripted value that is missing falls back to the field's own value: with two fields and
    // one scripted value, the result holds the scripted first value and the alert's second.
    for (size_t i = 0; i < alert.fields.size(); ++i)
        result.fieldValues << (qsizetype(i) < answer.fieldValues.size() ? answer.fieldValues[i]
                                                                        : alert.fields[i].value);
    return result;
}

void TvScriptedAlertRunner::cancelCurrent()
{
    m_cancelRequested = true;
}
