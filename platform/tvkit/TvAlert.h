#pragma once

#include "platform/tvkit/TvError.h"

#include <QString>
#include <QStringList>

#include <vector>

// A text field shown under an alert's message (a password prompt's secure field, say).
struct TvAlertField
{
    QString placeholder;
    QString toolTip;
    bool secure = false;
    QString value;
};

// What an alert asks, free of any widget so the core libraries can build and test their questions.
// Button i answers 1000 + i, as the first button answers 1000.
struct TvAlert
{
    enum class Style { Informational, Warning, Critical };

    static constexpr int FirstButtonReturn = 1000;
    static constexpr int NoButtonReturn = 0;

    Style style = Style::Warning;
    QString messageText;
    QString informativeText;
    QStringList buttons;
    // The button that Escape and closing the window mean (index into buttons, -1: none). Escape never
    // means a button that accepts something, so every question names its cancel button.
    int cancelButton = -1;
    int defaultButton = 0;
    bool showsSuppressionButton = false;
    QString suppressionButtonTitle;
    bool suppressionState = false;
    std::vector<TvAlertField> fields;

    // The alert that reports an error: its description over its recovery suggestion, one button.
    static TvAlert withError(const TvError &error, const QString &buttonTitle = QStringLiteral("OK"))
    {
        TvAlert alert;
        alert.style = Style::Warning;
        alert.messageText = error.description;
        alert.informativeText = error.recoverySuggestion;
        alert.buttons = {buttonTitle};
        alert.cancelButton = 0;
        return alert;
    }

    // The alert that tells of a change the person asked for and something refused: what could not be done,
    // over the reason and what to do about it, one button.
    static TvAlert withRefusal(const QString &message, const TvError &why)
    {
        TvAlert alert = withError(why);
        alert.messageText = message;
        alert.informativeText = why.description;
        if (!why.recoverySuggestion.isEmpty())
            alert.informativeText += QStringLiteral("\n\n") + why.recoverySuggestion;
        return alert;
    }

    int responseForButton(int index) const { return FirstButtonReturn + index; }
    // The answer of an alert dismissed without a button: its cancel button, or no button at all.
    int cancelResponse() const
    {
        return cancelButton >= 0 && cancelButton < buttons.size() ? responseForButton(cancelButton) : NoButtonReturn;
    }
};

// The answer: the button's code, and the state the user left the check box and fields in.
struct TvAlertResult
{
    int response = TvAlert::NoButtonReturn;
    // Withdrawn by its owner or dismissed because the application quits; response is the cancel answer.
    bool cancelled = false;
    bool suppressionState = false;
    QStringList fieldValues;

    static TvAlertResult cancelledAnswer(const TvAlert &alert)
    {
        TvAlertResult result;
        result.response = alert.cancelResponse();
        result.cancelled = true;
        result.suppressionState = alert.suppressionState;
        for (const auto &field : alert.fields)
            result.fieldValues << field.value;
        return result;
    }
};
