#pragma once

#include <QTest>

// Waits until `window` (a QWidget or a QWindow) is shown on the screen. QtTest's own default gives the event
// loop five seconds, which a busy machine may not; this deadline only keeps a broken test from hanging.
template <typename Window> bool waitForWindowExposed(Window *window)
{
    return QTest::qWaitForWindowExposed(window, 60000);
}
