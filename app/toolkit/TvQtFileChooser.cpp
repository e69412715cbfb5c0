#include "app/toolkit/TvQtFileChooser.h"

#include <QDir>
#include <QFileDialog>

void TvQtFileChooser::begin(QWidget *window, const TvFileChooserRequest &request, Completion completion)
{
    const bool opening = request.kind == TvFileChooserRequest::Kind::Open;
    auto *panel = new QFileDialog(window, request.title, request.directory);
    panel->setObjectName(QStringLiteral("filePanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    panel->setAcceptMode(opening ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (opening)
        panel->setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    else
        panel->setFileMode(QFileDialog::AnyFile);
    if (!request.nameFilters.isEmpty())
        panel->setNameFilters(request.nameFilters);
    if (!request.defaultSuffix.isEmpty())
        panel->setDefaultSuffix(request.defaultSuffix);
    if (!opening && !request.suggestedName.isEmpty())
        panel->selectFile(request.suggestedName);
    if (!request.nameFieldLabel.isEmpty())
        panel->setLabelText(QFileDialog::FileName, request.nameFieldLabel);
    if (request.showsHiddenFiles)
        panel->setFilter(panel->filter() | QDir::Hidden);
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, completion = std::move(completion)](int result) {
        const QList<QUrl> chosen = result == QDialog::Accepted ? panel->selectedUrls() : QList<QUrl>();
        if (completion)
            completion(chosen);
    });
    panel->open();
}
