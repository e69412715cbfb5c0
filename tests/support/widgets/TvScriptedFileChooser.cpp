/*
 * Records each request, then answers it from the main queue with the next scripted URL list; an
 * empty script yields an empty list, which is a cancel.
 */
#include "tests/support/widgets/TvScriptedFileChooser.h"

#include "platform/tvkit/TvKit.h"

void TvScriptedFileChooser::begin(QWidget *window, const TvFileChooserRequest &request, Completion completion)
{
    m_asked.append(Asked{window, request});
    QList<QUrl> chosen;
    if (!m_answers.empty()) {
        chosen = std::move(m_answers.front());
        m_answers.pop_front();
    }
    TvKitDispatchAsyncOnMainQueue([chosen = std::move(chosen), completion = std::move(completion)] {
        if (completion)
            completion(chosen);
    });
}
