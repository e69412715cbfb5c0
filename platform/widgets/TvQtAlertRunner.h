#pragma once

#include "platform/tvkit/TvAlertRunner.h"

#include <QPointer>

class QDialog;

// Shows alerts as Qt dialogs. Every text is plain: nothing a user, a file or a server supplies is
// rendered as rich text.
class TvQtAlertRunner : public TvAlertRunner
{
public:
    TvAlertResult runModal(const TvAlert &alert) override;
    void cancelCurrent() override;

private:
    QPointer<QDialog> m_current;
};
