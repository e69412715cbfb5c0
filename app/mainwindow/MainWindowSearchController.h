#pragma once

#include "app/mainwindow/TvSaveSearchPanelControllerDelegate.h"
#include "app/mainwindow/TvSmartSearchFieldControllerDelegate.h"
#include "app/store/BraskSmartGroup.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class MorvanePreferences;
class QAction;
class QLineEdit;
class TvSSHBackupModule;
class TvSaveSearchBar;
class TvSaveSearchPanelController;
class TvSheetAlertRunner;
class TvSmartSearchFieldController;

// The main window's search and smart groups: the search field narrows the table to the store's hits, the
// save-search bar offers to save the search as a smart group or to edit the group it is, and the
// smart-group sheet, the delete question and the smart-group import and export change the stored groups.
// Everything goes through the settings store; the table follows the store's displayed list.
//
// A search is a smart group's when its text equals the group's search text ignoring case and diacritics;
// the text is never read as a pattern.
class MainWindowSearchController : public QObject,
                                   public TvSmartSearchFieldControllerDelegate,
                                   public TvSaveSearchPanelControllerDelegate
{
    Q_OBJECT

public:
    // `window` holds the sheets and questions; the field and the bar are made here for the window to
    // place. `backup` runs the smart-group import and export and must outlive this object.
    MainWindowSearchController(
        MorvanePreferences &preferences, QWidget *window, TvSSHBackupModule &backup, QObject *parent = nullptr);
    ~MainWindowSearchController() override;

    QLineEdit *searchField() const { return m_searchField; }
    TvSmartSearchFieldController *searchFieldController() const { return m_searchFieldController.get(); }
    TvSaveSearchBar *saveSearchView() const { return m_saveSearchView; }
    // The smart-group sheet while it is open.
    TvSaveSearchPanelController *saveSearchPanelController() const;
    // The Find command (Ctrl+F), on the window.
    QAction *findAction() const { return m_findAction; }

    // The first of `groups` whose search text equals `text` ignoring case and diacritics.
    static std::optional<qsizetype> smartGroupIndexForText(const BraskSmartGroupList &groups, const QString &text);

    // The search field's delegate.
    void actionSearch(const QString &text) override;
    void actionSearchFieldDidChange(const QString &text) override;
    void actionCancelButtonClicked(QObject *sender) override;
    TvSmartGroupEntries actionUpdateSmartGroups() override;
    void actionNewSmartGroups() override;
    void actionImportSmartGroups() override;
    void actionExportSmartGroups() override;
    // The sheet's delegate: the table follows the keywords as they are typed.
    void actionKeywordsDidChange(const QString &text) override;

    void saveSearchButtonClicked();
    void newSmartGroup();
    // Asks whether to delete the smart group whose search text is exactly the field's text.
    void popUpDeleteSmartGroup();
    // Every stored group to a file "Smart-Group-Entries-<date>.json" the user picks.
    void exportSmartGroups();
    void importSmartGroups();
    void performFindPanelAction();
    // Puts a smart group's search into the field and runs it (a group chosen in the status menu).
    void toggleSmartGroupWithSearchText(const QString &searchText);
    // Clears the search, as the field's cancel button does.
    void searchFieldCancelButtonClickedManual();

    void popupSaveSearchToolbar(const QString &text);
    void cancelSaveSearchToolbar();
    TvSmartGroupEntries updateSmartGroups();
    void popUpNewNEditSmartGroup();
    // One smart group of an import: 0 imported (added and stored), 1 already there, 2 malformed.
    int smartGroupImportHandler(const std::shared_ptr<BraskSmartGroup> &group);

private:
    void sheetEnded(int returnCode, const QString &name, const QString &keywords);

    MorvanePreferences &m_preferences;
    QPointer<QWidget> m_window;
    TvSSHBackupModule &m_backup;
    QLineEdit *m_searchField;
    std::unique_ptr<TvSmartSearchFieldController> m_searchFieldController;
    TvSaveSearchBar *m_saveSearchView;
    QAction *m_findAction;
    std::unique_ptr<TvSheetAlertRunner> m_alerts;
    QPointer<TvSaveSearchPanelController> m_saveSearchPanelController;
};
