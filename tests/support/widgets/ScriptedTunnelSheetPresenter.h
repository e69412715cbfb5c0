#pragma once

#include "app/mainwindow/TunnelSheetPresenter.h"

#include <QList>

#include <deque>

// Answers tunnel sheets from a script instead of a person, and records every sheet asked for. Like the
// real sheet it answers after beginSheet has returned, from the main thread's event loop. With nothing
// scripted a sheet is cancelled.
class ScriptedTunnelSheetPresenter : public TunnelSheetPresenter
{
public:
    // What a scripted OK does to the sheet's profile before it is handed back.
    using Edit = std::function<void(BraskSessionController &profile)>;

    struct Asked
    {
        QWidget *window = nullptr;
        Mode mode = Mode::Add;
        std::shared_ptr<BraskSessionController> profile;
    };

    void enqueueOk(Edit edit) { m_answers.push_back(std::move(edit)); }
    void enqueueCancel() { m_answers.push_back(nullptr); }

    const QList<Asked> &asked() const { return m_asked; }

    void beginSheet(
        QWidget *window, Mode mode, std::shared_ptr<BraskSessionController> profile, Completion completion) override;

private:
    std::deque<Edit> m_answers;
    QList<Asked> m_asked;
};
