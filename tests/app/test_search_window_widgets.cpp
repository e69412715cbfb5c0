/*
 * Drives the main window's search field, save-search bar and smart-group sheet through real
 * widgets, against a store kept in a temporary settings file. The tests check that typing filters
 * the store's tunnels, and that groups are saved, edited, deleted, exported and imported. The
 * SearchWindow fixture gives the store four tunnels, lays the field and bar into a shown window,
 * and hands the controller a backup module whose file chooser replays queued answers. Sheets and
 * alerts finish on the event loop, so tests click, then drain the main queue or poll with
 * waitUntil before reading the store.
 */
#include "app/mainwindow/MainWindowSearchController.h"
#include "app/mainwindow/TvSaveSearchBar.h"
#include "app/mainwindow/TvSaveSearchPanelController.h"
#include "app/mainwindow/TvSmartGroupItemView.h"
#include "app/mainwindow/TvSmartSearchFieldController.h"
#include "app/store/BraskSmartGroup.h"
#include "app/store/MorvanePreferences.h"
#include "app/store/TvSSHBackupModule.h"
#include "forwarding/MorvaneController.h"
#include "platform/tvkit/TvKit.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "platform/widgets/TvAlertDialog.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/TvScriptedFileChooser.h"
#include "tests/support/widgets/WindowWait.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace {

// Every tunnel gets user admin and port 22; only name, host and comment vary. The comment matters
// because the "primary" row of TheBarShowsTheCountTheGroupOrNothing expects a search to find
// Database through it.
std::shared_ptr<MorvaneController> tunnel(const char *name, const char *host, const char *comment = "")
{
    auto made = std::make_shared<MorvaneController>();
    made->setName(QString::fromUtf8(name));
    made->setSsh_host(QString::fromUtf8(host));
    made->setSsh_user(QStringLiteral("admin"));
    made->setSsh_port(22);
    made->setComment(QString::fromUtf8(comment));
    return made;
}

// Builds a group from just a name and search text. Tests pass lists of these to setSmartGroups,
// and the import test shows that call replaces whatever groups were stored before.
std::shared_ptr<BraskSmartGroup> group(const char *name, const char *searchText)
{
    auto made = std::make_shared<BraskSmartGroup>();
    made->setSmartgroup_name(QString::fromUtf8(name));
    made->setSearch_text(QString::fromUtf8(searchText));
    return made;
}

// The name and search text of each stored group.
QStringList described(const BraskSmartGroupList &groups)
{
    // Each group becomes "name = text", so one list comparison checks order, names and texts
    // together. For example, group("Webs", "WEB") yields "Webs = WEB".
    QStringList texts;
    for (const auto &stored : groups)
        texts << stored->smartgroup_name() + QStringLiteral(" = ") + stored->search_text();
    return texts;
}

// Returns the first visible TvAlertDialog among top-level widgets, or null. Tests poll this both
// to wait for an alert to open and to wait for it to close, so a hidden dialog counts as closed.
TvAlertDialog *openAlert()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<TvAlertDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Runs what is queued on the main queue now: what a sheet's end left to do.
void drainMainQueue()
{
    // Queues one more block and spins the event loop until it has run. A failed ASSERT here
    // returns only from this helper, not from the calling test.
    bool drained = false;
    TvKitDispatchAsyncOnMainQueue([&drained] { drained = true; });
    ASSERT_TRUE(waitUntil([&] { return drained; }));
}

class SearchWindow : public testing::Test
{
protected:
    // A fresh fixture is built for each test, so each test gets its own temporary directory,
    // settings file and store.
    void SetUp() override
    {
        registerSmartGroupClasses();
        // Keeping the settings file inside dir means nothing a test stores is seen by the next
        // test.
        defaults = std::make_unique<TvUserDefaults>(dir.path() + QStringLiteral("/Morvane.conf"));
        store = std::make_unique<MorvanePreferences>(defaults.get(), &passwords);
        // These four tunnels fix the hit counts the tests expect. "web" finds web-1 and web-2,
        // "example" finds the three example.com hosts, and Café checks accented names.
        store->setAllTunnels({tunnel("web-1", "web.example.com"), tunnel("web-2", "web2.example.com"),
            tunnel("Database", "db.example.com", "primary"), tunnel("Café", "cafe.lan")});
        // Starts the store with no search, so the table begins with all four tunnels.
        store->searchFieldCleared();

        window.resize(600, 400);
        // The export and import tests script the file panel through files, which the backup module
        // receives here.
        backup.setFileChooser(files);
        // The controller gets the store, the window, and the backup module. The export test later
        // checks that the file panel was asked for on this same window.
        search = std::make_unique<MainWindowSearchController>(*store, &window, backup);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(search->searchField());
        layout->addWidget(search->saveSearchView());
        layout->addStretch(1);
        window.show();
        // Key and mouse simulation needs the window exposed. If this assert fails, SetUp stops and
        // gtest skips the test body.
        ASSERT_TRUE(waitForWindowExposed(&window));
        field()->setFocus();
    }

    void TearDown() override
    {
        // Hides the field's menu and rejects any alert still open. This keeps stray top-level
        // windows from reaching openAlert in a later test.
        search->searchFieldController()->runTimeSearchFieldMenu()->hide();
        if (TvAlertDialog *alert = openAlert())
            alert->reject();
    }

    QLineEdit *field() const { return search->searchField(); }
    TvSaveSearchBar *bar() const { return search->saveSearchView(); }

    // Reads the store's filtered tunnel list in store order. The tests treat this list as what the
    // table shows.
    QStringList shownNames() const
    {
        QStringList names;
        for (const auto &shown : store->tunnels())
            names << shown->name();
        return names;
    }

    // selectAll makes the typed text replace the field's contents. An empty string becomes one
    // Backspace that deletes the selection, because keyClicks with no text would send no key at
    // all.
    void type(const QString &text)
    {
        field()->setFocus();
        field()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field(), Qt::Key_Backspace);
        else
            QTest::keyClicks(field(), text);
    }

    // Clicks the bar's Save or Edit button, then returns the sheet the controller now holds once
    // it is on screen. Only EXPECT is used here because gtest's ASSERT macros need a void
    // function, so callers must check the result for null themselves.
    TvSaveSearchPanelController *openSheetFromBar()
    {
        EXPECT_TRUE(bar()->isOpen());
        QTest::mouseClick(bar()->saveSearchButton(), Qt::LeftButton);
        TvSaveSearchPanelController *sheet = search->saveSearchPanelController();
        EXPECT_NE(sheet, nullptr);
        if (sheet) {
            EXPECT_TRUE(waitForWindowExposed(sheet));
        }
        return sheet;
    }

    // The sheet ends and what it left on the main queue has run.
    void endSheet(TvSaveSearchPanelController *sheet, QPushButton *button)
    {
        // Clicking Save, Delete or Cancel must drop the controller's sheet at once. The queue
        // drain then lets work queued by the sheet's end finish before the test reads the store or
        // the bar.
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(search->saveSearchPanelController(), nullptr);
        drainMainQueue();
        Q_UNUSED(sheet);
    }

    // Members are destroyed in reverse order. So search, declared last, goes before the window,
    // backup module and store it was given, and dir outlives the settings file kept inside it.
    QTemporaryDir dir;
    MemoryProxyPasswordStore passwords;
    std::unique_ptr<TvUserDefaults> defaults;
    std::unique_ptr<MorvanePreferences> store;
    // The chooser is shared with the backup module. Tests enqueue one URL list or a cancel per
    // panel, and asked() records each request with its window.
    std::shared_ptr<TvScriptedFileChooser> files = std::make_shared<TvScriptedFileChooser>();
    TvSSHBackupModule backup;
    QWidget window;
    std::unique_ptr<MainWindowSearchController> search;
};

TEST_F(SearchWindow, TypingNarrowsTheTableToTheStoresHitsAndClearingRestoresIt)
{
    EXPECT_FALSE(bar()->isOpen());
    // "web" matches web-1 and web-2 by name and host, and the bar uses the plural "tunnels".
    type(QStringLiteral("web"));
    EXPECT_EQ(shownNames(), QStringList({"web-1", "web-2"}));
    EXPECT_EQ(bar()->saveSearchToolbarTextField()->text(), QStringLiteral("2 tunnels found"));
    // Appending "-2" turns the text into "web-2". That leaves one tunnel, and the bar switches to
    // the singular "tunnel".
    QTest::keyClicks(field(), QStringLiteral("-2"));
    EXPECT_EQ(shownNames(), QStringList({"web-2"}));
    EXPECT_EQ(bar()->saveSearchToolbarTextField()->text(), QStringLiteral("1 tunnel found"));
    // The shown list must equal exactly what getHitTunnels returns for the field's current text,
    // in the same order.
    QStringList hits;
    for (const auto &hit : store->getHitTunnels(field()->text()))
        hits << hit->name();
    EXPECT_EQ(shownNames(), hits);

    // The cancel button empties the field, restores all four tunnels in their original order, and
    // closes the bar.
    search->searchFieldController()->cancelButton()->trigger();
    EXPECT_EQ(field()->text(), QString());
    EXPECT_EQ(shownNames(), QStringList({"web-1", "web-2", "Database", "Café"}));
    EXPECT_FALSE(bar()->isOpen());
}

TEST_F(SearchWindow, TheBarShowsTheCountTheGroupOrNothing)
{
    // The second group's text is in capitals with an accent, which the "cafe" row uses to show
    // matching ignores both case and diacritics.
    store->setSmartGroups({group("Web servers", "web"), group("Cafés", "CAFÉ")});
    const struct
    {
        const char *typed;
        bool open;
        const char *text, *button;
        bool icon;
    } rows[] = {
        {"   ", false, "", "", false},
        {"nothing-here", true, "Sorry, no tunnel matched.", "Save", false},
        {"primary", true, "1 tunnel found", "Save", false},
        {"example", true, "3 tunnels found", "Save", false},
        // Equal to a group's search text ignoring case, and ignoring diacritics.
        {"WEB", true, "Web servers", "Edit", true},
        {"cafe", true, "Cafés", "Edit", true},
        // A group's text is never a pattern, nor a prefix.
        {"we*", true, "Sorry, no tunnel matched.", "Save", false},
        {"web ", true, "2 tunnels found", "Save", false},
    };
    // Each row replaces the field's text through type(). When a row expects a closed bar, its
    // text, button and icon are not checked, as with the whitespace-only row.
    for (const auto &row : rows) {
        type(QString::fromUtf8(row.typed));
        EXPECT_EQ(bar()->isOpen(), row.open) << row.typed;
        if (!row.open)
            continue;
        EXPECT_EQ(bar()->saveSearchToolbarTextField()->text(), QString::fromUtf8(row.text)) << row.typed;
        EXPECT_EQ(bar()->saveSearchButton()->text(), QString::fromUtf8(row.button)) << row.typed;
        EXPECT_EQ(bar()->showsSmartGroup(), row.icon) << row.typed;
    }
}

TEST_F(SearchWindow, SavingASearchMakesAGroupThatTheMenuListsWithItsHitCount)
{
    type(QStringLiteral("web"));
    // A sheet opened from the bar on an unsaved search starts with both name and keywords taken
    // from the field's text.
    TvSaveSearchPanelController *sheet = openSheetFromBar();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameTextField()->text(), QStringLiteral("web"));
    EXPECT_EQ(sheet->keywordsTextField()->text(), QStringLiteral("web"));
    sheet->nameTextField()->selectAll();
    QTest::keyClicks(sheet->nameTextField(), QStringLiteral("Web servers"));
    // Saving stores the group and turns the bar to Edit with the group's name in place of the hit
    // count.
    endSheet(sheet, sheet->saveButton());

    EXPECT_EQ(described(store->smartGroups()), QStringList({"Web servers = web"}));
    EXPECT_EQ(bar()->saveSearchButton()->text(), QStringLiteral("Edit"));
    EXPECT_EQ(bar()->saveSearchToolbarTextField()->text(), QStringLiteral("Web servers"));
    // The field takes the keyboard back once the window is active again.
    EXPECT_EQ(window.focusWidget(), field());

    // The field's menu lists it with the tunnels it finds.
    QMenu *menu = search->searchFieldController()->runTimeSearchFieldMenu();
    // The menu is polled until visible rather than checked right after popUpMenu returns.
    search->searchFieldController()->popUpMenu();
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    // Group rows are QWidgetActions whose default widget is a TvSmartGroupItemView. Any other
    // actions in the menu are skipped, so exactly one row means one group.
    QList<TvSmartGroupItemView *> rows;
    for (QAction *item : menu->actions())
        if (auto *row = qobject_cast<QWidgetAction *>(item))
            if (auto *view = qobject_cast<TvSmartGroupItemView *>(row->defaultWidget()))
                rows << view;
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->smartGroupName()->text(), QStringLiteral("Web servers"));
    EXPECT_EQ(rows[0]->hitCountIndicator()->text(), QStringLiteral("2"));
    menu->hide();

    // A tunnel added later counts without any change to the group.
    MorvaneTunnelList all = store->allTunnels();
    all << tunnel("web-3", "web3.example.com");
    store->setAllTunnels(all);
    // value(0) yields a default entry on an empty list, so the check fails instead of crashing.
    // The count of 3 is web-1, web-2 and the new web-3, all found by the unchanged "web".
    EXPECT_EQ(search->actionUpdateSmartGroups().value(0).smartGroupHitCount, 3u);
}

TEST_F(SearchWindow, ANewGroupFromAnEmptyFieldIsNamedSmartGroupAndTheTableFollowsItsKeywords)
{
    // With an empty field, the new sheet is named "smart group" and Save stays disabled until
    // keywords are entered.
    search->newSmartGroup();
    TvSaveSearchPanelController *sheet = search->saveSearchPanelController();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitForWindowExposed(sheet));
    EXPECT_EQ(sheet->nameTextField()->text(), QStringLiteral("smart group"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());

    // At most one sheet.
    search->newSmartGroup();
    EXPECT_EQ(search->saveSearchPanelController(), sheet);

    sheet->keywordsTextField()->setFocus();
    // Keywords typed in the sheet are copied live into the search field, so the table and the
    // bar's count follow them.
    QTest::keyClicks(sheet->keywordsTextField(), QStringLiteral("data"));
    EXPECT_EQ(field()->text(), QStringLiteral("data"));
    EXPECT_EQ(shownNames(), QStringList({"Database"}));
    EXPECT_EQ(bar()->saveSearchToolbarTextField()->text(), QStringLiteral("1 tunnel found"));
    // Emptying the keywords empties the field, which shows all four tunnels and closes the bar, as
    // clearing the field does.
    sheet->keywordsTextField()->clear();
    EXPECT_EQ(field()->text(), QString());
    EXPECT_EQ(shownNames().size(), 4);
    EXPECT_FALSE(bar()->isOpen());
    QTest::keyClicks(sheet->keywordsTextField(), QStringLiteral("web"));

    // Escape is Cancel: nothing is stored, and the table keeps the last keywords.
    QTest::keyClick(sheet->keywordsTextField(), Qt::Key_Escape);
    ASSERT_EQ(search->saveSearchPanelController(), nullptr);
    drainMainQueue();
    EXPECT_TRUE(store->smartGroups().isEmpty());
    EXPECT_EQ(shownNames(), QStringList({"web-1", "web-2"}));
}

TEST_F(SearchWindow, EditingAGroupReplacesItAndNewKeywordsAddASecondGroup)
{
    store->setSmartGroups({group("Web servers", "web"), group("Data", "data")});
    // "WEB" equals the group text "web" ignoring case, so the sheet edits that group. The name
    // comes from the group, while the keywords keep the field's own "WEB".
    type(QStringLiteral("WEB"));
    TvSaveSearchPanelController *sheet = openSheetFromBar();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameTextField()->text(), QStringLiteral("Web servers"));
    EXPECT_EQ(sheet->keywordsTextField()->text(), QStringLiteral("WEB"));
    sheet->nameTextField()->selectAll();
    QTest::keyClicks(sheet->nameTextField(), QStringLiteral("Webs"));
    // With the keywords unchanged, Save replaces the group at its index, storing the typed "WEB"
    // and the new name.
    endSheet(sheet, sheet->saveButton());
    // Replaced in its place.
    EXPECT_EQ(described(store->smartGroups()), QStringList({"Webs = WEB", "Data = data"}));

    // The field still reads "WEB", so the bar is in Edit for "Webs". Changing the keywords to
    // "web-1" matches no group, so Save appends a third group instead of replacing, and the field
    // follows the new keywords.
    sheet = openSheetFromBar();
    ASSERT_NE(sheet, nullptr);
    sheet->keywordsTextField()->selectAll();
    QTest::keyClicks(sheet->keywordsTextField(), QStringLiteral("web-1"));
    endSheet(sheet, sheet->saveButton());
    EXPECT_EQ(described(store->smartGroups()), QStringList({"Webs = WEB", "Data = data", "Webs = web-1"}));
    EXPECT_EQ(field()->text(), QStringLiteral("web-1"));
    EXPECT_EQ(bar()->saveSearchToolbarTextField()->text(), QStringLiteral("Webs"));
}

TEST_F(SearchWindow, DeleteInTheSheetRemovesEveryMatchingGroupAndClearsTheSearch)
{
    store->setSmartGroups({group("Web", "web"), group("Data", "data"), group("Web again", "WEB")});
    type(QStringLiteral("web"));
    // "web" matches both "web" and "WEB" ignoring case. Delete in the sheet removes both of them
    // and leaves only Data.
    TvSaveSearchPanelController *sheet = openSheetFromBar();
    ASSERT_NE(sheet, nullptr);
    endSheet(sheet, sheet->deleteButton());
    EXPECT_EQ(described(store->smartGroups()), QStringList({"Data = data"}));
    EXPECT_EQ(field()->text(), QString());
    EXPECT_EQ(shownNames().size(), 4);
    EXPECT_FALSE(bar()->isOpen());
    EXPECT_EQ(window.focusWidget(), field());
}

TEST_F(SearchWindow, TheDeleteQuestionFindsOnlyTheExactTextAndAsksFirst)
{
    store->setSmartGroups({group("Web <servers>", "web"), group("Data", "data")});

    // Another letter case finds no group to delete: no question.
    type(QStringLiteral("WEB"));
    EXPECT_TRUE(bar()->deleteSmartGroupAction()->isVisible());
    bar()->deleteSmartGroupAction()->trigger();
    // Lets any alert queued by the trigger appear before checking that none did.
    QCoreApplication::processEvents();
    EXPECT_EQ(openAlert(), nullptr);

    type(QStringLiteral("web"));
    bar()->deleteSmartGroupAction()->trigger();
    TvAlertDialog *alert = nullptr;
    // Polled because the alert opens on the event loop. The assignment inside the lambda keeps the
    // dialog that was found.
    ASSERT_TRUE(waitUntil([&] { return (alert = openAlert()) != nullptr; }));
    // The group's name is quoted as stored, angle brackets included.
    EXPECT_EQ(alert->alert().messageText,
        QStringLiteral("Are you sure you want to permanently delete Smart Group “Web <servers>”?"));
    EXPECT_EQ(alert->alert().informativeText,
        QStringLiteral(
            "Deleting a Smart Group removes it but does not delete its contents. You can't undo this action."));
    EXPECT_EQ(alert->alert().buttons, QStringList({"Delete Smart Group", "Cancel"}));
    EXPECT_EQ(alert->alert().style, TvAlert::Style::Warning);

    // Escape is Cancel.
    QTest::keyClick(alert, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([] { return openAlert() == nullptr; }));
    EXPECT_EQ(store->smartGroups().size(), 2);

    // The controller's own entry point asks the same question as the bar's action. The first
    // button is "Delete Smart Group", as the buttons list above shows.
    search->popUpDeleteSmartGroup();
    ASSERT_TRUE(waitUntil([&] { return (alert = openAlert()) != nullptr; }));
    QTest::mouseClick(alert->buttons().at(0), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([] { return openAlert() == nullptr; }));
    EXPECT_EQ(described(store->smartGroups()), QStringList({"Data = data"}));
    // The search stays; its bar turns back to offering to save it.
    EXPECT_EQ(field()->text(), QStringLiteral("web"));
    EXPECT_EQ(bar()->saveSearchButton()->text(), QStringLiteral("Save"));
    EXPECT_EQ(bar()->saveSearchToolbarTextField()->text(), QStringLiteral("2 tunnels found"));
    EXPECT_EQ(store->allTunnels().size(), 4);
}

TEST_F(SearchWindow, GoingToASmartGroupFromOutsideSearchesIt)
{
    store->setSmartGroups({group("Web servers", "web")});
    // Focus is taken away first, so the next check proves that going to the group gives it back.
    field()->clearFocus();
    // Sets the field's text, focuses it and filters the table. The bar shows Edit because the text
    // matches a stored group.
    search->toggleSmartGroupWithSearchText(QStringLiteral("web"));
    EXPECT_EQ(field()->text(), QStringLiteral("web"));
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_EQ(shownNames(), QStringList({"web-1", "web-2"}));
    EXPECT_EQ(bar()->saveSearchButton()->text(), QStringLiteral("Edit"));

    // Clearing from outside (before adding a tunnel, say) shows every tunnel again.
    search->searchFieldCancelButtonClickedManual();
    EXPECT_EQ(field()->text(), QString());
    EXPECT_EQ(shownNames().size(), 4);
    EXPECT_FALSE(bar()->isOpen());
}

TEST_F(SearchWindow, FindPutsTheKeyboardInTheSearchField)
{
    type(QStringLiteral("web"));
    window.setFocus();
    field()->clearFocus();
    ASSERT_FALSE(field()->hasFocus());
    // The Find shortcut is sent to the window, not the field. Focus arrives on the event loop, and
    // the field's existing text ends up fully selected.
    QTest::keySequence(&window, QKeySequence::Find);
    EXPECT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
    EXPECT_EQ(field()->selectedText(), QStringLiteral("web"));
}

// What the open alert says, once it has opened; closes it.
QString nextAlertText()
{
    // Returns "message / informative" for the next alert, then rejects it and waits for it to
    // close. When no alert appears it returns "(no alert)", so a failed comparison still prints
    // readable text.
    TvAlertDialog *alert = nullptr;
    if (!waitUntil([&] { return (alert = openAlert()) != nullptr; }))
        return QStringLiteral("(no alert)");
    const QString text = alert->alert().messageText + QStringLiteral(" / ") + alert->alert().informativeText;
    alert->reject();
    waitUntil([] { return openAlert() == nullptr; });
    return text;
}

TEST_F(SearchWindow, SmartGroupsExportedAndImportedBackCountWhatIsAlreadyThere)
{
    store->setSmartGroups({group("Web servers", "web"), group("Cafés", "Café bar")});
    const QString path = dir.path() + QStringLiteral("/groups.json");
    // Each enqueued URL list answers one file-panel request, in order.
    files->enqueue({QUrl::fromLocalFile(path)});
    search->actionExportSmartGroups();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    ASSERT_EQ(files->asked().size(), 1);
    // Export asks for a Save panel on the main window. Its suggested name begins with
    // "Smart-Group-Entries-" followed by today's date as yyyy-MM-dd.
    EXPECT_EQ(files->asked()[0].request.kind, TvFileChooserRequest::Kind::Save);
    EXPECT_EQ(files->asked()[0].window, &window);
    EXPECT_TRUE(files->asked()[0].request.suggestedName.startsWith(
        QStringLiteral("Smart-Group-Entries-") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The file is a JSON array of objects keyed smartgroup_name and search_text, in store order.
    const QJsonArray exported = QJsonDocument::fromJson(written.readAll()).array();
    ASSERT_EQ(exported.size(), 2);
    EXPECT_EQ(
        exported[0].toObject().value(QStringLiteral("smartgroup_name")).toString(), QStringLiteral("Web servers"));
    EXPECT_EQ(exported[1].toObject().value(QStringLiteral("search_text")).toString(), QStringLiteral("Café bar"));

    // Back into a store holding one of them in another letter case and without its accent.
    store->setSmartGroups({group("Bars", "CAFE BAR")});
    files->enqueue({QUrl::fromLocalFile(path)});
    search->actionImportSmartGroups();
    EXPECT_EQ(
        nextAlertText(), QStringLiteral("Imported successfully. / 1 entry is imported, 1 entry is already exist."));
    EXPECT_EQ(described(store->smartGroups()), QStringList({"Bars = CAFE BAR", "Web servers = web"}));

    // Everything there already.
    files->enqueue({QUrl::fromLocalFile(path)});
    // importSmartGroups opens the same panel as actionImportSmartGroups. When nothing new is
    // imported, the alert's heading becomes "Failed to import!".
    search->importSmartGroups();
    EXPECT_EQ(nextAlertText(), QStringLiteral("Failed to import! / 0 entry is imported, 2 entries are already exist."));
    EXPECT_EQ(store->smartGroups().size(), 2);
}

TEST_F(SearchWindow, ImportRefusesMalformedGroupsAndFilesThatAreNotJSON)
{
    store->setSmartGroups({group("Web servers", "web")});
    const struct
    {
        const char *file;
        const char *contents;
        const char *alertStart;
    } rows[] = {
        {"empty.json", R"([{"smartgroup_name": "", "search_text": "db"}, {"smartgroup_name": "No text"},
            {"smartgroup_name": "Data", "search_text": "data"}])",
            "Imported successfully. / 1 entry is imported, 2 entries are malformed."},
        {"broken.txt", "[{\"smartgroup_name\": ", ""},
    };
    for (const auto &row : rows) {
        const QString path = dir.path() + QLatin1Char('/') + QString::fromLatin1(row.file);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.contents);
        file.close();
        files->enqueue({QUrl::fromLocalFile(path)});
        search->importSmartGroups();
        const QString alert = nextAlertText();
        EXPECT_NE(alert, QStringLiteral("(no alert)")) << row.file;
        EXPECT_TRUE(alert.startsWith(QString::fromUtf8(row.alertStart))) << alert.toStdString();
    }
    // Of all the files above, only Data was added.
    EXPECT_EQ(described(store->smartGroups()), QStringList({"Web servers = web", "Data = data"}));

    // Cancelling the panel imports nothing and says nothing.
    files->enqueueCancel();
    search->importSmartGroups();
    // Drains the queue and then processes events, so an alert queued by the cancelled panel would
    // be open by the check below.
    drainMainQueue();
    QCoreApplication::processEvents();
    EXPECT_EQ(openAlert(), nullptr);
    EXPECT_EQ(store->smartGroups().size(), 2);
}

} // namespace
