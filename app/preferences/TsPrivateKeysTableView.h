#pragma once

#include "credentials/BraskPrivateKeyContainer.h"
#include "platform/tvkit/TvError.h"

#include <QPointer>
#include <QTableView>

// The key table of the Private Keys pane, whose name cells rename key files in place. The text a cell
// held when its editing began is kept; ending the edit with another text asks the key store to move the
// file. A refused name (an existing one, a path separator, "." or "..") shows the error as a sheet on the
// table's window and keeps the cell in editing; a name the store took is written into the record.
class TsPrivateKeysTableView : public QTableView
{
    Q_OBJECT

public:
    explicit TsPrivateKeysTableView(QWidget *parent = nullptr);

    void setPrivateKeyContainer(BraskPrivateKeyContainer *store) { m_store = store; }

    // The cell's text when its editing began.
    const QString &cachedValue() const { return m_cachedValue; }

    using QTableView::edit;

    // Ends an open rename as Return would (the preferences window leaving the pane).
    void commitEditing();
    // Whether a cell is being edited.
    bool isEditing() const { return state() == EditingState; }

protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void commitData(QWidget *editor) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    QString editorText(QWidget *editor) const;
    void refuse(QWidget *editor, const TvError &error);

    QPointer<BraskPrivateKeyContainer> m_store;
    QString m_cachedValue;
    // The editor whose text was refused: it stays open, and while the error is shown the focus it loses
    // to the sheet neither renames again nor ends the edit.
    QPointer<QWidget> m_refusedEditor;
    bool m_errorShown = false;
};
