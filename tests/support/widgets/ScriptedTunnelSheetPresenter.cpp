/*
 * Records each sheet request, then answers it on the main queue after beginSheet returns, using
 * the next scripted edit or a cancel when the script is empty.
 */
#include "tests/support/widgets/ScriptedTunnelSheetPresenter.h"

#include "platform/tvkit/TvKit.h"
#include "session/BraskSessionController.h"

void ScriptedTunnelSheetPresenter::beginSheet(
    QWidget *window, Mode mode, std::shared_ptr<BraskSessionController> profile, Completion completion)
{
    m_asked.append(Asked{window, mode, profile});
    Edit edit;
    if (!m_answers.empty()) {
        edit = std::move(m_answers.front());
        m_answers.pop_front();
    }
    TvKitDispatchAsyncOnMainQueue(
        [edit = std::move(edit), profile = std::move(profile), completion = std::move(completion)] {
            if (!completion)
                return;
            // A null edit, whether from enqueueCancel or an empty script, cancels the sheet:
            // completion gets no profile.
            if (!edit) {
                completion(nullptr);
                return;
            }
            edit(*profile);
            completion(profile);
        });
}
