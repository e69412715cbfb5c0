#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class MorvaneController;
class QLabel;
class QStackedWidget;
class TunnelCardStackView;
class TunnelOverviewView;
class TvPopover;

// The pane beside the tunnel table. Its page follows the selection: no tunnel stored, none selected, one
// selected (its detail, editable), several selected (a stack of cards and the count of the selection).
// Edits of the first selected tunnel's name, comment and auto-connect switch are stored at once, with the
// whole stored list. The log popover opens on the first selected tunnel and stays on it.
class TunnelDetailPane : public QWidget
{
    Q_OBJECT

public:
    using TunnelList = QList<std::shared_ptr<MorvaneController>>;

    // Where the tunnel list is kept: the whole stored list, and storing a whole list.
    struct Store
    {
        std::function<TunnelList()> allTunnels;
        std::function<void(const TunnelList &)> setAllTunnels;
    };

    enum Tab : int {
        NoTunnelTab = 0,
        NoSelectionTab = 1,
        OneTunnelTab = 2,
        SeveralTunnelsTab = 3,
    };

    explicit TunnelDetailPane(Store store, QWidget *parent = nullptr);
    ~TunnelDetailPane() override;

    // Brings page, count text and cards up to date. `selected`: the selected tunnels in row order;
    // `lastSelected`: the tunnel of the row selected last, none without a selection.
    void updateTunnelDetailView(const TunnelList &selected, const std::shared_ptr<MorvaneController> &lastSelected);

    int currentTab() const;
    QString countText() const;
    // The tunnel the pane's fields, button and log follow: the first selected one.
    std::shared_ptr<MorvaneController> firstSelectedTunnel() const { return m_firstSelected; }

    QStackedWidget *tunnelsDetailTabView() const { return m_tabView; }
    TunnelOverviewView *overviewView() const { return m_overview; }
    TunnelCardStackView *cardStack() const { return m_cardStack; }

    // Opens the log popover at `sender` on the first selected tunnel; nothing without a selection.
    void showLogPopover(QWidget *sender);
    TvPopover *logViewPopover() const;

Q_SIGNALS:
    // The turn button of the one-tunnel page.
    void turnOnTunnel();
    void turnOffTunnel();

private:
    void followFirstSelected(const std::shared_ptr<MorvaneController> &tunnel);
    void storeEditOf(const std::shared_ptr<MorvaneController> &tunnel);

    Store m_store;
    QStackedWidget *m_tabView;
    TunnelOverviewView *m_overview;
    TunnelCardStackView *m_cardStack;
    QLabel *m_countLabel;
    std::shared_ptr<MorvaneController> m_firstSelected;
    QList<QMetaObject::Connection> m_firstSelectedConnections;
    QPointer<TvPopover> m_logViewPopover;
};
