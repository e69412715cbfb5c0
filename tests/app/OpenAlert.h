#pragma once

#include "platform/widgets/TvAlertDialog.h"

#include <QApplication>

// The alert dialog shown now: the visible one on top, if any.
inline TvAlertDialog *openAlert()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<TvAlertDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}
