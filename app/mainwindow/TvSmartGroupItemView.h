#pragma once

#include <QWidget>

class QLabel;
class QMenu;
class TvSmartGroupItemViewDelegate;

// One smart group's row in the search field's menu: its icon, name and search text, and a badge with the
// number of tunnels it finds. Releasing the mouse on the row picks the group.
class TvSmartGroupItemView : public QWidget
{
    Q_OBJECT

public:
    explicit TvSmartGroupItemView(QWidget *parent = nullptr);

    QLabel *smartGroupIcon() const { return m_smartGroupIcon; }
    QLabel *smartGroupName() const { return m_smartGroupName; }
    QLabel *searchText() const { return m_searchText; }
    QLabel *hitCountIndicator() const { return m_hitCountIndicator; }

    TvSmartGroupItemViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(TvSmartGroupItemViewDelegate *delegate) { m_delegate = delegate; }

    // Whether the row shows as the menu's highlighted item: under the mouse, or reached by the keyboard.
    bool isHighlighted() const;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void updateColours();

    QLabel *m_smartGroupIcon;
    QLabel *m_smartGroupName;
    QLabel *m_searchText;
    QLabel *m_hitCountIndicator;
    TvSmartGroupItemViewDelegate *m_delegate = nullptr;
    bool m_hovered = false;
};
