#pragma once

#include "platform/tvkit/TvAlert.h"

#include <QList>

// What a question's buttons stand for, by name, so that code reads `answer == TvAnswer::Delete` and never
// counts buttons: a button added in front of another cannot make it mean something else.
enum class TvAnswer {
    None,
    OK,
    Cancel,
    Delete,
    Update,
    NotUpdate,
    Forget,
    Reconnect,
    DontReconnect,
};

// The one shape of the questions windows ask: a message over an informative text, and buttons in order,
// each standing for an answer. The first button is the default one; Escape and closing the alert mean the
// cancel button, which every question names (Escape never accepts anything).
class TvQuestion
{
public:
    TvQuestion(TvAlert::Style style, const QString &message, const QString &informative = {})
    {
        m_alert.style = style;
        m_alert.messageText = message;
        m_alert.informativeText = informative;
        m_alert.defaultButton = 0;
    }

    // The next button, standing for `answer`.
    TvQuestion &button(const QString &title, TvAnswer answer)
    {
        m_alert.buttons << title;
        m_answers << answer;
        return *this;
    }

    // The next button, which Escape and closing the alert mean as well.
    TvQuestion &cancelButton(const QString &title, TvAnswer answer = TvAnswer::Cancel)
    {
        m_alert.cancelButton = int(m_alert.buttons.size());
        return button(title, answer);
    }

    const TvAlert &alert() const { return m_alert; }

    // The answer of a result: its button's. A question withdrawn or dismissed (the application quits) comes
    // back as its cancel button; a response no button gave is None.
    TvAnswer answerOf(const TvAlertResult &result) const
    {
        const int index = result.response - TvAlert::FirstButtonReturn;
        return index >= 0 && index < m_answers.size() ? m_answers[index] : TvAnswer::None;
    }

private:
    TvAlert m_alert;
    QList<TvAnswer> m_answers;
};
