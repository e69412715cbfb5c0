#pragma once

#include "platform/widgets/TvAlertDialog.h"

#include <QApplication>

// The alert a window shows now: the visible alert dialog on top; none when no alert is open.
inline TvAlertDialog *openAlert()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<TvAlertDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}
