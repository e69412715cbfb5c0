/*
 * Runs an open or save panel as a non-blocking QFileDialog and reports the chosen URLs through a
 * completion. begin turns each request field into a dialog setting and opens the dialog. When the
 * dialog finishes, the completion gets the selection, or an empty list when it was not accepted.
 * The dialog deletes itself on close. A message forces Qt's own dialog, and showMessage inserts it
 * into that dialog's layout.
 */
#include "app/toolkit/TvQtFileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include <vector>

namespace {
// Qt's own file dialog has no place for a message: it goes into the dialog's grid, above everything else.
void showMessage(QFileDialog *panel, const QString &message)
{
    auto *label = new QLabel(message, panel);
    label->setObjectName(QStringLiteral("filePanelMessage"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // When the dialog's layout is not a grid, the label is simply appended. With no layout at all,
    // it stays an unplaced child of the panel.
    auto *grid = qobject_cast<QGridLayout *>(panel->layout());
    if (!grid) {
        if (panel->layout())
            panel->layout()->addWidget(label);
        return;
    }
    struct Placed
    {
        QLayoutItem *item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> placed;
    std::vector<int> stretches;
    for (int row = 0; row < grid->rowCount(); ++row)
        stretches.push_back(grid->rowStretch(row));
    // Items are taken from index 0 until none remain, reading each position before taking it.
    // Re-adding them all one row lower frees row 0 without breaking spans.
    while (grid->count() > 0) {
        Placed at{};
        grid->getItemPosition(0, &at.row, &at.column, &at.rowSpan, &at.columnSpan);
        at.item = grid->takeAt(0);
        placed.push_back(at);
    }
    // Every item one row down, each row keeping its stretch; the message takes the freed first row.
    for (const Placed &at : placed)
        grid->addItem(at.item, at.row + 1, at.column, at.rowSpan, at.columnSpan);
    for (int row = 0; row < int(stretches.size()); ++row)
        grid->setRowStretch(row + 1, stretches[row]);
    // Row 0 still holds the old first row's stretch; zeroing it keeps the message row from taking
    // stretched height.
    grid->setRowStretch(0, 0);
    grid->addWidget(label, 0, 0, 1, grid->columnCount());
}
} // namespace

void TvQtFileChooser::begin(QWidget *window, const TvFileChooserRequest &request, Completion completion)
{
    const bool opening = request.kind == TvFileChooserRequest::Kind::Open;
    auto *panel = new QFileDialog(window, request.title, request.directory);
    panel->setObjectName(QStringLiteral("filePanel"));
    // A desktop's native dialog cannot show the message; Qt's own can.
    if (!request.message.isEmpty())
        panel->setOption(QFileDialog::DontUseNativeDialog);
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
    if (!request.prompt.isEmpty())
        panel->setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.message.isEmpty())
        showMessage(panel, request.message);
    if (request.showsHiddenFiles)
        panel->setFilter(panel->filter() | QDir::Hidden);
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, completion = std::move(completion)](int result) {
        // Only an accepted dialog yields URLs; in ExistingFiles mode there may be several.
        const QList<QUrl> chosen = result == QDialog::Accepted ? panel->selectedUrls() : QList<QUrl>();
        if (completion)
            completion(chosen);
    });
    panel->open();
}
