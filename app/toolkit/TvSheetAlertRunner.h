#pragma once

#include "platform/tvkit/TvAlertRunner.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class TvAlertDialog;

// Alerts on one window: each is shown as a sheet, window-modal to that window (or to a sheet, for a
// question that must sit on top of it), and answered by the pressed button's identity (1000, 1001,
// 1002...), Escape and closing meaning the alert's cancel button. The suppression check box and the
// accessory fields come back with the answer. Alerts that are not waited for use beginSheet; runModal
// serves the operations that return only once their prompt was answered, and keeps serving the main
// thread's queued calls while it waits. Main thread only. Without its window (it was destroyed) every
// alert answers "cancelled" at once.
class TvSheetAlertRunner : public TvAlertRunner
{
public:
    using Completion = std::function<void(const TvAlertResult &result)>;

    explicit TvSheetAlertRunner(QWidget *window);

    QWidget *window() const { return m_window; }

    // Opens the sheet and returns at once; `completion` gets the answer when the sheet ends.
    void beginSheet(const TvAlert &alert, Completion completion);

    TvAlertResult runModal(const TvAlert &alert) override;
    void cancelCurrent() override;

private:
    TvAlertDialog *makeSheet(const TvAlert &alert);

    QPointer<QWidget> m_window;
    QPointer<TvAlertDialog> m_current;
};
