#pragma once

#include <QString>

class QWidget;
class TvPopover;

// Opens the invalid-field notice at `anchor` (the field or its marker): the message, plain, in a popover
// named "fieldInvalidPopover" whose label is "fieldInvalidTitle".
TvPopover *TvShowFieldInvalidPopover(QWidget *anchor, const QString &message);
