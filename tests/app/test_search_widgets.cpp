/*
 * Tests the search parts outside the main window: a TvSmartSearchFieldController wrapped around a
 * plain QLineEdit, the smart group sheet, the save-search bar and the section title. The two
 * recording delegates turn each call they get into an entry in a list, in arrival order, so a test
 * can compare the whole sequence a user action caused. The field's menu is filled anew on each
 * popUpMenu from whatever the delegate's actionUpdateSmartGroups returns, which is why the tests
 * set `groups` before opening it. Sheets and the bar are checked through their signals, their
 * return codes and the heights they settle at.
 */
#include "app/mainwindow/TvSaveSearchBar.h"
#include "app/mainwindow/TvSaveSearchPanelController.h"
#include "app/mainwindow/TvSaveSearchPanelControllerDelegate.h"
#include "app/mainwindow/TvSectionTitleView.h"
#include "app/mainwindow/TvSmartGroupItemView.h"
#include "app/mainwindow/TvSmartSearchFieldController.h"
#include "app/mainwindow/TvSmartSearchFieldControllerDelegate.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/WindowWait.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Records what the search field asks of its window, in order.
class RecordingFieldDelegate : public TvSmartSearchFieldControllerDelegate
{
public:
    // The field is kept so the text it holds can be read at the moment the cancel is reported;
    // that shows whether the field was emptied before or after the window was told.
    explicit RecordingFieldDelegate(QLineEdit *field) : m_field(field) { }

    void actionSearch(const QString &text) override { calls << QStringLiteral("search:") + text; }
    void actionSearchFieldDidChange(const QString &text) override { calls << QStringLiteral("change:") + text; }
    void actionCancelButtonClicked(QObject *) override
    {
        calls << QStringLiteral("cancel, field holds:") + m_field->text();
    }
    // Hands back whatever the test put in `groups` and counts each request.
    TvSmartGroupEntries actionUpdateSmartGroups() override
    {
        ++groupRequests;
        return groups;
    }
    void actionNewSmartGroups() override { calls << QStringLiteral("new"); }
    void actionImportSmartGroups() override { calls << QStringLiteral("import"); }
    void actionExportSmartGroups() override { calls << QStringLiteral("export"); }

    // Each entry is "kind:" plus the text passed, for example "change:ab" or "search:web".
    QStringList calls;
    TvSmartGroupEntries groups;
    int groupRequests = 0;

private:
    QLineEdit *m_field;
};

// The window owns the field as a child; the controller and the recording delegate both work on
// that same field.
class SearchField : public testing::Test
{
protected:
    // Members are built in declaration order (window, field, controller, delegate), so the field
    // exists before the controller and the delegate receive it.
    SearchField()
        : window(std::make_unique<QWidget>()), field(new QLineEdit(window.get())), controller(field), delegate(field)
    {
        controller.setDelegate(&delegate);
        window->resize(400, 60);
        window->show();
        field->setFocus();
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a constructor.
        EXPECT_TRUE(waitForWindowExposed(window.get()));
    }

    // The menu is hidden here, while the controller still exists, because several tests end with
    // it open.
    ~SearchField() override { controller.runTimeSearchFieldMenu()->hide(); }

    QMenu *menu() const { return controller.runTimeSearchFieldMenu(); }

    // The menu's items that are shown, by object name (separators as "-").
    QStringList shownItems()
    {
        // Hidden items are skipped, so the list matches what a user sees; a separator has no
        // object name and is listed as "-".
        QStringList names;
        for (QAction *item : menu()->actions())
            if (item->isVisible())
                names << (item->isSeparator() ? QStringLiteral("-") : item->objectName());
        return names;
    }

    QList<TvSmartGroupItemView *> groupRows()
    {
        // Group rows are QWidgetActions whose widget is a TvSmartGroupItemView; every other action
        // is passed over.
        QList<TvSmartGroupItemView *> rows;
        for (QAction *item : menu()->actions())
            if (auto *row = qobject_cast<QWidgetAction *>(item))
                if (auto *view = qobject_cast<TvSmartGroupItemView *>(row->defaultWidget()))
                    rows << view;
        return rows;
    }

    QAction *item(const QString &objectName)
    {
        // The first action with that object name, or nullptr when the menu has none.
        for (QAction *item : menu()->actions())
            if (item->objectName() == objectName)
                return item;
        return nullptr;
    }

    void openMenu()
    {
        // The menu may not be visible yet when popUpMenu returns, so the helper waits for it.
        controller.popUpMenu();
        ASSERT_TRUE(waitUntil([this] { return menu()->isVisible(); }));
    }

    std::unique_ptr<QWidget> window;
    QLineEdit *field;
    TvSmartSearchFieldController controller;
    RecordingFieldDelegate delegate;
};

TEST_F(SearchField, TypingReportsEveryChangeAndReturnSearchesOnlyANonEmptyText)
{
    QTest::keyClicks(field, QStringLiteral("ab"));
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Return);
    // Traced: "ab" gives "change:a" and "change:ab", the two backspaces give "change:a" and
    // "change:", and Return on the empty field adds no search.
    EXPECT_EQ(delegate.calls, QStringList({"change:a", "change:ab", "change:a", "change:"}));

    delegate.calls.clear();
    QTest::keyClicks(field, QStringLiteral("web"));
    QTest::keyClick(field, Qt::Key_Return);
    // Return ends the editing as well; that end does not search a second time.
    EXPECT_EQ(delegate.calls, QStringList({"change:w", "change:we", "change:web", "search:web"}));

    // Leaving the field searches what it holds.
    delegate.calls.clear();
    // S is appended to "web", so the field holds "webs" when it loses focus.
    QTest::keyClick(field, Qt::Key_S);
    field->clearFocus();
    EXPECT_EQ(delegate.calls, QStringList({"change:webs", "search:webs"}));
}

TEST_F(SearchField, TheCancelButtonEmptiesTheFieldBeforeItTellsTheWindow)
{
    // The cancel button is hidden while the field is empty and shown once it holds text.
    EXPECT_FALSE(controller.cancelButton()->isVisible());
    QTest::keyClicks(field, QStringLiteral("db"));
    EXPECT_TRUE(controller.cancelButton()->isVisible());
    delegate.calls.clear();

    controller.cancelButton()->trigger();
    EXPECT_EQ(field->text(), QString());
    // The recorded field text is empty, so the field was cleared before actionCancelButtonClicked
    // ran.
    EXPECT_EQ(delegate.calls, QStringList({"cancel, field holds:"}));
    EXPECT_FALSE(controller.cancelButton()->isVisible());
}

TEST_F(SearchField, WithoutSmartGroupsTheMenuOffersToCreateAndImportButNotToExport)
{
    // No searches have been made and no groups returned, so the menu shows the empty recents title
    // and no group rows.
    openMenu();
    EXPECT_EQ(menu()->title(), QStringLiteral("Smart Group Menu"));
    EXPECT_EQ(shownItems(),
        QStringList({"noRecentSearchesTitle", "-", "smartGroupsTitle", "-", "newSmartGroup", "importSmartGroups",
            "exportSmartGroups"}));
    EXPECT_EQ(item(QStringLiteral("newSmartGroup"))->text(), QStringLiteral("New Smart Group…"));
    EXPECT_EQ(item(QStringLiteral("importSmartGroups"))->text(), QStringLiteral("Import Smart Groups…"));
    EXPECT_EQ(item(QStringLiteral("exportSmartGroups"))->text(), QStringLiteral("Export All Smart Groups…"));
    EXPECT_TRUE(item(QStringLiteral("newSmartGroup"))->isEnabled());
    EXPECT_TRUE(item(QStringLiteral("importSmartGroups"))->isEnabled());
    EXPECT_FALSE(item(QStringLiteral("exportSmartGroups"))->isEnabled());
    EXPECT_TRUE(groupRows().isEmpty());

    // Each command goes to the window.
    for (const char *command : {"newSmartGroup", "importSmartGroups"})
        item(QString::fromLatin1(command))->trigger();
    // Export is left out of the loop, since it is disabled without groups.
    EXPECT_EQ(delegate.calls, QStringList({"new", "import"}));
}

TEST_F(SearchField, EveryOpeningShowsTheGroupsWithTheirCurrentCountsOnce)
{
    // Names with "&" and markup check that group rows show their text literally; each entry is
    // name, search text and hit count.
    delegate.groups = {{"Work", "corp", 3}, {"Home & lab", "lab 22", 0}, {"<b>All</b>", "a", 12}};
    openMenu();
    QList<TvSmartGroupItemView *> rows = groupRows();
    ASSERT_EQ(rows.size(), 3);
    const struct
    {
        const char *name, *searchText, *count;
    } expected[] = {{"Work", "corp", "3"}, {"Home & lab", "lab 22", "0"}, {"<b>All</b>", "a", "12"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i]->smartGroupName()->text(), QString::fromUtf8(expected[i].name));
        // PlainText is why "<b>All</b>" shows its tags instead of bold text.
        EXPECT_EQ(rows[i]->smartGroupName()->textFormat(), Qt::PlainText);
        EXPECT_EQ(rows[i]->searchText()->text(), QString::fromUtf8(expected[i].searchText));
        EXPECT_EQ(rows[i]->hitCountIndicator()->text(), QString::fromUtf8(expected[i].count));
        EXPECT_TRUE(rows[i]->hitCountIndicator()->isVisible());
    }
    EXPECT_TRUE(item(QStringLiteral("exportSmartGroups"))->isEnabled());
    item(QStringLiteral("exportSmartGroups"))->trigger();
    EXPECT_EQ(delegate.calls, QStringList({"export"}));
    menu()->hide();

    // A reopening asks again and replaces the section instead of adding a second one.
    delegate.groups = {{"Work", "corp", 4}};
    // The delegate now returns one group with a count of 4; the menu must ask again instead of
    // reusing the three rows.
    openMenu();
    rows = groupRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->hitCountIndicator()->text(), QStringLiteral("4"));
    // A count of 1 for each fixed item shows the section was replaced, not appended.
    EXPECT_EQ(shownItems().count(QStringLiteral("newSmartGroup")), 1);
    EXPECT_EQ(shownItems().count(QStringLiteral("smartGroupsTitle")), 1);
}

TEST_F(SearchField, ClickingAGroupFillsTheFieldSearchesAndClosesTheMenu)
{
    delegate.groups = {{"Work", "corp", 3}, {"Lab", "lab 22", 1}};
    openMenu();
    const QList<TvSmartGroupItemView *> rows = groupRows();
    ASSERT_EQ(rows.size(), 2);
    // The click goes to the row's on-screen centre, so the row has to be visible first.
    ASSERT_TRUE(waitUntil([&] { return rows[1]->isVisible(); }));
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, rows[1]->rect().center());
    EXPECT_EQ(field->text(), QStringLiteral("lab 22"));
    // Filling the field from the menu records no change call, only the search.
    EXPECT_EQ(delegate.calls, QStringList({"search:lab 22"}));
    EXPECT_TRUE(waitUntil([this] { return !menu()->isVisible(); }));
}

TEST_F(SearchField, AGroupReachedWithTheKeyboardIsChosenWithReturn)
{
    delegate.groups = {{"Work", "corp", 3}};
    openMenu();
    const QList<TvSmartGroupItemView *> rows = groupRows();
    ASSERT_EQ(rows.size(), 1);
    // With a single group, the first action named "smartGroupItem" is that group's row.
    QAction *row = item(QStringLiteral("smartGroupItem"));
    // Making the row the menu's active action stands in for reaching it with the arrow keys; the
    // row view shows it as highlighted.
    menu()->setActiveAction(row);
    EXPECT_TRUE(rows[0]->isHighlighted());
    QTest::keyClick(menu(), Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("corp"));
    EXPECT_EQ(delegate.calls, QStringList({"search:corp"}));
    EXPECT_TRUE(waitUntil([this] { return !menu()->isVisible(); }));
}

TEST_F(SearchField, RecentSearchesKeepTheNewestSevenAndRunAgainWhenChosen)
{
    // Traced: after term1 to term8 the list holds term8 down to term2, newest first; term1 falls
    // off as the eighth entry.
    for (int i = 1; i <= 8; ++i) {
        field->setText(QStringLiteral("term%1").arg(i));
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Searching an older term again moves it to the front instead of listing it twice.
    field->setText(QStringLiteral("term5"));
    QTest::keyClick(field, Qt::Key_Return);
    // term5 leaves its old place and goes first, so the list still holds seven entries: term5,
    // term8, term7, term6, term4, term3, term2.
    EXPECT_EQ(
        controller.recentSearches(), QStringList({"term5", "term8", "term7", "term6", "term4", "term3", "term2"}));

    openMenu();
    QStringList shown;
    // Recents entries are picked out by their tag, not by name, since their text is the search
    // itself.
    for (QAction *entry : menu()->actions())
        if (TvSmartSearchFieldController::tagOf(entry) == TvSmartSearchFieldController::RecentsItemTag)
            shown << entry->text();
    EXPECT_EQ(shown, controller.recentSearches());
    EXPECT_EQ(shownItems().mid(0, 1), QStringList({"recentSearchesTitle"}));
    EXPECT_FALSE(shownItems().contains(QStringLiteral("noRecentSearchesTitle")));

    // Choosing term3 refills the field, searches it and moves it to the front of the recents.
    delegate.calls.clear();
    for (QAction *entry : menu()->actions())
        if (entry->text() == QStringLiteral("term3"))
            entry->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("term3"));
    EXPECT_EQ(delegate.calls, QStringList({"search:term3"}));
    EXPECT_EQ(controller.recentSearches().first(), QStringLiteral("term3"));

    // Clearing while the menu is open swaps the titles at once: the empty title returns and the
    // recents title goes.
    item(QStringLiteral("clearRecentSearches"))->trigger();
    EXPECT_TRUE(controller.recentSearches().isEmpty());
    EXPECT_TRUE(shownItems().contains(QStringLiteral("noRecentSearchesTitle")));
    EXPECT_FALSE(shownItems().contains(QStringLiteral("recentSearchesTitle")));
}

// ---------------------------------------------------------------- the smart-group sheet

class RecordingSheetDelegate : public TvSaveSearchPanelControllerDelegate
{
public:
    // Every keyword edit is recorded in order, an empty text included.
    void actionKeywordsDidChange(const QString &text) override { keywords << text; }
    QStringList keywords;
};

class SmartGroupSheet : public testing::Test
{
protected:
    // The sheet's parent is the fixture's window and the returned pointer owns it; a test's local
    // sheet is destroyed before the fixture, so the window never deletes it a second time.
    std::unique_ptr<TvSaveSearchPanelController> openSheet(const QString &name, const QString &keywords)
    {
        auto sheet = std::make_unique<TvSaveSearchPanelController>(name, keywords, &window);
        sheet->setDelegate(&delegate);
        sheet->open();
        EXPECT_TRUE(waitForWindowExposed(sheet.get()));
        return sheet;
    }

    QWidget window;
    RecordingSheetDelegate delegate;
};

TEST_F(SmartGroupSheet, OpensWithItsTextsAndValidButtonsOnlyWhenBothAreFilled)
{
    window.show();
    auto sheet = openSheet(QStringLiteral("smart group"), QString());
    // Opened with a name but no keywords, so Save and Delete both start disabled.
    EXPECT_EQ(sheet->nameTextField()->text(), QStringLiteral("smart group"));
    EXPECT_EQ(sheet->keywordsTextField()->text(), QString());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    sheet->keywordsTextField()->setFocus();
    QTest::keyClicks(sheet->keywordsTextField(), QStringLiteral("db"));
    // Save and Delete need a name and keywords together: typing "db" enables them, and clearing
    // the name disables them again.
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
    EXPECT_EQ(sheet->keywords(), QStringLiteral("db"));

    sheet->nameTextField()->clear();
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    QTest::keyClicks(sheet->nameTextField(), QStringLiteral("Databases"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_EQ(sheet->smartGroupName(), QStringLiteral("Databases"));

    // Every edit of the keywords reaches the window, also when they become empty.
    delegate.keywords.clear();
    QTest::keyClick(sheet->keywordsTextField(), Qt::Key_Backspace);
    QTest::keyClick(sheet->keywordsTextField(), Qt::Key_Backspace);
    // Traced: "db" loses one letter, then the other, giving "d" and then the empty text.
    EXPECT_EQ(delegate.keywords, QStringList({"d", ""}));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Return with nothing to save leaves the sheet open.
    QTest::keyClick(sheet->keywordsTextField(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
}

// End codes: 0 for Save or Return, 1 for Cancel, Escape or close, 2 for Delete.
TEST_F(SmartGroupSheet, EndsWithTheCodeOfTheButtonAndEscapeOrClosingNeverSave)
{
    window.show();
    const struct
    {
        const char *how;
        std::function<void(TvSaveSearchPanelController &)> end;
        int code;
    } rows[] = {
        {"Save", [](TvSaveSearchPanelController &s) { QTest::mouseClick(s.saveButton(), Qt::LeftButton); }, 0},
        {"Return", [](TvSaveSearchPanelController &s) { QTest::keyClick(s.nameTextField(), Qt::Key_Return); }, 0},
        {"Cancel", [](TvSaveSearchPanelController &s) { QTest::mouseClick(s.cancelButton(), Qt::LeftButton); }, 1},
        {"Escape", [](TvSaveSearchPanelController &s) { QTest::keyClick(s.nameTextField(), Qt::Key_Escape); }, 1},
        {"close", [](TvSaveSearchPanelController &s) { s.close(); }, 1},
        {"Delete", [](TvSaveSearchPanelController &s) { QTest::mouseClick(s.deleteButton(), Qt::LeftButton); }, 2},
    };
    for (const auto &row : rows) {
        // A fresh sheet for each row, since every row closes the one it was given.
        auto sheet = openSheet(QStringLiteral("Work"), QStringLiteral("corp"));
        sheet->nameTextField()->setFocus();
        // The sheet's own ended signal, QDialog::finished and returnCode must all carry the same
        // code.
        QSignalSpy ended(sheet.get(), &TvSaveSearchPanelController::ended);
        QSignalSpy finished(sheet.get(), &QDialog::finished);
        row.end(*sheet);
        ASSERT_EQ(ended.size(), 1) << row.how;
        EXPECT_EQ(ended.at(0).at(0).toInt(), row.code) << row.how;
        EXPECT_EQ(finished.at(0).at(0).toInt(), row.code) << row.how;
        EXPECT_EQ(sheet->returnCode(), row.code) << row.how;
        EXPECT_FALSE(sheet->isVisible()) << row.how;
    }
}

TEST_F(SmartGroupSheet, NeverSavesOrDeletesWithoutANameAndKeywords)
{
    // Empty name, so save and deleteSmartGroup return without ending the sheet; cancel still ends
    // it with the Cancel code.
    auto sheet = openSheet(QString(), QStringLiteral("corp"));
    QSignalSpy ended(sheet.get(), &TvSaveSearchPanelController::ended);
    sheet->save();
    sheet->deleteSmartGroup();
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_TRUE(sheet->isVisible());
    sheet->cancel();
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.at(0).at(0).toInt(), int(TvSaveSearchPanelController::Cancel));
}

TEST_F(SmartGroupSheet, HelpButtonsOpenTheirHelpText)
{
    auto sheet = openSheet(QStringLiteral("Work"), QStringLiteral("corp"));
    auto *help = sheet->findChild<QToolButton *>(QStringLiteral("keywordsHelpButton"));
    ASSERT_NE(help, nullptr);
    QTest::mouseClick(help, Qt::LeftButton);
    QLabel *text = nullptr;
    // The help text opens in a top-level window of its own, so each visible top-level is searched
    // for a label named "helpText".
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                if (auto *label = widget->findChild<QLabel *>(QStringLiteral("helpText")))
                    text = label;
        return text != nullptr;
    }));
    EXPECT_TRUE(text->text().contains(QStringLiteral("every word")));
    // The help window is closed so it does not remain after the test.
    text->window()->close();
}

// ---------------------------------------------------------------- the save-search bar

TEST(SaveSearchBar, ShowsTheCountOrTheSmartGroupAndOpensAndClosesToItsHeights)
{
    QWidget window;
    auto *bar = new TvSaveSearchBar(&window);
    // The width is fixed at 500; the height starts at 0 and is set by the bar as it opens.
    bar->resize(500, 0);
    window.show();
    // With false the bar is closed at once, so its height is 0 without any wait.
    bar->closeBar(false);
    EXPECT_EQ(bar->barHeight(), 0);
    EXPECT_FALSE(bar->isVisible());

    // Count texts: 1 is singular and 0 gives the no-match sentence; with a group, its name is
    // shown literally, the button reads Edit and the icon is shown.
    const struct
    {
        qsizetype shown;
        std::optional<QString> group;
        const char *text, *button;
        bool icon;
    } rows[] = {
        {1, std::nullopt, "1 tunnel found", "Save", false},
        {2, std::nullopt, "2 tunnels found", "Save", false},
        {15, std::nullopt, "15 tunnels found", "Save", false},
        {0, std::nullopt, "Sorry, no tunnel matched.", "Save", false},
        {3, QStringLiteral("<i>Work</i>"), "<i>Work</i>", "Edit", true},
        {0, QStringLiteral("Empty group"), "Empty group", "Edit", true},
    };
    // With the icon the text starts after the icon's width plus IconLeadingExtra; without it, at
    // PlainLeading.
    const int iconLeading = bar->smartGroupIcon()->sizeHint().width() + TvSaveSearchBar::IconLeadingExtra;
    for (const auto &row : rows) {
        bar->popUp(row.shown, row.group);
        EXPECT_EQ(bar->saveSearchToolbarTextField()->text(), QString::fromUtf8(row.text)) << row.text;
        EXPECT_EQ(bar->saveSearchToolbarTextField()->textFormat(), Qt::PlainText);
        EXPECT_EQ(bar->saveSearchButton()->text(), QString::fromUtf8(row.button)) << row.text;
        EXPECT_EQ(bar->showsSmartGroup(), row.icon) << row.text;
        EXPECT_EQ(bar->targetLeadingDistance(), row.icon ? iconLeading : TvSaveSearchBar::PlainLeading);
        // The target height is the taller of the label and the button size hints plus 10; a
        // 24-pixel button beside a 16-pixel label gives 34.
        EXPECT_EQ(bar->targetHeight(),
            qMax(bar->saveSearchToolbarTextField()->sizeHint().height(), bar->saveSearchButton()->sizeHint().height())
                + 10);
        // The bar moves toward its targets over time, so height and text position are compared
        // only once it has settled.
        ASSERT_TRUE(waitUntil([&] { return bar->isSettled(); })) << row.text;
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->height(), bar->targetHeight());
        EXPECT_EQ(bar->saveSearchToolbarTextField()->x(), bar->targetLeadingDistance());
    }

    QSignalSpy clicked(bar, &TvSaveSearchBar::saveSearchButtonClicked);
    QTest::mouseClick(bar->saveSearchButton(), Qt::LeftButton);
    EXPECT_EQ(clicked.size(), 1);

    // Called with no argument, the bar closes over time: isOpen turns false at once, while the
    // height reaches 0 and the leading distance returns to PlainLeading only after settling.
    bar->closeBar();
    EXPECT_FALSE(bar->isOpen());
    ASSERT_TRUE(waitUntil([&] { return bar->isSettled(); }));
    EXPECT_EQ(bar->barHeight(), 0);
    EXPECT_EQ(bar->leadingDistance(), TvSaveSearchBar::PlainLeading);
    EXPECT_FALSE(bar->isVisible());
}

TEST(SectionTitleView, ShowsItsTitleAsPlainText)
{
    // Markup in a section title is shown as written, tags included.
    TvSectionTitleView view(QStringLiteral("<b>Smart Groups</b>"));
    EXPECT_EQ(view.sectionTitle()->text(), QStringLiteral("<b>Smart Groups</b>"));
    EXPECT_EQ(view.sectionTitle()->textFormat(), Qt::PlainText);
}

} // namespace
