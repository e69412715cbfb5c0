/*
 * Builds a window-modal dialog with name and keywords fields, help buttons and Delete, Cancel and
 * Save buttons. Each field is bound both ways to m_smartGroupName or m_keywords through the
 * setters and their change signals. Every change reruns validate, and keyword changes also go to
 * the delegate. Every way out goes through end, which records the return code once, closes the
 * dialog with it and emits ended.
 */
#include "app/mainwindow/TvSaveSearchPanelController.h"

#include "app/mainwindow/TvSaveSearchPanelControllerDelegate.h"
#include "app/toolkit/TvPopoverHelperViewController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// Shown in a popover by the name field's help button.
const QString nameHelp
    = QStringLiteral("The name the smart group shows in the search field's menu and in the status menu.");
// Shown in a popover by the keywords field's help button.
const QString keywordsHelp = QStringLiteral(
    "Words separated by blanks. A tunnel belongs to the smart group when every word is found in its name, comment, "
    "server, user or port, or in one of its forwardings.");

// Points at 96 dpi: room for a name and a few keywords.
constexpr int fieldWidth = 260;

} // namespace

TvSaveSearchPanelController::TvSaveSearchPanelController(
    const QString &smartGroupName, const QString &searchingText, QWidget *parent)
    : QDialog(parent),
      m_nameTextField(new QLineEdit(this)),
      m_keywordsTextField(new QLineEdit(this)),
      m_saveButton(new QPushButton(QStringLiteral("Save"), this)),
      m_deleteButton(new QPushButton(QStringLiteral("Delete"), this)),
      m_cancelButton(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("saveSearchPanel"));
    setWindowTitle(QStringLiteral("Smart Group"));
    // Blocks only the parent window, not the whole application.
    setWindowModality(Qt::WindowModal);

    m_nameTextField->setObjectName(QStringLiteral("nameTextField"));
    m_keywordsTextField->setObjectName(QStringLiteral("keywordsTextField"));
    m_nameTextField->setMinimumWidth(fieldWidth);
    m_keywordsTextField->setPlaceholderText(QStringLiteral("keywords separated by blanks"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Return presses Save; Delete and Cancel do not become the default button when they take
    // focus.
    m_saveButton->setDefault(true);
    m_deleteButton->setAutoDefault(false);
    m_cancelButton->setAutoDefault(false);

    auto *nameLabel = new QLabel(QStringLiteral("Name:"), this);
    auto *keywordsLabel = new QLabel(QStringLiteral("Keywords:"), this);
    nameLabel->setBuddy(m_nameTextField);
    keywordsLabel->setBuddy(m_keywordsTextField);
    auto *fields = new QGridLayout;
    fields->addWidget(nameLabel, 0, 0, Qt::AlignRight);
    fields->addWidget(m_nameTextField, 0, 1);
    fields->addWidget(helpButton(QStringLiteral("nameHelpButton"), nameHelp), 0, 2);
    fields->addWidget(keywordsLabel, 1, 0, Qt::AlignRight);
    fields->addWidget(m_keywordsTextField, 1, 1);
    fields->addWidget(helpButton(QStringLiteral("keywordsHelpButton"), keywordsHelp), 1, 2);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_deleteButton);
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_saveButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    connect(m_saveButton, &QPushButton::clicked, this, &TvSaveSearchPanelController::save);
    connect(m_cancelButton, &QPushButton::clicked, this, &TvSaveSearchPanelController::cancel);
    connect(m_deleteButton, &QPushButton::clicked, this, &TvSaveSearchPanelController::deleteSmartGroup);

    // The fields edit the two values on every keystroke; the values fill the fields when set from outside.
    connect(m_nameTextField, &QLineEdit::textChanged, this, &TvSaveSearchPanelController::setSmartGroupName);
    connect(m_keywordsTextField, &QLineEdit::textChanged, this, &TvSaveSearchPanelController::setKeywords);
    connect(this, &TvSaveSearchPanelController::smartGroupNameChanged, this, &TvSaveSearchPanelController::validate);
    // Keyword changes reach the delegate only when one is set.
    connect(this, &TvSaveSearchPanelController::keywordsChanged, this, [this] {
        validate();
        if (m_delegate)
            m_delegate->actionKeywordsDidChange(m_keywordsTextField->text());
    });

    setKeywords(searchingText);
    // With an empty name, both the value and the field are already empty, so this returns without
    // a signal; hence the explicit validate below.
    setSmartGroupName(smartGroupName);
    // Checked at once, so a sheet opened without keywords starts with both buttons off.
    validate();
}

TvSaveSearchPanelController::~TvSaveSearchPanelController() = default;

QToolButton *TvSaveSearchPanelController::helpButton(const QString &objectName, const QString &helpText)
{
    auto *button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setText(QStringLiteral("?"));
    button->setAutoRaise(false);
    // Kept out of the tab order, so Tab moves only between the fields and buttons.
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QToolButton::clicked, this,
        [button, helpText] { TvPopoverHelperViewController::showHelp(button, helpText); });
    return button;
}

void TvSaveSearchPanelController::setSmartGroupName(const QString &name)
{
    // Returns only when both the value and the field already match, which ends the loop between
    // the field and this setter. Typing "a" calls this with "a": the value is stored, setText is
    // skipped because the field already holds "a", and the signal runs validate once.
    if (name == m_smartGroupName && name == m_nameTextField->text())
        return;
    m_smartGroupName = name;
    if (m_nameTextField->text() != name)
        m_nameTextField->setText(name);
    Q_EMIT smartGroupNameChanged(name);
}

void TvSaveSearchPanelController::setKeywords(const QString &keywords)
{
    if (keywords == m_keywords && keywords == m_keywordsTextField->text())
        return;
    m_keywords = keywords;
    if (m_keywordsTextField->text() != keywords)
        m_keywordsTextField->setText(keywords);
    Q_EMIT keywordsChanged(keywords);
}

void TvSaveSearchPanelController::validate()
{
    // Read from the fields: they are what the user sees.
    const bool valid = !m_nameTextField->text().isEmpty() && !m_keywordsTextField->text().isEmpty();
    m_saveButton->setEnabled(valid);
    // Delete needs a name and keywords just as Save does.
    m_deleteButton->setEnabled(valid);
}

void TvSaveSearchPanelController::save()
{
    end(Save);
}

void TvSaveSearchPanelController::cancel()
{
    end(Cancel);
}

void TvSaveSearchPanelController::deleteSmartGroup()
{
    end(Delete);
}

void TvSaveSearchPanelController::reject()
{
    // Escape and the window's close button arrive here, so they end the sheet as Cancel through
    // end.
    end(Cancel);
}

void TvSaveSearchPanelController::end(ReturnCode code)
{
    // A disabled button cannot be clicked, but a caller could still ask: the sheet never saves or deletes
    // a group without a name and keywords.
    if (code != Cancel && !m_saveButton->isEnabled())
        return;
    // A request after the sheet has ended does nothing, so the dialog is closed and ended is
    // emitted at most once.
    if (std::exchange(m_ended, true))
        return;
    // Stored before done(), so anything reacting to the dialog finishing can already read the
    // code.
    m_returnCode = code;
    QDialog::done(code);
    // Emitted only after the dialog has been closed with the same code.
    Q_EMIT ended(code);
}
