/*
 * Shows the pane beside the table as a stack of four pages indexed by Tab, chosen from the
 * selection's size and the stored list's size. updateTunnelDetailView sets the count text,
 * refreshes the card stack, hands the first selected tunnel to the overview through
 * followFirstSelected, then switches page. followFirstSelected also connects that tunnel's name,
 * comment and auto-connect notices to storeEditOf, which writes the whole list back through Store
 * while a tunnel of that uid is still stored. The overview's turn signals pass straight on; its
 * log signal opens a popover on the first selected tunnel after closing an earlier one.
 */
#include "app/mainwindow/TunnelDetailPane.h"

#include "app/mainwindow/TunnelCardStackView.h"
#include "app/mainwindow/TunnelOverviewView.h"
#include "app/mainwindow/TvLogViewController.h"
#include "app/toolkit/TvPopover.h"
#include "forwarding/MorvaneController.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Uses the same translation context as the overview's helper, so both share one set of
// translations.
QString text(const char *source)
{
    return QCoreApplication::translate("Morvane", source);
}

// A page that only says why there is nothing to show.
QWidget *notePage(const QString &objectName, const QString &note, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(objectName);
    auto *label = new QLabel(note, page);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    // The disabled label is drawn in the style's disabled colours, marking it as a note rather
    // than content.
    label->setEnabled(false);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(label);
    return page;
}
} // namespace

// The overview, card stack and count label start without a parent; the stack and the layouts below
// take them over.
TunnelDetailPane::TunnelDetailPane(Store store, QWidget *parent)
    : QWidget(parent),
      m_store(std::move(store)),
      m_tabView(new QStackedWidget(this)),
      m_overview(new TunnelOverviewView),
      m_cardStack(new TunnelCardStackView),
      m_countLabel(new QLabel)
{
    setObjectName(QStringLiteral("tunnelDetailPane"));
    m_tabView->setObjectName(QStringLiteral("tunnelsDetailTabView"));
    m_countLabel->setObjectName(QStringLiteral("countOfSelectedTunnelsLabel"));
    m_countLabel->setTextFormat(Qt::PlainText);
    m_countLabel->setAlignment(Qt::AlignCenter);

    auto *severalPage = new QWidget;
    severalPage->setObjectName(QStringLiteral("severalTunnelsPage"));
    auto *severalLayout = new QVBoxLayout(severalPage);
    // Stretches of 1 above and 2 below put a third of the free height over the cards and two
    // thirds under the count.
    severalLayout->addStretch(1);
    severalLayout->addWidget(m_cardStack, 0, Qt::AlignHCenter);
    severalLayout->addSpacing(12);
    severalLayout->addWidget(m_countLabel);
    severalLayout->addStretch(2);

    // Pages are inserted in Tab order, so each page's index equals its Tab value;
    // setCurrentIndex(tab) relies on this.
    m_tabView->insertWidget(NoTunnelTab, notePage(QStringLiteral("noTunnelPage"), text("No Tunnels"), m_tabView));
    m_tabView->insertWidget(
        NoSelectionTab, notePage(QStringLiteral("noSelectionPage"), text("No Tunnel Selected"), m_tabView));
    m_tabView->insertWidget(OneTunnelTab, m_overview);
    m_tabView->insertWidget(SeveralTunnelsTab, severalPage);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabView);

    // The overview's turn requests leave the pane as its own signals; the log request is handled
    // here.
    connect(m_overview, &TunnelOverviewView::turnOnTunnel, this, &TunnelDetailPane::turnOnTunnel);
    connect(m_overview, &TunnelOverviewView::turnOffTunnel, this, &TunnelDetailPane::turnOffTunnel);
    connect(m_overview, &TunnelOverviewView::showLog, this, &TunnelDetailPane::showLogPopover);
}

TunnelDetailPane::~TunnelDetailPane() = default;

int TunnelDetailPane::currentTab() const
{
    return m_tabView->currentIndex();
}

QString TunnelDetailPane::countText() const
{
    return m_countLabel->text();
}

void TunnelDetailPane::updateTunnelDetailView(
    const TunnelList &selected, const std::shared_ptr<MorvaneController> &lastSelected)
{
    // s counts the selection; t counts the stored list, 0 when no reader was given.
    const qsizetype s = selected.size();
    // Measured against the stored list, also while a search shows fewer rows.
    const qsizetype t = m_store.allTunnels ? m_store.allTunnels().size() : 0;
    // Three of five selected reads "3 of 5 tunnels selected"; five of five reads "All of 5 tunnels
    // selected".
    m_countLabel->setText(
        s == t ? text("All of %1 tunnels selected").arg(t) : text("%1 of %2 tunnels selected").arg(s).arg(t));
    // No stored tunnels and no selection give NoTunnelTab; stored tunnels with none selected give
    // NoSelectionTab; one selected gives OneTunnelTab, two or more SeveralTunnelsTab.
    Tab tab = t > 0 ? NoSelectionTab : NoTunnelTab;
    if (s == 1)
        tab = OneTunnelTab;
    else if (s >= 2)
        tab = SeveralTunnelsTab;
    // Without a selection the stack gets no last tunnel, whatever was passed.
    m_cardStack->updateCards(selected, s > 0 ? lastSelected : nullptr);
    // Handing over the tunnel before the page switch lets the overview write typed text into the
    // tunnel it showed until now.
    followFirstSelected(selected.isEmpty() ? nullptr : selected.first());
    m_tabView->setCurrentIndex(tab);
}

void TunnelDetailPane::followFirstSelected(const std::shared_ptr<MorvaneController> &tunnel)
{
    // Always passed on; the overview itself does nothing for the tunnel it already shows.
    m_overview->setTunnel(tunnel);
    if (tunnel == m_firstSelected)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_firstSelectedConnections))
        disconnect(connection);
    m_firstSelectedConnections.clear();
    m_firstSelected = tunnel;
    // With no tunnel selected nothing is connected, so no edit can be stored.
    if (!tunnel)
        return;
    // Edits made in the pane go straight into the tunnel; these notices store them. A weak reference: the
    // connection goes with the tunnel, and the pane holds it already.
    const std::weak_ptr<MorvaneController> weak = tunnel;
    // lock() gives null once the tunnel is gone, and storeEditOf then returns without writing.
    const auto store = [this, weak] { storeEditOf(weak.lock()); };
    m_firstSelectedConnections << connect(tunnel.get(), &BraskSessionModel::nameChanged, this, store)
                               << connect(tunnel.get(), &BraskSessionModel::commentChanged, this, store)
                               << connect(tunnel.get(), &BraskSessionModel::auto_connectChanged, this, store);
}

void TunnelDetailPane::storeEditOf(const std::shared_ptr<MorvaneController> &tunnel)
{
    // Both store functions are needed: one to read the list and one to write it.
    if (!tunnel || !m_store.allTunnels || !m_store.setAllTunnels)
        return;
    // The list is written back as read; the change was already made on the tunnel object, and only
    // whole lists are stored.
    const TunnelList all = m_store.allTunnels();
    const QString uid = tunnel->uid();
    // A tunnel deleted from the list meanwhile is not written back.
    if (std::any_of(all.cbegin(), all.cend(), [&](const auto &stored) { return stored && stored->uid() == uid; }))
        m_store.setAllTunnels(all);
}

TvPopover *TunnelDetailPane::logViewPopover() const
{
    return m_logViewPopover;
}

void TunnelDetailPane::showLogPopover(QWidget *sender)
{
    // Without a first selected tunnel no popover opens and any open one stays.
    if (!m_firstSelected)
        return;
    // The QPointer is null once the popover is destroyed, so only a live popover is closed.
    if (m_logViewPopover)
        m_logViewPopover->close();
    // Without a sender the popover is anchored at the pane itself.
    m_logViewPopover = TvLogViewController::showLogPopover(sender ? sender : this, m_firstSelected);
}
