#include "app/mainwindow/MainWindowController.h"

#include <QHeaderView>
#include <QMainWindow>
#include <QTableView>

namespace {
// Points at 96 dpi: room for a handful of tunnels and their detail pane.
constexpr QSize defaultSize(720, 460);
} // namespace

MainWindowController::MainWindowController(TunnelTaskManger *tunnelTaskManager, QObject *parent)
    : QObject(parent), m_tunnelTaskManager(tunnelTaskManager)
{ }

MainWindowController::~MainWindowController() = default;

QMainWindow *MainWindowController::window()
{
    if (!m_window) {
        m_window = std::make_unique<QMainWindow>();
        windowDidLoad();
    }
    return m_window.get();
}

void MainWindowController::windowDidLoad()
{
    m_window->setObjectName(QStringLiteral("mainWindow"));
    m_window->setWindowTitle(QStringLiteral("Morvane"));
    m_window->resize(defaultSize);
    auto *table = new QTableView(m_window.get());
    table->setObjectName(QStringLiteral("tunnelTableView"));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setVisible(false);
    table->verticalHeader()->setVisible(false);
    table->setShowGrid(false);
    m_window->setCentralWidget(table);
}

void MainWindowController::showWindow()
{
    QMainWindow *shown = window();
    shown->setWindowState(shown->windowState() & ~Qt::WindowMinimized);
    shown->show();
    shown->raise();
    shown->activateWindow();
}
