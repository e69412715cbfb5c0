#pragma once

#include "platform/tvkit/TvAlertRunner.h"

#include <QList>

#include <deque>
#include <functional>
#include <optional>

// Answers alerts from a script instead of a person and records every alert it was shown.
class TvScriptedAlertRunner : public TvAlertRunner
{
public:
    struct Answer
    {
        int response = TvAlert::FirstButtonReturn;
        std::optional<bool> suppressionState;
        // Values typed into the fields, in order; fields left out keep the alert's own value.
        QStringList fieldValues;
        // Keep the alert open until cancelCurrent() (or the deadline) instead of answering.
        bool hold = false;
        // Press Escape instead of a button.
        bool escape = false;
        // Run while a held alert is open, from the main thread's event loop (where a person would act).
        std::function<void()> whileOpen;
    };

    static Answer button(int index, QStringList fields = {}, std::optional<bool> suppression = {})
    {
        return Answer{TvAlert::FirstButtonReturn + index, suppression, std::move(fields), false, false};
    }
    static Answer holdOpen(std::function<void()> whileOpen = {})
    {
        return Answer{TvAlert::NoButtonReturn, {}, {}, true, false, std::move(whileOpen)};
    }
    static Answer escapeKey() { return Answer{TvAlert::NoButtonReturn, {}, {}, false, true}; }

    void enqueue(Answer answer) { m_answers.push_back(std::move(answer)); }

    // Alerts shown so far, in order.
    const QList<TvAlert> &asked() const { return m_asked; }
    // Whether a held alert is on the screen.
    bool isShowing() const { return visibleCount() > 0; }
    // The most alerts that were on the screen at once: a held alert counts until it is cancelled, an
    // answered one for the moment it is shown.
    int mostVisibleAtOnce() const { return m_mostVisible; }

    TvAlertResult runModal(const TvAlert &alert) override;
    void cancelCurrent() override;

private:
    int visibleCount() const;

    std::deque<Answer> m_answers;
    QList<TvAlert> m_asked;
    // One entry per held alert whose runModal has not returned, innermost last: whether it was cancelled.
    // An alert opened from inside another one's loop nests, as a modal dialog does.
    std::deque<bool> m_held;
    int m_mostVisible = 0;
};
