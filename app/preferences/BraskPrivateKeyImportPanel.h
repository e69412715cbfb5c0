#pragma once

#include "credentials/BraskPrivateKeyModel.h"

#include <QList>

#include <functional>
#include <memory>

class BraskPrivateKeyContainer;
class QWidget;
class TvFileChooser;

// The key store's import panel: an open panel, window-modal to the asking window, that picks key files
// (several at once, hidden files shown, starting in ~/.ssh), imports each into the key store, refreshes
// it, and answers the panel's response with the imported records. Each import error is then shown as a
// sheet on the window, one after another.
class BraskPrivateKeyImportPanel
{
public:
    // Response 1: the panel's OK; 0: cancelled. The records are empty for any response but 1.
    using CompletionHandler = std::function<void(int response, QList<std::shared_ptr<BraskPrivateKeyModel>> imported)>;

    static constexpr int OKResponse = 1;
    static constexpr int CancelResponse = 0;

    static void importPrivateKeyWithSheetModalForWindow(
        QWidget *window, BraskPrivateKeyContainer *store, TvFileChooser &chooser, CompletionHandler completionHandler);
};
