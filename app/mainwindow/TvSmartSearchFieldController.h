#pragma once

#include "app/mainwindow/TvSmartGroupEntry.h"
#include "app/mainwindow/TvSmartGroupItemViewDelegate.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class QAction;
class QLineEdit;
class QMenu;
class TvSectionTitleView;
class TvSmartSearchFieldControllerDelegate;

// Drives the main window's search field: typing, Return and the cancel button become calls on its
// delegate, and the field's pop-up menu holds the recent searches and a smart-group section (one row per
// group with its hit count, then the commands to create, import and export groups). It knows nothing of
// tunnels or of the settings store: groups and actions come from and go to the delegate.
class TvSmartSearchFieldController : public QObject, public TvSmartGroupItemViewDelegate
{
    Q_OBJECT

public:
    // Items of the menu the smart-group section adds, found and removed again by this tag.
    static constexpr int SmartGroupItemTag = -1000;
    // Search-field template tags: the recents' title, the recent entries, items shown only with recents,
    // the item shown only without.
    static constexpr int RecentsTitleTag = 1000;
    static constexpr int RecentsItemTag = 1001;
    static constexpr int RecentsShownTag = 1002;
    static constexpr int NoRecentsTag = 1003;
    static constexpr int MaximumRecents = 7;

    // Takes over `searchField`: its typing, its cancel button and its menu button.
    explicit TvSmartSearchFieldController(QLineEdit *searchField, QObject *parent = nullptr);
    ~TvSmartSearchFieldController() override;

    QLineEdit *searchField() const { return m_searchField; }
    TvSmartSearchFieldControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(TvSmartSearchFieldControllerDelegate *delegate) { m_delegate = delegate; }

    // The field's menu; its sections are brought up to date each time it is about to show.
    QMenu *runTimeSearchFieldMenu() const { return m_menu; }
    // The field's button that clears it, and the one that opens the menu.
    QAction *cancelButton() const { return m_cancelAction; }
    QAction *menuButton() const { return m_menuAction; }
    // Newest first, at most MaximumRecents.
    const QStringList &recentSearches() const { return m_recentSearches; }
    // The tag an item of the menu carries (0 for none).
    static int tagOf(const QAction *item);

    // Opens the menu under the field.
    void popUpMenu();

    void searchFieldAction();
    void controlTextDidEndEditing();
    void controlTextDidChange(const QString &text);
    void cancelButtonAction(QObject *sender);
    void actionSearchWithText(const QString &text);
    TvSmartGroupEntries actionUpdateSmartGroups();
    void updateSearchFieldNTrigerSearch(const QString &searchText) override;
    void updateSmartGroupMenuItems(QMenu *menu);
    void clearRecentSearches();

private:
    void setupSmartGroupMenu();
    void updateRecentSearchItems();
    void addRecentSearch(const QString &text);
    QAction *addTitle(const QString &title, int tag, QPointer<TvSectionTitleView> &view);
    QAction *addCommand(
        const QString &title, const QString &objectName, void (TvSmartSearchFieldController::*command)());
    void newSmartGroupAction();
    void importSmartGroupsAction();
    void exportSmartGroupsAction();

    QLineEdit *m_searchField;
    TvSmartSearchFieldControllerDelegate *m_delegate = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_cancelAction = nullptr;
    QAction *m_menuAction = nullptr;
    QPointer<TvSectionTitleView> m_recentSearchesTitleView;
    QPointer<TvSectionTitleView> m_noRecentSearchesTitleView;
    QPointer<TvSectionTitleView> m_smartGroupsTitleView;
    QStringList m_recentSearches;
    // Return ends the editing too: that end must not search a second time.
    bool m_returnPressed = false;
};
