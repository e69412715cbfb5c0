#pragma once

#include <QWidget>

class QAbstractButton;
class QBoxLayout;
class QSplitter;
class QTableView;
class QToolButton;
class ToolBarTitleField;

// The main window's layout, with no behaviour of its own: a tool bar (title, then the search field), a
// bar under it for the save-search controls, the tunnel table beside the detail pane, and a bottom bar
// with the add button, the gear menu and the turn-all-on/off pair. The search field, the save-search bar
// and the detail pane are placed by their own classes through the slots below.
class MainWindowView : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindowView(QWidget *parent = nullptr);

    QTableView *tunnelsTableView() const { return m_table; }
    ToolBarTitleField *titleField() const { return m_title; }
    QAbstractButton *addButton() const { return m_addButton; }
    QToolButton *gearButton() const { return m_gearButton; }
    // The two segments of the turn-on/off control: segment 0 turns every row on, segment 1 off.
    QAbstractButton *turnOnOffSegment(int segment) const;

    // Where the search field goes: the tool bar, right of the title.
    QBoxLayout *searchFieldSlot() const { return m_searchFieldSlot; }
    // Where the save-search bar goes: between the tool bar and the table.
    QBoxLayout *saveSearchSlot() const { return m_saveSearchSlot; }
    // Puts the detail pane beside the table (the view takes it over).
    void setDetailPane(QWidget *pane);

Q_SIGNALS:
    // A segment of the turn-on/off control was clicked.
    void turnOnOffAllClicked(int segment);

private:
    QTableView *m_table;
    ToolBarTitleField *m_title;
    QAbstractButton *m_addButton;
    QToolButton *m_gearButton;
    QAbstractButton *m_turnAllOn;
    QAbstractButton *m_turnAllOff;
    QBoxLayout *m_searchFieldSlot;
    QBoxLayout *m_saveSearchSlot;
    QSplitter *m_splitter;
};
