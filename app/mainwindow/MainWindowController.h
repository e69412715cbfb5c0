#pragma once

#include "app/mainwindow/MainWindowActions.h"
#include "app/mainwindow/TunnelSheetPresenter.h"

#include <QList>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSize>

#include <chrono>
#include <memory>
#include <utility>

class BraskModel;
class MainWindowSearchController;
class MainWindowView;
class MorvaneController;
class MorvanePreferences;
class QMainWindow;
class QMenu;
class QTableView;
class QTimer;
class RkDnDTableViewDelegate;
class TunnelDetailPane;
class TunnelTableColumns;
class TunnelTableModel;
class TunnelTaskManger;
class TvSheetAlertRunner;
class TvSSHBackupModule;

// The main window: the tunnel table over the settings store's displayed list, and every action on tunnels
// that starts there (add, edit, duplicate, delete, turn on and off) plus those the application delegate
// forwards (turn all on or off, a smart group on or off, show one tunnel). Its window is made on first use
// (window()), and closing it only hides it: the process keeps running and the window comes back on the
// next showWindow(). Main thread only.
//
// Every change to the list stores the whole list (MorvanePreferences::setAllTunnels), never the rows a
// search shows; actions that insert rows clear the search first. An edit writes the sheet's profile into
// the tunnel object the sheet was opened for, which keeps its identity and its place in every list.
class MainWindowController : public QObject
{
    Q_OBJECT

public:
    using Tunnel = std::shared_ptr<MorvaneController>;

    // How long after the window's load the auto-connect tunnels are handed to the connect queue.
    static constexpr std::chrono::milliseconds AutoConnectDelay{100};
    // The window's size at its first launch: the table's three columns and the detail pane's forwarding
    // lines fit a typical "user@host:port" server.
    static constexpr QSize DefaultSize{900, 540};
    // Where the window's frame, the table's column widths and the split between table and detail pane
    // are kept across launches, in the settings store's user defaults.
    static inline const QString WindowFrameKey = QStringLiteral("main_window_frame");
    static inline const QString TableColumnsKey = QStringLiteral("main_window_table_columns");
    static inline const QString SplitKey = QStringLiteral("main_window_split");
    // How long the window's frame and columns stay unchanged before they are kept.
    static constexpr std::chrono::milliseconds WindowStateSaveDelay{500};

    // `preferences`: none for the shared store.
    explicit MainWindowController(
        TunnelTaskManger *tunnelTaskManager, MorvanePreferences *preferences = nullptr, QObject *parent = nullptr);
    ~MainWindowController() override;

    TunnelTaskManger *tunnelTaskManager() const { return m_tunnelTaskManager; }
    MorvanePreferences &preferences() const { return *m_preferences; }

    // Where tunnels are exported to and imported from; the shared module unless replaced.
    void setBackupModule(TvSSHBackupModule *module) { m_backupModule = module; }

    // The tunnel sheet; without one, adding, editing and duplicating are unavailable.
    void setTunnelSheetPresenter(std::shared_ptr<TunnelSheetPresenter> presenter);

    // The window, made and loaded on the first call.
    QMainWindow *window();
    bool isWindowLoaded() const { return m_window != nullptr; }
    // Shows the window in front and gives it the keyboard.
    void showWindow();
    // Stores what is still being typed in the detail pane (a quit leaves the focus where it is, so the
    // edit never finishes by itself).
    void commitEditing();

    MainWindowView *view() const { return m_view; }
    TunnelDetailPane *detailPane() const { return m_detailPane; }
    QTableView *tunnelsTableView() const;
    TunnelTableModel *tunnelArrayController() const { return m_model; }
    // The field that gets the keyboard after a tunnel was added, duplicated or shown (the detail pane's
    // name field); the table when none is set.
    void setTunnelNameTextField(QWidget *field) { m_tunnelNameTextField = field; }

    // The rows the table's actions apply to now, ascending.
    QList<int> focusedRowIndexes() const;
    // The tunnels of the selected rows, in row order.
    QList<Tunnel> selectedTunnels() const;
    // What validation sees now, and the two menus as they would show now.
    MainWindowActionState actionState() const;
    TvMenuDescription contextMenuDescription();
    TvMenuDescription gearMenuDescription();
    bool validateAction(MainWindowAction action) const;
    void runAction(MainWindowAction action);

    // The actions of the window's controls and menus.
    void addAction();
    void editTunnel();
    void duplicateTunnel();
    void deleteTunnels();
    void exportTunnels();
    void importTunnels();
    // One imported tunnel: added and stored unless it is malformed or one of the rows is identical to it.
    // Answers a TvSSHImportResult.
    int tunnelImportHandler(const std::shared_ptr<BraskModel> &entry);
    void turnOnTunnel();
    void turnOffTunnel();
    // Segment 0 turns every row on; any other segment turns every row off.
    void turnOnOffAllTunnels(int segment);
    void doubleClickAction();

    // What the application delegate forwards.
    void turnOnAllTunnels();
    void turnOffAllTunnels();
    void smartGroupAllOn(const QString &searchText);
    void smartGroupAllOff(const QString &searchText);
    void alternateToggleTunnel(const Tunnel &tunnel);

    // Each tunnel's retry budget is reset and it is handed to the connect queue, in list order.
    void turnOnTunnels(const QList<Tunnel> &tunnels);
    void turnOffTunnels(const QList<Tunnel> &tunnels);

    // The table shows every tunnel again (and the search field forgets its text).
    void clearSearch();

    // The search field, its save-search bar and the smart groups.
    MainWindowSearchController *searchController() const { return m_search; }
    // Opens a smart group's search in the field (a group chosen in the status menu); loads the window.
    void toggleSmartGroupWithSearchText(const QString &searchText);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // The search was cleared by an action: the search field empties itself and closes its bar.
    void searchCleared();
    // The window's start-up has run: the upgrade notes, the data upgrade, and the auto-connect scheduled.
    void didFinishLoading();

private:
    // Whether a sheet's or a question's completion may still act on the window: the controller is there
    // and its window is not being torn down (a sheet still open at quit is destroyed after the views it
    // would update).
    static bool acceptsCompletions(const QPointer<MainWindowController> &self) { return self && !self->m_tearingDown; }

    void windowDidLoad();
    void restoreWindowState();
    void fitWindowOnScreen();
    void saveWindowState();
    // Once the event loop runs: the upgrade notes, the data upgrade, then the auto-connect.
    void finishLoading();
    void showContextMenu(const QPoint &pos);
    void updateGearMenu();
    void updateControls();
    // Page, count and cards of the detail pane for the selection now.
    void updateTunnelDetailView();
    bool canOpenSheet() const;
    void openSheet(TunnelSheetPresenter::Mode mode, std::shared_ptr<BraskSessionController> profile,
        TunnelSheetPresenter::Completion completion);
    QList<Tunnel> tunnelsAtRows(const QList<int> &rows) const;
    QStringList focusedNames() const;
    // Edit and duplicate: the one focused tunnel, shown alone in the whole list, and the sheet's copy of
    // it; nothing unless exactly one row is focused and a sheet can open.
    std::pair<Tunnel, std::shared_ptr<BraskSessionController>> takeFocusedTunnelForSheet();
    // Every change of the list goes through here: `all` is stored as the whole list and `rows` become the
    // table's rows (the whole list unless a search is to stay in effect).
    void storeAndShowTunnels(const QList<Tunnel> &all, const QList<Tunnel> &rows);
    void storeAndShowTunnels(const QList<Tunnel> &all) { storeAndShowTunnels(all, all); }
    // Inserts `tunnel` at `row` of the whole list (appended past its end), stores the list and selects it.
    void insertTunnel(const Tunnel &tunnel, int row);
    void selectRow(int row);
    void focusTunnelName();
    void askToReconnect(const Tunnel &tunnel);
    void removeTunnels(const QList<Tunnel> &doomed, int highestRow);

    TunnelTaskManger *m_tunnelTaskManager;
    MorvanePreferences *m_preferences;
    TvSSHBackupModule *m_backupModule;
    std::shared_ptr<TunnelSheetPresenter> m_sheetPresenter;
    bool m_sheetOpen = false;
    bool m_tearingDown = false;

    std::unique_ptr<QMainWindow> m_window;
    MainWindowView *m_view = nullptr;
    MainWindowSearchController *m_search = nullptr;
    TunnelTableModel *m_model = nullptr;
    TunnelTableColumns *m_columns = nullptr;
    QTimer *m_saveWindowState = nullptr;
    TunnelDetailPane *m_detailPane = nullptr;
    RkDnDTableViewDelegate *m_dragAndDrop = nullptr;
    QMenu *m_gearMenu = nullptr;
    std::unique_ptr<TvSheetAlertRunner> m_alerts;
    QPointer<QWidget> m_tunnelNameTextField;
    // The row a context menu was opened on, while it shows.
    QPersistentModelIndex m_clickedRow;
};
