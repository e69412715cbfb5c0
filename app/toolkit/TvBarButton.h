#pragma once

#include <QString>

class QToolButton;
class QWidget;

// A flat tool button of a button bar under a list (+, −, the gear): named for tests, with its text and
// tool tip (fixed texts only).
QToolButton *TvBarButton(const QString &objectName, const QString &text, const QString &toolTip, QWidget *parent);
