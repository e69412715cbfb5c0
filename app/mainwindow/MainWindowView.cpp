/*
 * Builds the main window's widget tree once, in the constructor. There is a tool bar row with the
 * bold title and an empty search-field slot, and an empty slot for the save-search bar. A splitter
 * holds the tunnel table and, once set, the detail pane, and a bottom bar holds the buttons. The
 * slots are bare layouts that other classes fill. The view's only behaviour is to pass on clicks
 * on the two turn-all buttons as one signal carrying the segment number.
 */
#include "app/mainwindow/MainWindowView.h"

#include "app/mainwindow/ToolBarTitleField.h"
#include "app/toolkit/TvBarButton.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

MainWindowView::MainWindowView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainWindowView"));

    m_title = new ToolBarTitleField(this);
    m_title->setObjectName(QStringLiteral("toolBarTitleField"));
    m_title->setText(QStringLiteral("Morvane"));
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);

    // The rows are made without a parent and taken over by the main layout when they are added to
    // it below.
    auto *toolBar = new QHBoxLayout;
    toolBar->setContentsMargins(11, 6, 11, 6);
    toolBar->addWidget(m_title);
    // The stretch pushes the search-field slot to the right end of the tool bar.
    toolBar->addStretch(1);
    m_searchFieldSlot = new QHBoxLayout;
    m_searchFieldSlot->setContentsMargins(0, 0, 0, 0);
    toolBar->addLayout(m_searchFieldSlot);

    // Left empty here, with no margins; while nothing is put in it, it takes no height and the
    // table sits straight under the tool bar.
    m_saveSearchSlot = new QVBoxLayout;
    m_saveSearchSlot->setContentsMargins(0, 0, 0, 0);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tunnelTableView"));
    // Whole rows are selected, several at a time, and cells are never edited in place.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Right clicks emit customContextMenuRequested for whoever builds the menu, instead of showing
    // a built-in one.
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->setIconSize(QSize(16, 16));

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("mainSplitter"));
    // Neither the table nor the detail pane can be dragged down to nothing.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(m_table);

    m_addButton = TvBarButton(QStringLiteral("addButton"), QStringLiteral("+"), QStringLiteral("New Tunnel"), this);
    m_gearButton = TvBarButton(QStringLiteral("gearButton"), QString(), QStringLiteral("Actions"), this);
    m_gearButton->setIcon(QIcon::fromTheme(QStringLiteral("emblem-system")));
    // Without an "emblem-system" icon in the theme, the button shows a gear character instead.
    if (m_gearButton->icon().isNull())
        m_gearButton->setText(QStringLiteral("⚙"));
    // A click opens the menu at once.
    m_gearButton->setPopupMode(QToolButton::InstantPopup);

    auto *segments = new QWidget(this);
    segments->setObjectName(QStringLiteral("turnOnOffSegmentedControl"));
    auto *segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(0, 0, 0, 0);
    segmentsLayout->setSpacing(0);
    auto *turnAllOn = new QPushButton(QStringLiteral("Turn All On"), segments);
    turnAllOn->setObjectName(QStringLiteral("turnAllOnButton"));
    auto *turnAllOff = new QPushButton(QStringLiteral("Turn All Off"), segments);
    turnAllOff->setObjectName(QStringLiteral("turnAllOffButton"));
    for (QPushButton *segment : {turnAllOn, turnAllOff}) {
        // Neither segment becomes a default button that Return would press.
        segment->setAutoDefault(false);
        segmentsLayout->addWidget(segment);
    }
    m_turnAllOn = turnAllOn;
    m_turnAllOff = turnAllOff;
    // The numbers 0 and 1 match what turnOnOffSegment hands out.
    connect(turnAllOn, &QPushButton::clicked, this, [this] { Q_EMIT turnOnOffAllClicked(0); });
    connect(turnAllOff, &QPushButton::clicked, this, [this] { Q_EMIT turnOnOffAllClicked(1); });

    auto *bottomBar = new QHBoxLayout;
    bottomBar->setContentsMargins(6, 4, 11, 6);
    bottomBar->addWidget(m_addButton);
    bottomBar->addWidget(m_gearButton);
    bottomBar->addStretch(1);
    bottomBar->addWidget(segments);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(toolBar);
    layout->addLayout(m_saveSearchSlot);
    // Only the splitter takes spare height; the bars keep their natural height.
    layout->addWidget(m_splitter, 1);
    layout->addLayout(bottomBar);
}

QAbstractButton *MainWindowView::turnOnOffSegment(int segment) const
{
    return segment == 0 ? m_turnAllOn : m_turnAllOff;
}

void MainWindowView::setDetailPane(QWidget *pane)
{
    // The splitter becomes the pane's parent, so the pane is deleted with the view.
    pane->setParent(m_splitter);
    m_splitter->addWidget(pane);
    // Widget 0 is the table and widget 1 the pane, so spare width is shared 3 to 2: growing the
    // window by 100 pixels gives about 60 to the table and 40 to the pane.
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);
}
