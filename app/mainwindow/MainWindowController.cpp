/*
 * Owns the main window, built only on the first `window()` call, and ties its parts to
 * `MorvanePreferences`, which stores the tunnels. Actions change the store, and `tunnelsChanged`
 * refills the table model from `preferences->tunnels()`, so the view follows the store. Before
 * anything runs, an action is checked through `MainWindowActions` against an `actionState()`
 * snapshot of the focused rows. Sheets and alerts finish later; their completions hold `QPointer`
 * or `weak_ptr` references and test `acceptsCompletions` or `m_tearingDown` before acting. Window
 * frame, column and splitter states are written to user defaults after a settling delay and when
 * the window hides.
 */
#include "app/mainwindow/MainWindowController.h"

#include "app/mainwindow/MainWindowSearchController.h"
#include "app/mainwindow/MainWindowView.h"
#include "app/mainwindow/RkDnDTableViewDelegate.h"
#include "app/mainwindow/TunnelDetailPane.h"
#include "app/mainwindow/TunnelOverviewView.h"
#include "app/mainwindow/TunnelTableColumns.h"
#include "app/mainwindow/TunnelTableModel.h"
#include "app/mainwindow/TvSaveSearchBar.h"
#include "app/store/MorvanePreferences.h"
#include "app/store/TvSSHBackupModule.h"
#include "app/toolkit/TvFocusedRows.h"
#include "app/toolkit/TvSheetAlertRunner.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"
#include "platform/tvkit/TvKit.h"
#include "platform/tvkit/TvQuestion.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/tvkit/TvUserDefaults.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

// Delayed work keeps tunnels weakly, so a tunnel deleted before the work runs is not kept alive by
// it.
QList<std::weak_ptr<MorvaneController>> weakly(const QList<std::shared_ptr<MorvaneController>> &tunnels)
{
    QList<std::weak_ptr<MorvaneController>> weak;
    for (const auto &tunnel : tunnels)
        weak << tunnel;
    return weak;
}

// Drops tunnels that have expired and keeps the order of the rest, so the auto-connect order
// survives a deletion.
QList<std::shared_ptr<MorvaneController>> stillThere(const QList<std::weak_ptr<MorvaneController>> &tunnels)
{
    QList<std::shared_ptr<MorvaneController>> alive;
    for (const auto &weak : tunnels)
        if (auto tunnel = weak.lock())
            alive << tunnel;
    return alive;
}

// The main window's questions: the first button acts, the second (Escape) leaves things as they are.
TvQuestion question(const QString &message, const QString &act, TvAnswer acts, const QString &leave, TvAnswer leaves,
    const QString &informative = {})
{
    TvQuestion question(TvAlert::Style::Warning, message, informative);
    question.button(act, acts).cancelButton(leave, leaves);
    return question;
}

} // namespace

// With no preferences given, the shared ones are used. No window is made here; `window()` builds
// it on demand.
MainWindowController::MainWindowController(
    TunnelTaskManger *tunnelTaskManager, MorvanePreferences *preferences, QObject *parent)
    : QObject(parent),
      m_tunnelTaskManager(tunnelTaskManager),
      m_preferences(preferences ? preferences : &MorvanePreferences::sharedPreferences()),
      m_backupModule(&TvSSHBackupModule::sharedBackupModule())
{ }

MainWindowController::~MainWindowController()
{
    // Sheets, questions and popovers still open (a quit while editing) go with the window, after the views
    // their completions would update: from here on no completion acts.
    m_tearingDown = true;
    // The filter is removed before the window is destroyed, so events the window sends while it is
    // torn down are not delivered here.
    if (m_window)
        m_window->removeEventFilter(this);
    // The window goes first, with everything that still points here.
    m_window.reset();
}

// Before the window exists there is no add button to update; `windowDidLoad` calls
// `updateControls` itself.
void MainWindowController::setTunnelSheetPresenter(std::shared_ptr<TunnelSheetPresenter> presenter)
{
    m_sheetPresenter = std::move(presenter);
    if (m_view)
        updateControls();
}

// Built lazily: callers that need the views (`toggleSmartGroupWithSearchText`,
// `alternateToggleTunnel`) call this first only for its side effect.
QMainWindow *MainWindowController::window()
{
    if (!m_window) {
        m_window = std::make_unique<QMainWindow>();
        windowDidLoad();
    }
    return m_window.get();
}

QTableView *MainWindowController::tunnelsTableView() const
{
    // Null until `window()` has built the view.
    return m_view ? m_view->tunnelsTableView() : nullptr;
}

void MainWindowController::windowDidLoad()
{
    m_window->setObjectName(QStringLiteral("mainWindow"));
    m_window->setWindowTitle(QStringLiteral("Morvane"));
    m_window->resize(DefaultSize);
    m_view = new MainWindowView(m_window.get());
    m_window->setCentralWidget(m_view);
    m_alerts = std::make_unique<TvSheetAlertRunner>(m_window.get());
    m_search = new MainWindowSearchController(
        *m_preferences, m_window.get(), TvSSHBackupModule::sharedBackupModule(), m_view);
    m_view->searchFieldSlot()->addWidget(m_search->searchField());
    m_view->saveSearchSlot()->addWidget(m_search->saveSearchView());
    connect(this, &MainWindowController::searchCleared, m_search,
        &MainWindowSearchController::searchFieldCancelButtonClickedManual);

    // The rows are the store's displayed list; a new list keeps the selection of the tunnels it still has.
    m_model = new TunnelTableModel(m_view);
    QTableView *table = m_view->tunnelsTableView();
    table->setModel(m_model);
    // The selection is read before `setTunnels`, because refilling the model loses it. Rows are
    // found again by tunnel pointer, so a tunnel that left the displayed list is not reselected.
    // Each kept row is selected across all its columns. An empty `kept` with `ClearAndSelect`
    // clears the selection.
    m_model->setTunnels(m_preferences->tunnels());
    connect(m_preferences, &MorvanePreferences::tunnelsChanged, m_model, [this] {
        const QList<Tunnel> selected = selectedTunnels();
        m_model->setTunnels(m_preferences->tunnels());
        QItemSelection kept;
        for (const Tunnel &tunnel : selected)
            if (const int row = m_model->rowOf(tunnel.get()); row >= 0)
                kept.select(m_model->index(row, 0), m_model->index(row, m_model->columnCount() - 1));
        m_view->tunnelsTableView()->selectionModel()->select(kept, QItemSelectionModel::ClearAndSelect);
    });
    // What the window gains in width goes to the tunnels' names and servers.
    m_columns = new TunnelTableColumns(table);

    // Drag and drop learns the count of all stored tunnels, hidden ones included, and hands a
    // reordered list back to `storeAndShowTunnels`.
    m_dragAndDrop = new RkDnDTableViewDelegate(
        m_model, [this] { return int(m_preferences->allTunnels().size()); },
        [this](const QList<Tunnel> &tunnels) { storeAndShowTunnels(tunnels); }, m_view);
    m_dragAndDrop->setTableView(table);

    // A proxy password the keychain would not take is told on the window once the change that met the
    // refusal is over: one sheet for every store it made (an import stores once per entry).
    connect(
        m_preferences, &MorvanePreferences::proxyPasswordRefused, m_view,
        [this] {
            if (m_tearingDown)
                return;
            // Nothing pending gives no sheet, so a queued signal that finds no refusal shows
            // nothing.
            if (const std::optional<TvAlert> refusal = m_preferences->takeProxyPasswordRefusal())
                m_alerts->beginSheet(*refusal, {});
        },
        Qt::QueuedConnection);

    // The launch's modal steps wait for the event loop: launching ends, and later launches are served,
    // while the upgrade notes are on the screen.
    QTimer::singleShot(0, m_view, [this] { finishLoading(); });

    // The detail pane beside the table follows the selection and stores its edits with the whole list.
    m_detailPane = new TunnelDetailPane({[this] { return m_preferences->allTunnels(); },
        [this](const QList<Tunnel> &tunnels) { m_preferences->setAllTunnels(tunnels); }});
    // The name field is kept so `focusTunnelName` can reach it after an add or a duplicate.
    m_view->setDetailPane(m_detailPane);
    setTunnelNameTextField(m_detailPane->overviewView()->tunnelNameTextField());
    connect(m_detailPane, &TunnelDetailPane::turnOnTunnel, this, [this] { turnOnTunnel(); });
    connect(m_detailPane, &TunnelDetailPane::turnOffTunnel, this, [this] { turnOffTunnel(); });
    // The pane is refreshed on selection changes, row inserts and removals, and model resets. The
    // first call makes it match the empty selection at load.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &MainWindowController::updateTunnelDetailView);
    for (const auto rowsChanged : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_model, rowsChanged, this, &MainWindowController::updateTunnelDetailView);
    connect(m_model, &QAbstractItemModel::modelReset, this, &MainWindowController::updateTunnelDetailView);
    updateTunnelDetailView();

    connect(table, &QAbstractItemView::doubleClicked, this, [this] { doubleClickAction(); });
    connect(table, &QWidget::customContextMenuRequested, this, &MainWindowController::showContextMenu);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateControls(); });
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] { updateControls(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { updateControls(); });

    connect(m_view->addButton(), &QAbstractButton::clicked, this, [this] { addAction(); });
    connect(m_view, &MainWindowView::turnOnOffAllClicked, this, &MainWindowController::turnOnOffAllTunnels);
    // The gear menu is refilled on each `aboutToShow`, so its enabled states are those of the
    // moment it opens. It is filled once here so it has items before the first show.
    m_gearMenu = new QMenu(m_view->gearButton());
    m_gearMenu->setObjectName(MainWindowActions::GearMenuName);
    m_gearMenu->setTitle(MainWindowActions::GearMenuName);
    m_view->gearButton()->setMenu(m_gearMenu);
    connect(m_gearMenu, &QMenu::aboutToShow, this, &MainWindowController::updateGearMenu);
    updateGearMenu();
    updateControls();

    // Restored before the save timer exists and before the event filter is installed:
    // `eventFilter` starts `m_saveWindowState`, which must exist by then.
    restoreWindowState();
    // What the user makes of the window is kept once it has settled, and when the window closes; nothing is
    // written at quit.
    m_saveWindowState = new QTimer(m_view);
    // Single shot and restarted by each change, so a drag of a column or the splitter writes once,
    // `WindowStateSaveDelay` after it stops.
    m_saveWindowState->setSingleShot(true);
    m_saveWindowState->setInterval(WindowStateSaveDelay);
    connect(m_saveWindowState, &QTimer::timeout, this, [this] {
        // A timer that fires while the controller is being destroyed writes nothing.
        if (!m_tearingDown)
            saveWindowState();
    });
    const auto saveSoon = [this] { m_saveWindowState->start(); };
    connect(table->horizontalHeader(), &QHeaderView::sectionResized, m_saveWindowState, saveSoon);
    connect(m_view->findChild<QSplitter *>(QStringLiteral("mainSplitter")), &QSplitter::splitterMoved,
        m_saveWindowState, saveSoon);
    m_window->installEventFilter(this);
}

void MainWindowController::restoreWindowState()
{
    // The frame is fitted to the screen only after a geometry restore that succeeded. With no
    // stored frame the window keeps `DefaultSize`. An empty splitter state leaves the splitter as
    // laid out.
    const TvUserDefaults &defaults = m_preferences->userDefaults();
    if (const QByteArray frame = defaults.value(WindowFrameKey).toByteArray();
        !frame.isEmpty() && m_window->restoreGeometry(frame))
        fitWindowOnScreen();
    m_columns->restoreState(defaults.value(TableColumnsKey).toByteArray());
    if (const QByteArray split = defaults.value(SplitKey).toByteArray(); !split.isEmpty())
        m_view->findChild<QSplitter *>(QStringLiteral("mainSplitter"))->restoreState(split);
}

void MainWindowController::fitWindowOnScreen()
{
    // A frame kept from a larger screen, or from one that is gone, is made to fit on this one whole.
    const QScreen *screen = m_window->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize decoration = m_window->frameGeometry().size() - m_window->size();
    // The client size is capped at the available area minus the frame's decoration. With a
    // 1920×1080 area, a 30-pixel title bar and a 2000×1200 window, it becomes 1920×1050.
    m_window->resize(m_window->size().boundedTo(available.size() - decoration));
    const QRect frame = m_window->frameGeometry();
    // `right() + 1 - width` is the furthest left the frame can start and stay whole. With the area
    // spanning x 0–1919 and an 800-wide frame at x 1500, left becomes 1120. `std::max` keeps
    // `clamp`'s upper bound at or above its lower bound when the frame is still wider than the
    // area.
    const int left
        = std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() + 1 - frame.width()));
    const int top
        = std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height()));
    if (QPoint(left, top) != frame.topLeft())
        m_window->move(left, top);
}

void MainWindowController::saveWindowState()
{
    // Only what changed is written: a launch that restores the stored window settles into the same state,
    // which is no reason to replace the settings file.
    TvUserDefaults &defaults = m_preferences->userDefaults();
    // Each key is rewritten only if its stored bytes differ from the current state.
    const auto keep = [&defaults](const QString &key, const QByteArray &state) {
        if (defaults.value(key).toByteArray() != state)
            defaults.setValue(key, state);
    };
    keep(WindowFrameKey, m_window->saveGeometry());
    keep(TableColumnsKey, m_columns->saveState());
    keep(SplitKey, m_view->findChild<QSplitter *>(QStringLiteral("mainSplitter"))->saveState());
}

bool MainWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Hiding saves at once; a resize or move only restarts the settling timer. The event is always
    // passed on unchanged.
    if (watched == m_window.get() && !m_tearingDown) {
        // Closing only hides the window.
        if (event->type() == QEvent::Hide)
            saveWindowState();
        else if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
            m_saveWindowState->start();
    }
    return QObject::eventFilter(watched, event);
}

void MainWindowController::finishLoading()
{
    // What could not be read is told first, then the upgrade notes, before the data upgrade, as the user
    // reads what changed first. Application-modal: the window may stay hidden (icon modes).
    if (const std::shared_ptr<TvAlertRunner> runner = TvQuestionQueue::shared().runner()) {
        m_preferences->showUnreadableSettingsAlert(*runner);
        m_preferences->showUpgradeNotesAlert(*runner);
    }
    m_preferences->upgrade();

    // Auto-connect: every stored tunnel, in list order. Budgets are reset at once; the queue gets them a
    // moment later.
    QList<Tunnel> autoConnect;
    for (const Tunnel &tunnel : m_preferences->allTunnels())
        if (tunnel->auto_connect())
            autoConnect << tunnel;
    for (const Tunnel &tunnel : autoConnect)
        tunnel->resetRetryRemains();
    if (!autoConnect.isEmpty()) {
        // The delayed turn-on checks the manager through `QPointer` and skips tunnels deleted
        // during `AutoConnectDelay`. `didFinishLoading` is emitted before any tunnel is queued.
        QPointer<TunnelTaskManger> queue = m_tunnelTaskManager;
        QTimer::singleShot(AutoConnectDelay, m_view, [queue, tunnels = weakly(autoConnect)] {
            if (queue)
                queue->turnOnTunnels(stillThere(tunnels));
        });
    }
    Q_EMIT didFinishLoading();
}

void MainWindowController::showWindow()
{
    QMainWindow *shown = window();
    // Only the minimized bit is cleared; maximized or full-screen states are kept.
    shown->setWindowState(shown->windowState() & ~Qt::WindowMinimized);
    shown->show();
    shown->raise();
    shown->activateWindow();
}

QList<int> MainWindowController::focusedRowIndexes() const
{
    const QTableView *table = tunnelsTableView();
    if (!table)
        return {};
    // `m_clickedRow` is set only while the context menu runs; at other times it is an invalid
    // index.
    return TvFocusedRowIndexes(*table, m_clickedRow);
}

QList<MainWindowController::Tunnel> MainWindowController::tunnelsAtRows(const QList<int> &rows) const
{
    QList<Tunnel> tunnels;
    for (const int row : rows)
        if (Tunnel tunnel = m_model->tunnelAt(row))
            tunnels << tunnel;
    return tunnels;
}

QList<MainWindowController::Tunnel> MainWindowController::selectedTunnels() const
{
    const QTableView *table = tunnelsTableView();
    if (!table)
        return {};
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows << index.row();
    // `selectedRows()` follows selection order; sorting makes the tunnels run top to bottom, so
    // `last()` is the lowest selected row.
    std::sort(rows.begin(), rows.end());
    return tunnelsAtRows(rows);
}

bool MainWindowController::canOpenSheet() const
{
    // At most one tunnel sheet is open at a time.
    return m_sheetPresenter && !m_sheetOpen;
}

MainWindowActionState MainWindowController::actionState() const
{
    MainWindowActionState state;
    const QList<int> focused = focusedRowIndexes();
    state.focusedRows = int(focused.size());
    // Turn on and off are read only for a single focused row; for several rows `isEnabled` does
    // not look at them.
    if (focused.size() == 1) {
        if (const Tunnel tunnel = m_model->tunnelAt(focused.first())) {
            state.focusedCanTurnOn = tunnel->canTurnOn();
            state.focusedCanTurnOff = tunnel->canTurnOff();
        }
    }
    state.canOpenSheet = canOpenSheet();
    state.storedSmartGroups = int(m_preferences->smartGroups().size());
    return state;
}

bool MainWindowController::validateAction(MainWindowAction action) const
{
    return MainWindowActions::isEnabled(action, actionState());
}

QStringList MainWindowController::focusedNames() const
{
    QStringList names;
    for (const Tunnel &tunnel : tunnelsAtRows(focusedRowIndexes()))
        names << tunnel->name();
    return names;
}

TvMenuDescription MainWindowController::contextMenuDescription()
{
    return MainWindowActions::contextMenu(actionState(), focusedNames(), [this](MainWindowAction a) { runAction(a); });
}

TvMenuDescription MainWindowController::gearMenuDescription()
{
    return MainWindowActions::gearMenu(actionState(), focusedNames(), [this](MainWindowAction a) { runAction(a); });
}

void MainWindowController::commitEditing()
{
    if (m_detailPane)
        m_detailPane->overviewView()->commitEditing();
}

void MainWindowController::runAction(MainWindowAction action)
{
    // Checked again at run time, because the state can change between showing a menu and choosing
    // from it.
    if (!validateAction(action))
        return;
    switch (action) {
    case MainWindowAction::Add:
        return addAction();
    case MainWindowAction::Edit:
        return editTunnel();
    case MainWindowAction::Duplicate:
        return duplicateTunnel();
    case MainWindowAction::Delete:
        return deleteTunnels();
    case MainWindowAction::TurnOn:
        return turnOnTunnel();
    case MainWindowAction::TurnOff:
        return turnOffTunnel();
    case MainWindowAction::ExportSmartGroups:
        return m_search->exportSmartGroups();
    case MainWindowAction::Export:
        return exportTunnels();
    case MainWindowAction::Import:
        return importTunnels();
    }
}

void MainWindowController::showContextMenu(const QPoint &pos)
{
    QTableView *table = tunnelsTableView();
    // Set before the description is built, so the right-clicked row counts in
    // `focusedRowIndexes()`. A click below the last row gives an invalid index. `exec` returns
    // only after the chosen action has run, and the row is cleared after that.
    m_clickedRow = table->indexAt(pos);
    QMenu menu(table);
    TvFillMenu(menu, contextMenuDescription());
    menu.setObjectName(MainWindowActions::ContextMenuName);
    menu.exec(table->viewport()->mapToGlobal(pos));
    m_clickedRow = QPersistentModelIndex();
}

void MainWindowController::updateGearMenu()
{
    TvFillMenu(*m_gearMenu, gearMenuDescription());
}

void MainWindowController::updateTunnelDetailView()
{
    const QList<Tunnel> selected = selectedTunnels();
    // The row selected last: the current row while it is selected, else the last selected one.
    Tunnel lastSelected;
    const QModelIndex current = tunnelsTableView()->selectionModel()->currentIndex();
    // The current row wins while it is selected; otherwise the bottom-most selected tunnel.
    // `value()` gives null for a row the model lacks.
    if (current.isValid() && tunnelsTableView()->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        lastSelected = m_model->tunnels().value(current.row());
    else if (!selected.isEmpty())
        lastSelected = selected.last();
    m_detailPane->updateTunnelDetailView(selected, lastSelected);
}

void MainWindowController::updateControls()
{
    // Only the add button is kept up to date here; menu items work out their state when shown.
    m_view->addButton()->setEnabled(validateAction(MainWindowAction::Add));
}

void MainWindowController::clearSearch()
{
    // The store drops its search first; the signal then resets the search field through
    // `searchFieldCancelButtonClickedManual`.
    m_preferences->searchFieldCleared();
    Q_EMIT searchCleared();
}

void MainWindowController::toggleSmartGroupWithSearchText(const QString &searchText)
{
    // Builds the window if needed, so `m_search` exists.
    window();
    m_search->toggleSmartGroupWithSearchText(searchText);
}

void MainWindowController::selectRow(int row)
{
    QTableView *table = tunnelsTableView();
    // An out-of-range row, such as `-1` from `rowOf` for a tunnel not shown, clears the selection
    // instead.
    if (row < 0 || row >= m_model->rowCount()) {
        table->clearSelection();
        return;
    }
    table->selectionModel()->setCurrentIndex(
        m_model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->scrollTo(m_model->index(row, 0));
}

void MainWindowController::focusTunnelName()
{
    // Without a name field, focus goes to the table.
    if (!m_tunnelNameTextField) {
        tunnelsTableView()->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_tunnelNameTextField->setFocus(Qt::OtherFocusReason);
    // The whole name selected: what the user types replaces the generated name.
    if (auto *field = qobject_cast<QLineEdit *>(m_tunnelNameTextField.data()))
        field->selectAll();
}

void MainWindowController::openSheet(TunnelSheetPresenter::Mode mode, std::shared_ptr<BraskSessionController> profile,
    TunnelSheetPresenter::Completion completion)
{
    // Marked open before the sheet starts, so `updateControls` disables Add at once.
    m_sheetOpen = true;
    updateControls();
    QPointer<MainWindowController> self = this;
    m_sheetPresenter->beginSheet(m_window.get(), mode, std::move(profile),
        [self, completion = std::move(completion)](const std::shared_ptr<BraskSessionController> &edited) {
            if (!acceptsCompletions(self))
                return;
            // At most one sheet: it counts as open from its start to its end, whatever the answer.
            self->m_sheetOpen = false;
            self->updateControls();
            // A cancelled sheet gives no profile: only the open mark is cleared.
            if (!edited)
                return;
            // The rest runs once the sheet is gone.
            TvKitDispatchAsyncOnMainQueue([self, completion, edited] {
                // Checked again, because the controller may be gone by the time the queued call
                // runs.
                if (acceptsCompletions(self))
                    completion(edited);
            });
        });
}

void MainWindowController::storeAndShowTunnels(const QList<Tunnel> &all, const QList<Tunnel> &rows)
{
    // The whole list is stored first, then the rows shown.
    m_preferences->setAllTunnels(all);
    m_preferences->setTunnels(rows);
}

void MainWindowController::insertTunnel(const Tunnel &tunnel, int row)
{
    QList<Tunnel> all = m_preferences->allTunnels();
    // An index from 0 to the list's size inserts there; anything else appends. With three tunnels,
    // both 4 and -1 append.
    if (row >= 0 && row <= all.size())
        all.insert(row, tunnel);
    else
        all.append(tunnel);
    storeAndShowTunnels(all);
    // The new tunnel is found by pointer in the refilled model, selected, and its name field
    // focused.
    selectRow(m_model->rowOf(tunnel.get()));
    focusTunnelName();
}

void MainWindowController::addAction()
{
    if (!canOpenSheet())
        return;
    const QList<int> focused = focusedRowIndexes();
    // The anchor is taken before `clearSearch`, while the focused rows still index the filtered
    // rows. `rowOf` then finds its row in the unfiltered ones.
    const Tunnel anchor = focused.isEmpty() ? nullptr : m_model->tunnelAt(focused.last());
    clearSearch();
    int anchorRow = 0;
    if (anchor) {
        anchorRow = m_model->rowOf(anchor.get());
        selectRow(anchorRow);
    } else {
        // Nothing focused: the selection's row when there is one, else the first row. So the new tunnel
        // goes second in a list that has tunnels.
        const QModelIndexList selected = tunnelsTableView()->selectionModel()->selectedRows();
        // This selection is read after the search was cleared.
        if (!selected.isEmpty() && selected.first().row() <= m_model->rowCount())
            anchorRow = selected.first().row();
    }
    QPointer<MainWindowController> self = this;
    openSheet(TunnelSheetPresenter::Mode::Add, std::make_shared<BraskSessionController>(),
        [self, anchorRow](const std::shared_ptr<BraskSessionController> &edited) {
            auto tunnel = std::make_shared<MorvaneController>();
            tunnel->mergeValuesForKeysFromModel(*edited);
            // A generated name such as `deploy@gw:22` (user, host, port), which `focusTunnelName`
            // leaves selected for the user to replace.
            tunnel->setName(QStringLiteral("%1@%2:%3")
                                .arg(tunnel->ssh_user(), tunnel->ssh_host(), QString::number(tunnel->ssh_port())));
            // The new tunnel goes right after the anchor: an anchor on row 2 puts it at index 3.
            self->insertTunnel(tunnel, anchorRow + 1);
        });
}

std::pair<MainWindowController::Tunnel, std::shared_ptr<BraskSessionController>>
MainWindowController::takeFocusedTunnelForSheet()
{
    const QList<int> focused = focusedRowIndexes();
    // An empty pair unless exactly one row is focused and a sheet can open; callers check `copy`.
    if (focused.size() != 1 || !canOpenSheet())
        return {};
    const Tunnel tunnel = m_model->tunnelAt(focused.first());
    clearSearch();
    selectRow(m_model->rowOf(tunnel.get()));
    tunnelsTableView()->setFocus(Qt::OtherFocusReason);
    // The sheet works on a copy of its own, with a new uid.
    return {tunnel, std::dynamic_pointer_cast<BraskSessionController>(tunnel->duplicate())};
}

void MainWindowController::editTunnel()
{
    // Also empty when `duplicate()` does not yield a `BraskSessionController`.
    const auto [tunnel, copy] = takeFocusedTunnelForSheet();
    if (!copy)
        return;
    QPointer<MainWindowController> self = this;
    // Held weakly, so a tunnel deleted while the sheet is open receives nothing.
    std::weak_ptr<MorvaneController> edited = tunnel;
    openSheet(
        TunnelSheetPresenter::Mode::Edit, copy, [self, edited](const std::shared_ptr<BraskSessionController> &profile) {
            // The values go into the tunnel the sheet was opened for, whatever rows show now: it keeps its
            // identity (uid), its run-time state and its place in every list.
            const Tunnel tunnel = edited.lock();
            if (!tunnel)
                return;
            auto values = std::make_shared<MorvaneController>();
            values->mergeValuesForKeysFromModel(*profile);
            // The copy carries a new uid. Setting the original's uid on the values keeps the copy
            // loop from replacing the tunnel's identity.
            values->setUid(tunnel->uid());
            for (const QString &key : values->propertyKeys())
                tunnel->setValue(key, values->value(key));
            // Storing the whole list saves the edited values.
            self->storeAndShowTunnels(self->m_preferences->allTunnels());
            // Reconnecting is offered only when the tunnel can be turned off.
            if (tunnel->canTurnOff())
                self->askToReconnect(tunnel);
        });
}

void MainWindowController::askToReconnect(const Tunnel &tunnel)
{
    const TvQuestion reconnect = question(
        QStringLiteral("Would you like to reconnect tunnel “%1” for changes to take effect?").arg(tunnel->name()),
        QStringLiteral("Reconnect"), TvAnswer::Reconnect, QStringLiteral("Don't Reconnect"), TvAnswer::DontReconnect);
    std::weak_ptr<MorvaneController> weak = tunnel;
    // The delayed reconnect is tied to the view through `context`.
    QPointer<QObject> context = m_view;
    m_alerts->beginSheet(reconnect.alert(), [weak, context, reconnect](const TvAlertResult &result) {
        if (result.cancelled || reconnect.answerOf(result) != TvAnswer::Reconnect)
            return;
        // On the next pass of the event loop, once the question is gone.
        QTimer::singleShot(0, context, [weak] {
            if (const Tunnel tunnel = weak.lock())
                tunnel->reactivate();
        });
    });
}

void MainWindowController::duplicateTunnel()
{
    const auto [source, copy] = takeFocusedTunnelForSheet();
    if (!copy)
        return;
    QPointer<MainWindowController> self = this;
    std::weak_ptr<MorvaneController> weakSource = source;
    const QString sourceName = source->name();
    openSheet(TunnelSheetPresenter::Mode::Duplicate, copy,
        [self, weakSource, sourceName](const std::shared_ptr<BraskSessionController> &profile) {
            auto tunnel = std::make_shared<MorvaneController>();
            tunnel->mergeValuesForKeysFromModel(*profile);
            // The source's name with ` (2)` added, so `db` becomes `db (2)`.
            tunnel->setName(QStringLiteral("%1 (2)").arg(sourceName));
            // Right after its source; at the end when the source has gone meanwhile.
            const Tunnel source = weakSource.lock();
            // The source's index in the whole list: a source at 4 puts the copy at 5; a missing
            // source gives -1, which `insertTunnel` appends.
            const int sourceRow = source ? int(self->m_preferences->allTunnels().indexOf(source)) : -1;
            self->insertTunnel(tunnel, sourceRow < 0 ? -1 : sourceRow + 1);
        });
}

void MainWindowController::deleteTunnels()
{
    const QList<int> focused = focusedRowIndexes();
    const QList<Tunnel> doomed = tunnelsAtRows(focused);
    if (doomed.isEmpty())
        return;
    const QString message = doomed.size() == 1
        ? QStringLiteral("Are you sure you want to permanently delete tunnel “%1”?").arg(doomed.first()->name())
        : QStringLiteral("Are you sure you want to permanently delete the selected %1 tunnels?").arg(doomed.size());
    const TvQuestion remove = question(message, QStringLiteral("Delete Tunnel"), TvAnswer::Delete,
        QStringLiteral("Cancel"), TvAnswer::Cancel, QStringLiteral("You can’t undo this action."));
    QPointer<MainWindowController> self = this;
    // The last focused row, kept for where the selection resumes after the deletion.
    const int highestRow = focused.last();
    // Tunnels removed while the question is open are skipped when it is answered.
    QList<std::weak_ptr<MorvaneController>> weak = weakly(doomed);
    m_alerts->beginSheet(remove.alert(), [self, weak, highestRow, remove](const TvAlertResult &result) {
        if (!acceptsCompletions(self) || result.cancelled || remove.answerOf(result) != TvAnswer::Delete)
            return;
        self->removeTunnels(stillThere(weak), highestRow);
    });
}

void MainWindowController::removeTunnels(const QList<Tunnel> &doomed, int highestRow)
{
    // Turned off before they leave the lists.
    turnOffTunnels(doomed);

    // By identity, from the whole list and from the rows a search shows.
    const auto without = [&doomed](QList<Tunnel> list) {
        // Compared as shared pointers, so only these very tunnels go, even if another has equal
        // values.
        list.removeIf([&doomed](const Tunnel &tunnel) { return doomed.contains(tunnel); });
        return list;
    };
    const QList<Tunnel> remaining = without(m_preferences->allTunnels());
    // Storing the list also drops the deleted tunnels' proxy-password records. A search stays in effect.
    storeAndShowTunnels(remaining, without(m_preferences->tunnels()));

    // A server's known host goes with the last tunnel that used it, hidden by a search or not.
    for (const Tunnel &tunnel : doomed) {
        // Checked against every remaining tunnel, hidden by the search or not, by host and port
        // together.
        const bool stillUsed = std::any_of(remaining.begin(), remaining.end(), [&tunnel](const Tunnel &other) {
            return other->ssh_host() == tunnel->ssh_host() && other->ssh_port() == tunnel->ssh_port();
        });
        if (stillUsed)
            continue;
        if (const auto known = tunnel->knownHost())
            m_preferences->removeKnownHost(known);
    }

    // The row that followed the last deleted one, or the new last row.
    int next = highestRow + 1 - int(doomed.size());
    if (next >= m_model->rowCount())
        next = m_model->rowCount() - 1;
    selectRow(next);
    tunnelsTableView()->setFocus(Qt::OtherFocusReason);
}

void MainWindowController::exportTunnels()
{
    BraskModelList entries;
    for (const Tunnel &tunnel : tunnelsAtRows(focusedRowIndexes()))
        entries << tunnel;
    // Only the focused tunnels are exported, with no completion.
    m_backupModule->exportEntries(entries, m_window.get(), {});
}

void MainWindowController::importTunnels()
{
    // The search is cleared first, so imported tunnels have rows.
    clearSearch();
    QPointer<MainWindowController> self = this;
    m_backupModule->importWithClass(
        QStringLiteral("MorvaneController"), m_window.get(),
        [self](const BraskModelPtr &entry) {
            // Once completions are no longer accepted, each remaining entry is reported as
            // malformed, and nothing is stored.
            return acceptsCompletions(self) ? self->tunnelImportHandler(entry) : int(TvSSHImportResultMalformed);
        },
        [self](const std::optional<BraskModelList> &) {
            if (!acceptsCompletions(self))
                return;
            // Imports are appended, so the last row is selected after the import.
            self->selectRow(self->m_model->rowCount() - 1);
            self->tunnelsTableView()->setFocus(Qt::OtherFocusReason);
        },
        [self] {
            // Reports a settings write failure claimed from user defaults, or an empty status once
            // completions are no longer accepted.
            return acceptsCompletions(self) ? self->m_preferences->userDefaults().claimWriteFailure() : TvStatus();
        });
}

int MainWindowController::tunnelImportHandler(const BraskModelPtr &entry)
{
    const auto tunnel = std::dynamic_pointer_cast<MorvaneController>(entry);
    if (!tunnel)
        return TvSSHImportResultMalformed;
    const QList<Tunnel> all = m_preferences->allTunnels();
    // An identical tunnel is reported as existing before the name and host are checked.
    if (std::any_of(all.begin(), all.end(), [&](const Tunnel &row) { return row->isIdentical(tunnel.get()); }))
        return TvSSHImportResultAlreadyExists;
    if (tunnel->name().isEmpty() || tunnel->ssh_host().isEmpty())
        return TvSSHImportResultMalformed;
    QList<Tunnel> added = all;
    added << tunnel;
    // Stored at once, one store per imported entry, appended at the end.
    storeAndShowTunnels(added);
    return TvSSHImportResultImported;
}

void MainWindowController::turnOnTunnels(const QList<Tunnel> &tunnels)
{
    for (const Tunnel &tunnel : tunnels) {
        // The retry budget is reset on every manual turn-on before the tunnel is queued.
        tunnel->resetRetryRemains();
        m_tunnelTaskManager->turnOnTunnel(tunnel);
    }
}

void MainWindowController::turnOffTunnels(const QList<Tunnel> &tunnels)
{
    for (const Tunnel &tunnel : tunnels)
        m_tunnelTaskManager->turnOffTunnel(tunnel);
}

void MainWindowController::turnOnTunnel()
{
    turnOnTunnels(tunnelsAtRows(focusedRowIndexes()));
}

void MainWindowController::turnOffTunnel()
{
    turnOffTunnels(tunnelsAtRows(focusedRowIndexes()));
}

void MainWindowController::turnOnOffAllTunnels(int segment)
{
    // Segment 0 turns on, any other segment turns off, only the rows the search shows;
    // `turnOnAllTunnels` covers every stored tunnel.
    if (segment == 0)
        turnOnTunnels(m_model->tunnels());
    else
        turnOffTunnels(m_model->tunnels());
}

void MainWindowController::doubleClickAction()
{
    const QList<Tunnel> selected = selectedTunnels();
    if (selected.isEmpty())
        return;
    // The first selected tunnel decides the direction for all: if it can be turned on, every
    // selected tunnel is turned on.
    if (selected.first()->canTurnOn())
        turnOnTunnels(selected);
    else
        turnOffTunnels(selected);
}

void MainWindowController::turnOnAllTunnels()
{
    turnOnTunnels(m_preferences->allTunnels());
}

void MainWindowController::turnOffAllTunnels()
{
    turnOffTunnels(m_preferences->allTunnels());
}

void MainWindowController::smartGroupAllOn(const QString &searchText)
{
    // Acts on the tunnels that preferences return for `searchText`, independent of the table's
    // current rows.
    turnOnTunnels(m_preferences->getHitTunnels(searchText));
}

void MainWindowController::smartGroupAllOff(const QString &searchText)
{
    turnOffTunnels(m_preferences->getHitTunnels(searchText));
}

void MainWindowController::alternateToggleTunnel(const Tunnel &tunnel)
{
    // Turns nothing on or off: it builds the window if needed, clears the search so the tunnel has
    // a row, selects that row and focuses the name field. It does not show the window.
    window();
    clearSearch();
    selectRow(m_model->rowOf(tunnel.get()));
    focusTunnelName();
}
