/*
 * Runs the main window's search field, its save-search bar and the smart groups (saved searches)
 * kept in the preferences. Typing or choosing a group searches the tunnels through the preferences
 * and then opens or closes the bar. The bar's save button opens a sheet, and its delete button
 * opens a question; each rewrites the whole stored group list. Groups are matched by their folded
 * search text, except in the delete question, which compares text exactly. Completions that run
 * later hold a QPointer and do nothing once this controller is gone.
 */
#include "app/mainwindow/MainWindowSearchController.h"

#include "app/mainwindow/TvSaveSearchBar.h"
#include "app/mainwindow/TvSaveSearchPanelController.h"
#include "app/mainwindow/TvSmartSearchFieldController.h"
#include "app/store/MorvanePreferences.h"
#include "app/store/MorvaneSearchFolding.h"
#include "app/store/TvSSHBackupModule.h"
#include "app/toolkit/TvSheetAlertRunner.h"
#include "platform/tvkit/TvKit.h"
#include "platform/tvkit/TvQuestion.h"
#include "platform/tvkit/TvUserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>

namespace {

// Translates in the "MainWindowController" context, so these strings share their translations with
// the main window's.
QString localized(const char *text)
{
    return QCoreApplication::translate("MainWindowController", text);
}

std::shared_ptr<BraskSmartGroup> makeSmartGroup(const QString &name, const QString &searchText)
{
    auto group = std::make_shared<BraskSmartGroup>();
    group->setSmartgroup_name(name);
    group->setSearch_text(searchText);
    return group;
}

} // namespace

// The field, the bar and the find action are made as children of `window`, so they live in it
// rather than in this object.
MainWindowSearchController::MainWindowSearchController(
    MorvanePreferences &preferences, QWidget *window, TvSSHBackupModule &backup, QObject *parent)
    : QObject(parent),
      m_preferences(preferences),
      m_window(window),
      m_backup(backup),
      m_searchField(new QLineEdit(window)),
      m_searchFieldController(std::make_unique<TvSmartSearchFieldController>(m_searchField)),
      m_saveSearchView(new TvSaveSearchBar(window)),
      m_findAction(new QAction(QStringLiteral("Find"), window)),
      m_alerts(std::make_unique<TvSheetAlertRunner>(window))
{
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchFieldController->setDelegate(this);
    // The bar starts out closed; it opens only when a search has text to save.
    m_saveSearchView->closeBar(false);
    connect(m_saveSearchView, &TvSaveSearchBar::saveSearchButtonClicked, this,
        &MainWindowSearchController::saveSearchButtonClicked);
    connect(m_saveSearchView, &TvSaveSearchBar::deleteSmartGroupRequested, this,
        &MainWindowSearchController::popUpDeleteSmartGroup);

    m_findAction->setObjectName(QStringLiteral("performFindPanelAction"));
    // The standard Find shortcut works anywhere in the window, not only while the field has focus.
    m_findAction->setShortcut(QKeySequence::Find);
    m_findAction->setShortcutContext(Qt::WindowShortcut);
    window->addAction(m_findAction);
    connect(m_findAction, &QAction::triggered, this, &MainWindowSearchController::performFindPanelAction);
}

MainWindowSearchController::~MainWindowSearchController()
{
    // The field outlives this object inside its window: it must not call back into it.
    m_searchFieldController->setDelegate(nullptr);
    if (m_saveSearchPanelController)
        m_saveSearchPanelController->setDelegate(nullptr);
}

TvSaveSearchPanelController *MainWindowSearchController::saveSearchPanelController() const
{
    return m_saveSearchPanelController;
}

// Returns the first group whose folded search text equals the folded `text`, so a later duplicate
// is never reached. Returns nothing when no group matches or the list is empty.
std::optional<qsizetype> MainWindowSearchController::smartGroupIndexForText(
    const BraskSmartGroupList &groups, const QString &text)
{
    const QString folded = MorvaneFoldForSearch(text);
    for (qsizetype i = 0; i < groups.size(); ++i)
        if (MorvaneFoldForSearch(groups[i]->search_text()) == folded)
            return i;
    return std::nullopt;
}

// ---------------------------------------------------------------- searching

void MainWindowSearchController::actionSearch(const QString &text)
{
    // Searches first, so the bar opens with the preferences' tunnel list as it stands after the
    // search.
    m_preferences.searchTunnels(text);
    popupSaveSearchToolbar(text);
}

void MainWindowSearchController::actionSearchFieldDidChange(const QString &text)
{
    actionSearch(text);
}

// Closes the bar before the preferences are told the field is empty.
void MainWindowSearchController::actionCancelButtonClicked(QObject *sender)
{
    Q_UNUSED(sender);
    cancelSaveSearchToolbar();
    m_preferences.searchFieldCleared();
}

// Gives the field focus, then runs the field controller's own cancel as if its cancel button had
// been clicked.
void MainWindowSearchController::searchFieldCancelButtonClickedManual()
{
    m_searchField->setFocus();
    m_searchFieldController->cancelButtonAction(nullptr);
}

void MainWindowSearchController::performFindPanelAction()
{
    // Selects everything so that the next keystroke replaces the previous search instead of adding
    // to it.
    m_searchField->setFocus(Qt::ShortcutFocusReason);
    m_searchField->selectAll();
}

void MainWindowSearchController::toggleSmartGroupWithSearchText(const QString &searchText)
{
    m_searchField->setFocus();
    // Searches explicitly after setting the text, so the search does not depend on the field
    // reporting the change itself.
    m_searchField->setText(searchText);
    actionSearch(searchText);
}

// ---------------------------------------------------------------- the save-search bar

void MainWindowSearchController::popupSaveSearchToolbar(const QString &text)
{
    // Text with nothing to search on closes the bar. Otherwise the bar shows the tunnel count, and
    // the name of the stored group whose folded text matches, if any.
    if (MorvanePreferences::subStringInSearchText(text).isEmpty()) {
        cancelSaveSearchToolbar();
        return;
    }
    const BraskSmartGroupList groups = m_preferences.smartGroups();
    std::optional<QString> groupName;
    if (const auto index = smartGroupIndexForText(groups, text))
        groupName = groups[*index]->smartgroup_name();
    m_saveSearchView->popUp(m_preferences.tunnels().size(), groupName);
}

void MainWindowSearchController::cancelSaveSearchToolbar()
{
    m_saveSearchView->closeBar();
}

// Builds one entry per stored group, in stored order, each with its hit count against the
// preferences' tunnels.
TvSmartGroupEntries MainWindowSearchController::updateSmartGroups()
{
    TvSmartGroupEntries entries;
    for (const auto &group : m_preferences.smartGroups())
        entries.append({group->smartgroup_name(), group->search_text(), group->hitCount(m_preferences)});
    return entries;
}

TvSmartGroupEntries MainWindowSearchController::actionUpdateSmartGroups()
{
    return updateSmartGroups();
}

// ---------------------------------------------------------------- the smart-group sheet

void MainWindowSearchController::saveSearchButtonClicked()
{
    popUpNewNEditSmartGroup();
}

void MainWindowSearchController::newSmartGroup()
{
    popUpNewNEditSmartGroup();
}

void MainWindowSearchController::actionNewSmartGroups()
{
    newSmartGroup();
}

void MainWindowSearchController::popUpNewNEditSmartGroup()
{
    // Only one sheet opens at a time, and none opens once the window is gone.
    if (m_saveSearchPanelController || !m_window)
        return;
    const QString text = m_searchField->text();
    const BraskSmartGroupList groups = m_preferences.smartGroups();
    // The sheet's name defaults to the field's text, or "smart group" when the field is empty. If
    // the text matches a stored group, that group's name is used instead, so saving edits it.
    // Example: field "prod" whose folded text matches a group named "Production" opens the sheet
    // named "Production".
    QString name = text.isEmpty() ? QStringLiteral("smart group") : text;
    if (const auto index = smartGroupIndexForText(groups, text))
        name = groups[*index]->smartgroup_name();

    auto *sheet = new TvSaveSearchPanelController(name, text, m_window);
    sheet->setDelegate(this);
    m_saveSearchPanelController = sheet;
    // Reads the name and keywords before the sheet is scheduled for deletion. The delegate is
    // unhooked so the sheet cannot call back, and the pointer is cleared so a new sheet may open.
    connect(sheet, &TvSaveSearchPanelController::ended, this, [this, sheet](int returnCode) {
        const QString groupName = sheet->smartGroupName();
        const QString keywords = sheet->keywords();
        sheet->setDelegate(nullptr);
        sheet->deleteLater();
        m_saveSearchPanelController.clear();
        sheetEnded(returnCode, groupName, keywords);
    });
    sheet->open();
}

// The sheet's keywords are mirrored into the field as they are typed; empty keywords count as a
// cancel.
void MainWindowSearchController::actionKeywordsDidChange(const QString &text)
{
    m_searchField->setText(text);
    if (text.isEmpty())
        actionCancelButtonClicked(nullptr);
    else
        actionSearch(text);
}

void MainWindowSearchController::sheetEnded(int returnCode, const QString &name, const QString &keywords)
{
    // A cancelled sheet changes nothing.
    if (returnCode == TvSaveSearchPanelController::Cancel)
        return;
    const auto group = makeSmartGroup(name, keywords);
    // After the sheet has gone, so the field can take the keyboard back.
    const QPointer<MainWindowSearchController> self(this);
    if (returnCode == TvSaveSearchPanelController::Save) {
        TvKitDispatchAsyncOnMainQueue([self, group] {
            if (!self)
                return;
            // Replaces the group with the same folded text, so saving an existing search renames
            // it instead of adding a second group. A new text is appended at the end.
            BraskSmartGroupList groups = self->m_preferences.smartGroups();
            if (const auto index = smartGroupIndexForText(groups, group->search_text()))
                groups[*index] = group;
            else
                groups.append(group);
            self->m_preferences.setSmartGroups(groups);
            self->popupSaveSearchToolbar(self->m_searchField->text());
            self->m_searchField->setFocus();
        });
    } else if (returnCode == TvSaveSearchPanelController::Delete) {
        TvKitDispatchAsyncOnMainQueue([self, group] {
            if (!self)
                return;
            BraskSmartGroupList groups = self->m_preferences.smartGroups();
            const QString folded = MorvaneFoldForSearch(group->search_text());
            // Removes every group whose folded text matches, not just the first one.
            groups.removeIf([&](const auto &stored) { return MorvaneFoldForSearch(stored->search_text()) == folded; });
            self->m_preferences.setSmartGroups(groups);
            // Cancels the search as though the field's cancel button had been clicked.
            self->searchFieldCancelButtonClickedManual();
            self->m_searchField->setFocus();
        });
    }
}

// ---------------------------------------------------------------- the delete question

void MainWindowSearchController::popUpDeleteSmartGroup()
{
    // Finds the first group whose stored search text equals the field's text exactly. With no such
    // group, no question is asked.
    const QString text = m_searchField->text();
    std::shared_ptr<BraskSmartGroup> group;
    for (const auto &stored : m_preferences.smartGroups())
        if (stored->search_text() == text) {
            group = stored;
            break;
        }
    if (!group)
        return;

    TvQuestion question(TvAlert::Style::Warning,
        localized("Are you sure you want to permanently delete Smart Group “%1”?").arg(group->smartgroup_name()),
        QStringLiteral(
            "Deleting a Smart Group removes it but does not delete its contents. You can't undo this action."));
    question.button(localized("Delete Smart Group"), TvAnswer::Delete).cancelButton(localized("Cancel"));
    const QPointer<MainWindowSearchController> self(this);
    m_alerts->beginSheet(question.alert(), [self, group, question](const TvAlertResult &answer) {
        if (!self || question.answerOf(answer) != TvAnswer::Delete)
            return;
        BraskSmartGroupList groups = self->m_preferences.smartGroups();
        // Removes the group itself, and also any group with the same name and text, so a copy
        // re-read from the store still matches.
        groups.removeIf([&](const auto &stored) {
            return stored == group
                || (stored->smartgroup_name() == group->smartgroup_name()
                    && stored->search_text() == group->search_text());
        });
        self->m_preferences.setSmartGroups(groups);
        self->popupSaveSearchToolbar(self->m_searchField->text());
        self->m_searchField->setFocus();
    });
}

// ---------------------------------------------------------------- export and import

void MainWindowSearchController::exportSmartGroups()
{
    BraskModelList entries;
    for (const auto &group : m_preferences.smartGroups())
        entries.append(group);
    // Writes every stored group, in stored order, under the base name "Smart-Group-Entries".
    m_backup.exportEntries(entries, m_window, QStringLiteral("Smart-Group-Entries"), nullptr);
}

void MainWindowSearchController::actionExportSmartGroups()
{
    exportSmartGroups();
}

void MainWindowSearchController::importSmartGroups()
{
    const QPointer<MainWindowSearchController> self(this);
    // Each imported model goes through smartGroupImportHandler. Once this controller is gone,
    // every further entry is reported as malformed. The last callback hands back the user
    // defaults' claimed write failure, or an empty status when the controller is gone.
    m_backup.importWithClass(
        QStringLiteral("BraskSmartGroup"), m_window,
        [self](const BraskModelPtr &model) {
            return self ? self->smartGroupImportHandler(std::dynamic_pointer_cast<BraskSmartGroup>(model))
                        : int(TvSSHImportResultMalformed);
        },
        nullptr, [self] { return self ? self->m_preferences.userDefaults().claimWriteFailure() : TvStatus(); });
}

void MainWindowSearchController::actionImportSmartGroups()
{
    importSmartGroups();
}

int MainWindowSearchController::smartGroupImportHandler(const std::shared_ptr<BraskSmartGroup> &group)
{
    // A model that is not a smart group casts to null and counts as malformed, as does a group
    // with an empty name or search text.
    if (!group || group->smartgroup_name().isEmpty() || group->search_text().isEmpty())
        return TvSSHImportResultMalformed;
    BraskSmartGroupList groups = m_preferences.smartGroups();
    // A group whose folded text matches a stored one is skipped, not merged.
    if (smartGroupIndexForText(groups, group->search_text()))
        return TvSSHImportResultAlreadyExists;
    groups.append(group);
    // Stores the list after each imported group, so groups imported before a failure stay stored.
    m_preferences.setSmartGroups(groups);
    return TvSSHImportResultImported;
}
