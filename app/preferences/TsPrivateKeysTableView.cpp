/*
 * Turns edits of the key table's name cell into renames of the key file through the key store.
 * Starting an edit remembers the old name. Committing calls the store's rename, and only a
 * successful rename writes the new name into the model. A refused rename shows its error as a
 * sheet, ignores commits and closes while the sheet is up, keeps the editor open, then puts focus
 * back on the refused text.
 */
#include "app/preferences/TsPrivateKeysTableView.h"

#include "app/preferences/BraskPrivateKeyTableModel.h"
#include "app/toolkit/TvSheetAlertRunner.h"
#include "credentials/BraskPrivateKeyContainer.h"

#include <QLineEdit>

TsPrivateKeysTableView::TsPrivateKeysTableView(QWidget *parent) : QTableView(parent) { }

bool TsPrivateKeysTableView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    const bool editing = QTableView::edit(index, trigger, event);
    // Only an edit that actually started on the name column records the starting name, which is
    // what the store renames from.
    if (editing && trigger != NoEditTriggers && index.column() == BraskPrivateKeyTableModel::NameColumn) {
        m_cachedValue = index.data(Qt::EditRole).toString();
        m_refusedEditor.clear();
    }
    return editing;
}

QString TsPrivateKeysTableView::editorText(QWidget *editor) const
{
    const auto *line = qobject_cast<QLineEdit *>(editor);
    // An editor that is not a line edit yields the starting name, which commitData treats as
    // unchanged.
    return line ? line->text() : m_cachedValue;
}

void TsPrivateKeysTableView::commitData(QWidget *editor)
{
    // The focus the editor loses to the error sheet is no new attempt.
    if (m_errorShown)
        return;
    m_refusedEditor.clear();
    const QString text = editorText(editor);
    // An unchanged name neither renames the file nor writes to the model.
    if (text == m_cachedValue)
        return;
    if (m_store) {
        // A set status means the rename was refused: the model keeps the old name, and the editor
        // keeps the typed text.
        if (const TvStatus refused = m_store->renamePrivateKey(m_cachedValue, text)) {
            refuse(editor, *refused);
            return;
        }
    }
    // Only after the store has moved the file does the delegate write the new name through
    // setData.
    QTableView::commitData(editor);
    // The new name becomes the base for any later commit from the same editor.
    m_cachedValue = text;
}

void TsPrivateKeysTableView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Escape gives up the rename and leaves the file as it is.
    if (hint == QAbstractItemDelegate::RevertModelCache && !m_errorShown) {
        m_refusedEditor.clear();
        QTableView::closeEditor(editor, hint);
        return;
    }
    // While the sheet is up, or for the editor whose text was refused, closing is ignored so the
    // text stays open for correction. The next commitData clears m_refusedEditor.
    if (m_errorShown || (m_refusedEditor && editor == m_refusedEditor))
        return;
    QTableView::closeEditor(editor, hint);
}

void TsPrivateKeysTableView::refuse(QWidget *editor, const TvError &error)
{
    m_refusedEditor = editor;
    m_errorShown = true;
    QPointer<TsPrivateKeysTableView> self(this);
    QPointer<QWidget> refusedEditor(editor);
    TvSheetAlertRunner(window()).beginSheet(TvAlert::withError(error), [self, refusedEditor](const TvAlertResult &) {
        if (!self)
            return;
        // Clearing the flag lets commits and closes work again once focus returns to the editor.
        self->m_errorShown = false;
        // Back to the text that was refused, so the user can correct it.
        if (refusedEditor) {
            refusedEditor->activateWindow();
            refusedEditor->setFocus(Qt::OtherFocusReason);
        }
    });
}

void TsPrivateKeysTableView::commitEditing()
{
    // Nothing is committed when no editor is open or while an error sheet is up.
    if (state() != EditingState || m_errorShown)
        return;
    // Item editors are direct children of the viewport. Each visible one is committed, then
    // closed; one whose rename was refused stays open because closeEditor ignores it.
    for (QLineEdit *editor : viewport()->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly)) {
        if (!editor->isVisible())
            continue;
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
    }
}
