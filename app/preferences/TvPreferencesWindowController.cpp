/*
 * Builds and runs the preferences window. The constructor turns the pane list into toolbar actions
 * and stack pages, then restores the last pane and the window position from the user defaults.
 * Every pane change goes through select(): the pane being left commits its edit, the new pane is
 * told it will appear, and fitWindowToPane makes the window take the new pane's size. An event
 * filter on the window handles the close by committing the edit, storing the position and emitting
 * windowWillClose. The destructor stores the position only if the window is still visible.
 */
#include "app/preferences/TvPreferencesWindowController.h"

#include "app/preferences/TvPreferencePane.h"
#include "platform/tvkit/TvUserDefaults.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

TvPreferencesWindowController::TvPreferencesWindowController(
    QList<TvPreferencePane *> panes, TvUserDefaults &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_window(std::make_unique<QMainWindow>()), m_panes(std::move(panes))
{
    m_window->setObjectName(QStringLiteral("preferencesWindow"));
    // No zoom: the window's size is the pane's.
    m_window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    m_window->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    // The controller filters its own window's events, so any close, whatever starts it, commits
    // the open edit and saves the position.
    m_window->installEventFilter(this);

    auto *toolbar = new QToolBar(m_window.get());
    toolbar->setObjectName(QStringLiteral("preferencesToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setIconSize(QSize(32, 32));
    // The toggle action is disabled and hidden, and the window has no context menu, so the toolbar
    // cannot be hidden.
    toolbar->toggleViewAction()->setEnabled(false);
    toolbar->toggleViewAction()->setVisible(false);
    m_window->addToolBar(Qt::TopToolBarArea, toolbar);
    m_window->setContextMenuPolicy(Qt::NoContextMenu);

    auto *stack = new QStackedWidget(m_window.get());
    stack->setObjectName(QStringLiteral("preferencesPanes"));
    m_window->setCentralWidget(stack);

    auto *group = new QActionGroup(this);
    group->setExclusive(true);
    for (TvPreferencePane *pane : std::as_const(m_panes)) {
        // A null entry becomes an expanding spacer plus a null item, which keeps m_items aligned
        // by index with m_panes. toolbarItem(i) therefore returns null for a space.
        if (!pane) {
            auto *space = new QWidget(toolbar);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            toolbar->addWidget(space);
            m_items << nullptr;
            continue;
        }
        QAction *item = toolbar->addAction(pane->toolbarItemImage(), pane->toolbarItemLabel());
        item->setObjectName(pane->identifier() + QStringLiteral("ToolbarItem"));
        item->setCheckable(true);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, pane] { select(pane); });
        m_items << item;
        // Only real panes go on the stack, so stack indexes differ from m_panes indexes once
        // spaces exist. For this reason select() uses setCurrentWidget rather than an index.
        stack->addWidget(pane);
    }

    // The last pane shown, else the first.
    const QString lastPane = m_defaults.value(SelectedPaneKey).toString();
    TvPreferencePane *first = nullptr;
    // first ends as the pane whose identifier matches the stored one, else the first non-null
    // pane. With no panes, nothing is selected and fitWindowToPane returns at once.
    for (TvPreferencePane *pane : std::as_const(m_panes)) {
        if (pane && !first)
            first = pane;
        if (pane && pane->identifier() == lastPane)
            first = pane;
    }
    if (first)
        select(first);

    fitWindowToPane();
    // Where the user left it, as long as that is still on a screen.
    const QVariant stored = m_defaults.value(FrameKey);
    // A stored position is used only if it lies within some screen's available area. Otherwise
    // m_framePlaced stays false and showWindow centres the window.
    if (stored.canConvert<QPoint>()) {
        const QPoint position = stored.toPoint();
        for (const QScreen *screen : QGuiApplication::screens())
            if (screen->availableGeometry().contains(position)) {
                m_window->move(position);
                m_framePlaced = true;
                break;
            }
    }
}

TvPreferencesWindowController::~TvPreferencesWindowController()
{
    // The filter is removed before the window is destroyed, so no event sent during teardown
    // reaches this controller while it is being destroyed.
    m_window->removeEventFilter(this);
    if (m_window->isVisible())
        saveFrame();
}

QAction *TvPreferencesWindowController::toolbarItem(int index) const
{
    // An index out of range gives null, just as a space does.
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

void TvPreferencesWindowController::selectControllerAtIndex(int index)
{
    if (index < 0 || index >= m_panes.size() || !m_panes[index])
        return;
    select(m_panes[index]);
}

void TvPreferencesWindowController::select(TvPreferencePane *pane)
{
    // Only a pane that is being left commits; selecting the shown pane again does not. m_selected
    // reads null once its pane is deleted.
    if (m_selected && m_selected != pane)
        m_selected->commitEditing();
    pane->viewWillAppear();
    m_selected = pane;
    auto *stack = static_cast<QStackedWidget *>(m_window->centralWidget());
    stack->setCurrentWidget(pane);
    // indexOf returns -1 for a pane not in the list, and toolbarItem turns that into null.
    if (QAction *item = toolbarItem(int(m_panes.indexOf(pane))))
        item->setChecked(true);
    m_window->setWindowTitle(pane->toolbarItemLabel());
    // The constructor matches this identifier on the next opening.
    m_defaults.setValue(SelectedPaneKey, pane->identifier());
    fitWindowToPane();
}

void TvPreferencesWindowController::fitWindowToPane()
{
    if (!m_selected)
        return;
    // The other panes must not widen the window: only the shown one counts.
    auto *stack = static_cast<QStackedWidget *>(m_window->centralWidget());
    // Hidden pages get the Ignored policy, so their size hints drop out of the stack's and only
    // the shown pane sets the size.
    for (int i = 0; i < stack->count(); ++i) {
        QWidget *page = stack->widget(i);
        page->setSizePolicy(page == m_selected ? QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred)
                                               : QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored));
    }
    // The position is read before the refit and put back afterwards, so the refit changes only the
    // size.
    const QPoint position = m_window->pos();
    // The previous pane's fixed limits are lifted first; otherwise resize() would stay clamped to
    // the old size.
    m_window->setMinimumSize(0, 0);
    m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    stack->adjustSize();
    m_window->layout()->invalidate();
    const QSize size = m_window->sizeHint().expandedTo(m_window->minimumSizeHint());
    m_window->resize(size);
    // Each fixed axis gets minimum equal to maximum equal to the fitted size. Example: for 400×300
    // with resizable height, the minimum is 400×300 and the maximum is 400 by QWIDGETSIZE_MAX.
    m_window->setMinimumSize(size);
    m_window->setMaximumSize(m_selected->hasResizableWidth() ? QWIDGETSIZE_MAX : size.width(),
        m_selected->hasResizableHeight() ? QWIDGETSIZE_MAX : size.height());
    m_window->move(position);
}

void TvPreferencesWindowController::showWindow()
{
    // m_framePlaced is already true if the constructor restored a position, or after the first
    // show.
    if (!m_framePlaced) {
        // Centred on the screen the first time; afterwards where the user left it.
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = m_window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
        m_framePlaced = true;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TvPreferencesWindowController::saveFrame()
{
    // Only the position is stored, because the size always comes from the pane.
    m_defaults.setValue(FrameKey, m_window->pos());
}

bool TvPreferencesWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get()) {
        if (event->type() == QEvent::Close) {
            if (m_selected)
                m_selected->commitEditing();
            saveFrame();
            Q_EMIT windowWillClose();
        }
    }
    // The close event is passed on, not consumed, so the window still closes.
    return QObject::eventFilter(watched, event);
}
