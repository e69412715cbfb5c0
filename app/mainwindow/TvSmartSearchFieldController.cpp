/*
 * Connects a QLineEdit to a delegate and builds the field's pop-up menu. The constructor adds a
 * leading menu button and a trailing clear button, builds the menu's fixed items once, and
 * connects the field's signals: typing goes to controlTextDidChange, Return to searchFieldAction,
 * and the end of editing to controlTextDidEndEditing. Menu items carry an integer tag in a dynamic
 * property. updateRecentSearchItems and updateSmartGroupMenuItems find their items by that tag,
 * delete them and rebuild them each time the menu is about to show. A search reaches the delegate
 * only through actionSearchWithText, which drops the empty text, and m_returnPressed stops Return
 * and the editingFinished that follows it from searching twice.
 */
#include "app/mainwindow/TvSmartSearchFieldController.h"

#include "app/mainwindow/TvSectionTitleView.h"
#include "app/mainwindow/TvSmartGroupItemView.h"
#include "app/mainwindow/TvSmartSearchFieldControllerDelegate.h"
#include "app/toolkit/MorvaneImages.h"
#include "app/toolkit/TvMenuText.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QWidgetAction>

namespace {

// Dynamic property name for the tag; an item without it reads as tag 0.
const char tagProperty[] = "tvMenuTag";

void setTag(QAction *item, int tag)
{
    item->setProperty(tagProperty, tag);
}

} // namespace

TvSmartSearchFieldController::TvSmartSearchFieldController(QLineEdit *searchField, QObject *parent)
    : QObject(parent), m_searchField(searchField)
{
    m_searchField->setPlaceholderText(QStringLiteral("Search"));
    m_menuAction = m_searchField->addAction(MorvaneImageNamed(MorvaneImage::SearchMenu), QLineEdit::LeadingPosition);
    m_menuAction->setObjectName(QStringLiteral("searchFieldMenuButton"));
    m_menuAction->setToolTip(QStringLiteral("Recent Searches and Smart Groups"));
    m_cancelAction = m_searchField->addAction(
        m_searchField->style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
    m_cancelAction->setObjectName(QStringLiteral("searchFieldCancelButton"));
    m_cancelAction->setToolTip(QStringLiteral("Clear"));
    // The clear button starts visible only if the field already holds text; the textChanged
    // connection below keeps it in step afterwards, programmatic setText included.
    m_cancelAction->setVisible(!m_searchField->text().isEmpty());

    setupSmartGroupMenu();

    connect(m_menuAction, &QAction::triggered, this, &TvSmartSearchFieldController::popUpMenu);
    // The clear action itself is passed to the delegate as the sender.
    connect(m_cancelAction, &QAction::triggered, this, [this] { cancelButtonAction(m_cancelAction); });
    connect(m_searchField, &QLineEdit::textChanged, this,
        [this](const QString &text) { m_cancelAction->setVisible(!text.isEmpty()); });
    // textEdited fires only for the user's own edits, not for setText. Filling the field from a
    // recent search or a smart group, or clearing it, therefore never reaches
    // actionSearchFieldDidChange.
    connect(m_searchField, &QLineEdit::textEdited, this, &TvSmartSearchFieldController::controlTextDidChange);
    connect(m_searchField, &QLineEdit::returnPressed, this, &TvSmartSearchFieldController::searchFieldAction);
    // editingFinished also fires on Return, which is why searchFieldAction sets m_returnPressed.
    connect(m_searchField, &QLineEdit::editingFinished, this, &TvSmartSearchFieldController::controlTextDidEndEditing);
}

TvSmartSearchFieldController::~TvSmartSearchFieldController() = default;

int TvSmartSearchFieldController::tagOf(const QAction *item)
{
    // An item without the property holds an invalid QVariant, and toInt turns that into 0.
    return item->property(tagProperty).toInt();
}

QAction *TvSmartSearchFieldController::addTitle(const QString &title, int tag, QPointer<TvSectionTitleView> &view)
{
    // The view is created without a parent; setDefaultWidget gives the QWidgetAction ownership of
    // it, and the QPointer becomes null if it is ever deleted.
    view = new TvSectionTitleView(title);
    auto *item = new QWidgetAction(m_menu);
    item->setDefaultWidget(view);
    item->setText(title);
    // Disabled, so the title cannot be chosen from the menu.
    item->setEnabled(false);
    // Tag 0 leaves the item untagged, so the Smart Groups title is never hidden or removed by the
    // tag passes.
    if (tag != 0)
        setTag(item, tag);
    m_menu->addAction(item);
    return item;
}

void TvSmartSearchFieldController::setupSmartGroupMenu()
{
    m_menu = new QMenu(QStringLiteral("Smart Group Menu"), m_searchField);
    m_menu->setObjectName(QStringLiteral("searchFieldMenu"));

    // Order of the fixed items: recents title, no-recents title, a separator and Clear shown only
    // with recents, an untagged separator, then the Smart Groups title. Recent entries are
    // inserted in front of the first RecentsShownTag item, and smart-group rows are appended after
    // the last title.
    addTitle(QStringLiteral("Recent Searches"), RecentsTitleTag, m_recentSearchesTitleView)
        ->setObjectName(QStringLiteral("recentSearchesTitle"));
    addTitle(QStringLiteral("No recent searches"), NoRecentsTag, m_noRecentSearchesTitleView)
        ->setObjectName(QStringLiteral("noRecentSearchesTitle"));
    setTag(m_menu->addSeparator(), RecentsShownTag);
    QAction *clear = m_menu->addAction(QStringLiteral("Clear Recent Searches"));
    clear->setObjectName(QStringLiteral("clearRecentSearches"));
    setTag(clear, RecentsShownTag);
    connect(clear, &QAction::triggered, this, &TvSmartSearchFieldController::clearRecentSearches);
    // Untagged, so this separator stays in both states and always divides the recents from the
    // smart groups.
    m_menu->addSeparator();
    addTitle(QStringLiteral("Smart Groups"), 0, m_smartGroupsTitleView)
        ->setObjectName(QStringLiteral("smartGroupsTitle"));

    // The first pass runs with an empty list, so it hides the recents title, its separator and
    // Clear, and shows "No recent searches".
    updateRecentSearchItems();
    // Hit counts change with the tunnels: the section is rebuilt from the delegate's list at every opening.
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        updateRecentSearchItems();
        updateSmartGroupMenuItems(m_menu);
    });
    // A group's row reached with the keyboard and chosen with Return.
    connect(m_menu, &QMenu::triggered, this, [this](QAction *item) {
        // The commands carry SmartGroupItemTag too, but they are plain QActions, so the
        // qobject_cast below fails for them and they keep only their own triggered connection.
        // Recent entries are skipped by the tag test.
        if (tagOf(item) != SmartGroupItemTag)
            return;
        if (auto *row = qobject_cast<QWidgetAction *>(item))
            if (auto *view = qobject_cast<TvSmartGroupItemView *>(row->defaultWidget()))
                updateSearchFieldNTrigerSearch(view->searchText()->text());
    });
}

void TvSmartSearchFieldController::updateRecentSearchItems()
{
    // The list is copied before the loop, so removing items does not disturb the iteration.
    const QList<QAction *> items = m_menu->actions();
    QAction *before = nullptr;
    for (QAction *item : items) {
        const int tag = tagOf(item);
        if (tag == RecentsItemTag) {
            m_menu->removeAction(item);
            item->deleteLater();
        } else if (tag == RecentsShownTag && !before) {
            // Remembers the first RecentsShownTag item, the separator after the no-recents title.
            // If there is none, insertAction with a null item appends.
            before = item;
        }
    }
    // The list is walked newest first and each entry is inserted in front of the same item, so the
    // menu keeps the list's order: ["b", "a"] puts b, then a, before the separator, giving b, a,
    // separator.
    for (const QString &recent : std::as_const(m_recentSearches)) {
        auto *item = new QAction(TvMenuTextFromPlainText(recent), m_menu);
        item->setObjectName(QStringLiteral("recentSearch"));
        setTag(item, RecentsItemTag);
        // The text is captured by value, so each item searches the text it was built for, whatever
        // happens to the list later.
        connect(item, &QAction::triggered, this, [this, recent] {
            m_searchField->setText(recent);
            searchFieldAction();
        });
        m_menu->insertAction(before, item);
    }
    // With recents, the title, the tagged separator and Clear show and "No recent searches" is
    // hidden; with none it is the reverse.
    const bool hasRecents = !m_recentSearches.isEmpty();
    for (QAction *item : m_menu->actions()) {
        const int tag = tagOf(item);
        if (tag == RecentsTitleTag || tag == RecentsShownTag)
            item->setVisible(hasRecents);
        else if (tag == NoRecentsTag)
            item->setVisible(!hasRecents);
    }
}

void TvSmartSearchFieldController::addRecentSearch(const QString &text)
{
    // An existing entry moves to the front instead of being duplicated: adding "b" to [a, b, c]
    // gives [b, a, c]. Once the list passes MaximumRecents (7), the oldest entries are dropped.
    m_recentSearches.removeAll(text);
    m_recentSearches.prepend(text);
    while (m_recentSearches.size() > MaximumRecents)
        m_recentSearches.removeLast();
}

void TvSmartSearchFieldController::clearRecentSearches()
{
    m_recentSearches.clear();
    // The menu items are rebuilt straight away instead of at the next opening.
    updateRecentSearchItems();
}

QAction *TvSmartSearchFieldController::addCommand(
    const QString &title, const QString &objectName, void (TvSmartSearchFieldController::*command)())
{
    QAction *item = m_menu->addAction(title);
    item->setObjectName(objectName);
    // The commands get the section's tag, so the next rebuild removes them together with the rows.
    setTag(item, SmartGroupItemTag);
    connect(item, &QAction::triggered, this, command);
    return item;
}

void TvSmartSearchFieldController::updateSmartGroupMenuItems(QMenu *menu)
{
    // actions() returns a copy, so removing items inside the loop is fine.
    for (QAction *item : menu->actions())
        if (tagOf(item) == SmartGroupItemTag) {
            menu->removeAction(item);
            item->deleteLater();
        }

    // The delegate's list is fetched once per rebuild, and it also decides whether Export is
    // enabled.
    const TvSmartGroupEntries groups = actionUpdateSmartGroups();
    for (const TvSmartGroupEntry &group : groups) {
        auto *view = new TvSmartGroupItemView;
        view->setDelegate(this);
        view->smartGroupName()->setText(group.smartGroupName);
        view->searchText()->setText(group.smartGroupSearchText);
        // The count is shown in decimal, and the badge is shown even when it is 0.
        view->hitCountIndicator()->setText(QString::number(group.smartGroupHitCount));
        view->hitCountIndicator()->setVisible(true);
        auto *item = new QWidgetAction(menu);
        item->setObjectName(QStringLiteral("smartGroupItem"));
        item->setText(QStringLiteral("Smart Group Item"));
        item->setDefaultWidget(view);
        setTag(item, SmartGroupItemTag);
        menu->addAction(item);
    }

    // The separator is tagged too, so each rebuild removes it instead of adding another.
    setTag(menu->addSeparator(), SmartGroupItemTag);
    addCommand(QStringLiteral("New Smart Group…"), QStringLiteral("newSmartGroup"),
        &TvSmartSearchFieldController::newSmartGroupAction);
    addCommand(QStringLiteral("Import Smart Groups…"), QStringLiteral("importSmartGroups"),
        &TvSmartSearchFieldController::importSmartGroupsAction);
    addCommand(QStringLiteral("Export All Smart Groups…"), QStringLiteral("exportSmartGroups"),
        &TvSmartSearchFieldController::exportSmartGroupsAction)
        ->setEnabled(!groups.isEmpty());
}

void TvSmartSearchFieldController::popUpMenu()
{
    // Opens at the field's bottom-left corner, mapped to global coordinates.
    m_menu->popup(m_searchField->mapToGlobal(QPoint(0, m_searchField->height())));
}

void TvSmartSearchFieldController::searchFieldAction()
{
    // Set before anything else, so the editingFinished that follows Return is skipped by
    // controlTextDidEndEditing.
    m_returnPressed = true;
    const QString text = m_searchField->text();
    // Empty text is not recorded as a recent search, and actionSearchWithText drops it as well.
    if (!text.isEmpty())
        addRecentSearch(text);
    actionSearchWithText(text);
}

void TvSmartSearchFieldController::controlTextDidEndEditing()
{
    // exchange also resets the flag, so a later loss of focus searches again.
    if (std::exchange(m_returnPressed, false))
        return;
    actionSearchWithText(m_searchField->text());
}

void TvSmartSearchFieldController::controlTextDidChange(const QString &text)
{
    if (m_delegate)
        m_delegate->actionSearchFieldDidChange(text);
}

void TvSmartSearchFieldController::cancelButtonAction(QObject *sender)
{
    // setText fires textChanged, which hides the clear button, but not textEdited. The delegate
    // therefore hears actionCancelButtonClicked and not actionSearchFieldDidChange.
    m_searchField->setText(QString());
    if (m_delegate)
        m_delegate->actionCancelButtonClicked(sender);
}

void TvSmartSearchFieldController::actionSearchWithText(const QString &text)
{
    // Empty text and a missing delegate are both dropped without a call.
    if (!text.isEmpty() && m_delegate)
        m_delegate->actionSearch(text);
}

TvSmartGroupEntries TvSmartSearchFieldController::actionUpdateSmartGroups()
{
    // Without a delegate the list is empty, and the section then shows only its commands, with
    // Export disabled.
    return m_delegate ? m_delegate->actionUpdateSmartGroups() : TvSmartGroupEntries();
}

void TvSmartSearchFieldController::updateSearchFieldNTrigerSearch(const QString &searchText)
{
    m_searchField->setText(searchText);
    // The text is read back from the field, so the search uses the text as the field holds it.
    actionSearchWithText(m_searchField->text());
    // Closes the menu once the search has been started.
    m_menu->hide();
}

void TvSmartSearchFieldController::newSmartGroupAction()
{
    // This and the import and export handlers below only forward to the delegate, and do nothing
    // without one.
    if (m_delegate)
        m_delegate->actionNewSmartGroups();
}

void TvSmartSearchFieldController::importSmartGroupsAction()
{
    if (m_delegate)
        m_delegate->actionImportSmartGroups();
}

void TvSmartSearchFieldController::exportSmartGroupsAction()
{
    if (m_delegate)
        m_delegate->actionExportSmartGroups();
}
