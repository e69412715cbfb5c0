#include "app/status/MorvaneStatusItem.h"

#include "app/status/StatusMenuBuilder.h"
#include "app/store/MorvanePreferences.h"
#include "app/toolkit/MorvaneImages.h"
#include "app/toolkit/TvRepeatingTimer.h"
#include "forwarding/TunnelTaskManger.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

namespace {

// Menus narrower than this look cramped beside the tray.
constexpr int MinimumMenuWidth = 256;

// The tray has no colour of its own to ask for; panels follow the theme, so a dark theme gets the light
// drawings and a light one the dark drawings.
QColor panelDrawingColor()
{
    const bool darkPanel = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    return darkPanel ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x1e, 0x1e, 0x1e);
}

} // namespace

MorvaneStatusItem::MorvaneStatusItem(MorvanePreferences &preferences, std::unique_ptr<TvRepeatingTimer> timer,
    StatusMenuRenderer::Perform perform, QObject *parent)
    : QObject(parent),
      m_preferences(preferences),
      m_timer(std::move(timer)),
      m_perform(std::move(perform)),
      m_modifiers([] { return QGuiApplication::queryKeyboardModifiers(); })
{
    loadImages();
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("statusMenu"));
    m_menu->setMinimumWidth(MinimumMenuWidth);
    // However the menu opens (the tray's own context click or ours), it is rebuilt first.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &MorvaneStatusItem::updateStatusMenuItems);

    m_trayIcon = std::make_unique<QSystemTrayIcon>();
    m_trayIcon->setObjectName(QStringLiteral("statusItem"));
    m_trayIcon->setIcon(m_images.value(m_frame));
    m_trayIcon->setToolTip(QGuiApplication::applicationDisplayName());
    m_trayIcon->setContextMenu(m_menu.get());
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            statusItemClicked();
    });
    m_trayIcon->show();
    fireRollImageTimer();
}

MorvaneStatusItem::~MorvaneStatusItem()
{
    invalidateRollImageTimer();
    m_trayIcon->hide();
    // The tray icon refers to the menu: it goes first.
    m_trayIcon.reset();
}

void MorvaneStatusItem::loadImages()
{
    const QColor color = panelDrawingColor();
    for (const StatusIconFrame frame : {StatusIconFrame::Idle, StatusIconFrame::Connected, StatusIconFrame::Busy2,
             StatusIconFrame::Busy3, StatusIconFrame::Busy4})
        m_images.insert(frame, MorvaneTemplateImage(statusIconFrameImageName(frame), color));
}

void MorvaneStatusItem::fireRollImageTimer()
{
    if (m_timer->isActive())
        return;
    // The handler runs on this thread and dies with the item, which stops the timer first.
    m_timer->start(IconInterval, [this] { tick(); });
}

void MorvaneStatusItem::invalidateRollImageTimer()
{
    if (m_timer->isActive())
        m_timer->stop();
}

bool MorvaneStatusItem::isRollImageTimerActive() const
{
    return m_timer->isActive();
}

void MorvaneStatusItem::tick()
{
    // The whole list, not the rows a search shows.
    const int state = TunnelTaskManger::statusOfTunnels(m_preferences.allTunnels());
    const StatusIconFrame next = nextStatusIconFrame(m_frame, state);
    // Setting the same image again would make some trays redraw twice a second for nothing.
    if (next != m_frame)
        show(next);
}

void MorvaneStatusItem::show(StatusIconFrame frame)
{
    m_frame = frame;
    m_trayIcon->setIcon(m_images.value(frame));
    Q_EMIT frameChanged(frame);
}

void MorvaneStatusItem::updateStatusMenuItems()
{
    StatusMenuRenderer::fill(*m_menu, StatusMenuBuilder::statusMenu(m_preferences), m_perform, m_modifiers);
}

void MorvaneStatusItem::statusItemClicked()
{
    // aboutToShow rebuilds it.
    m_menu->popup(QCursor::pos());
}
