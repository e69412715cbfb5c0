#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QToolButton;
class TvSaveSearchPanelControllerDelegate;

// The sheet in which the user names a smart group and edits its search text ("keywords"), to create a
// group or to edit or delete one. It only collects the two texts and keeps its buttons valid; it ends
// with a code that tells its window what to do. Escape and closing the sheet are Cancel: Qt's own
// "rejected" code would read as Save here, so every end goes through the three buttons' codes.
class TvSaveSearchPanelController : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QString smartGroupName READ smartGroupName WRITE setSmartGroupName NOTIFY smartGroupNameChanged)
    Q_PROPERTY(QString keywords READ keywords WRITE setKeywords NOTIFY keywordsChanged)

public:
    enum ReturnCode { Save = 0, Cancel = 1, Delete = 2 };

    TvSaveSearchPanelController(const QString &smartGroupName, const QString &searchingText, QWidget *parent = nullptr);
    ~TvSaveSearchPanelController() override;

    QString smartGroupName() const { return m_smartGroupName; }
    void setSmartGroupName(const QString &name);
    QString keywords() const { return m_keywords; }
    void setKeywords(const QString &keywords);

    TvSaveSearchPanelControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(TvSaveSearchPanelControllerDelegate *delegate) { m_delegate = delegate; }

    QLineEdit *nameTextField() const { return m_nameTextField; }
    QLineEdit *keywordsTextField() const { return m_keywordsTextField; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *deleteButton() const { return m_deleteButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

    // The code the sheet ended with; Cancel until it has ended. A sheet ends once.
    int returnCode() const { return m_returnCode; }

    void save();
    void cancel();
    void deleteSmartGroup();
    // Escape and the window's close button.
    void reject() override;

Q_SIGNALS:
    void smartGroupNameChanged(const QString &name);
    void keywordsChanged(const QString &keywords);
    // The sheet ended with `returnCode` (Save, Cancel or Delete); it is hidden by then.
    void ended(int returnCode);

private:
    QToolButton *helpButton(const QString &objectName, const QString &helpText);
    void validate();
    void end(ReturnCode code);

    QLineEdit *m_nameTextField;
    QLineEdit *m_keywordsTextField;
    QPushButton *m_saveButton;
    QPushButton *m_deleteButton;
    QPushButton *m_cancelButton;
    QString m_smartGroupName;
    QString m_keywords;
    TvSaveSearchPanelControllerDelegate *m_delegate = nullptr;
    int m_returnCode = Cancel;
    bool m_ended = false;
};
