/*
 * Lets the user pick private key files and imports them into a BraskPrivateKeyContainer. The
 * chooser opens in .ssh under the real home path, shows hidden files and allows several files.
 * When no file is chosen or the store is gone, the handler gets CancelResponse and an empty list;
 * otherwise it gets OKResponse with the imported keys. Import errors are then shown as a chain of
 * alert sheets, one per error.
 */
#include "app/preferences/BraskPrivateKeyImportPanel.h"

#include "app/toolkit/TvFileChooser.h"
#include "app/toolkit/TvSheetAlertRunner.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "platform/tvkit/TvKit.h"

#include <QDir>
#include <QPointer>

namespace {
// Shows the errors one after another, each once the previous sheet ended.
void showErrors(QPointer<QWidget> window, QList<TvError> errors)
{
    // The chain stops at the end of the list, or as soon as the window is destroyed, and the
    // remaining errors are dropped.
    if (errors.isEmpty() || !window)
        return;
    const TvError first = errors.takeFirst();
    // Each sheet's completion shows the next, with the list already shortened by one.
    TvSheetAlertRunner(window).beginSheet(TvAlert::withError(first),
        [window, errors = std::move(errors)](const TvAlertResult &) { showErrors(window, errors); });
}
} // namespace

void BraskPrivateKeyImportPanel::importPrivateKeyWithSheetModalForWindow(
    QWidget *window, BraskPrivateKeyContainer *store, TvFileChooser &chooser, CompletionHandler completionHandler)
{
    TvFileChooserRequest request;
    request.kind = TvFileChooserRequest::Kind::Open;
    request.title = QStringLiteral("Import Private Key files");
    request.prompt = QStringLiteral("Import");
    request.message = QStringLiteral("Please choose private key (aka identity) files:");
    request.directory = QDir(TvKitGetUserRealHomePath()).filePath(QStringLiteral(".ssh"));
    request.allowsMultipleSelection = true;
    request.showsHiddenFiles = true;

    QPointer<QWidget> sheetWindow(window);
    // Guarded pointers, so a window or store destroyed while the chooser is open reads as null
    // instead of dangling.
    QPointer<BraskPrivateKeyContainer> keys(store);
    chooser.begin(window, request,
        [sheetWindow, keys, completionHandler = std::move(completionHandler)](const QList<QUrl> &chosen) {
            if (chosen.isEmpty() || !keys) {
                if (completionHandler)
                    completionHandler(CancelResponse, {});
                return;
            }
            BraskPrivateKeyContainer::ImportOutcome outcome = keys->importPrivateKeysAtURLs(chosen);
            if (completionHandler)
                completionHandler(OKResponse, outcome.imported);
            // After the handler, as the panel's own errors come after its completion.
            TvKitDispatchAsyncOnMainQueue(
                [sheetWindow, errors = std::move(outcome.errors)] { showErrors(sheetWindow, errors); });
        });
}
