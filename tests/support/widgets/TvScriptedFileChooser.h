#pragma once

#include "app/toolkit/TvFileChooser.h"

#include <deque>

// Answers panels from a script instead of a person and records every request. Like a real panel it
// answers after begin has returned, from the main thread's event loop. With nothing scripted it cancels.
class TvScriptedFileChooser : public TvFileChooser
{
public:
    struct Asked
    {
        QWidget *window = nullptr;
        TvFileChooserRequest request;
    };

    void enqueue(QList<QUrl> chosen) { m_answers.push_back(std::move(chosen)); }
    void enqueueCancel() { m_answers.push_back({}); }

    const QList<Asked> &asked() const { return m_asked; }

    void begin(QWidget *window, const TvFileChooserRequest &request, Completion completion) override;

private:
    std::deque<QList<QUrl>> m_answers;
    QList<Asked> m_asked;
};
