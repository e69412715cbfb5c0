#pragma once

#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QPropertyAnimation;
class QPushButton;

// The bar above the tunnel table while a search is on: how many tunnels were found and a button to save
// the search as a smart group, or, when the search is a smart group, that group's name, its icon and a
// button to edit it. It opens and closes by animating its height.
class TvSaveSearchBar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int barHeight READ barHeight WRITE setBarHeight)
    Q_PROPERTY(int leadingDistance READ leadingDistance WRITE setLeadingDistance)

public:
    // Leading distance of the text without the icon; with it, the icon's width plus this.
    static constexpr int PlainLeading = 11;
    static constexpr int IconLeadingExtra = 19;

    explicit TvSaveSearchBar(QWidget *parent = nullptr);

    // "1 tunnel found", "%lu tunnels found" or "Sorry, no tunnel matched.".
    static QString resultText(qsizetype shownTunnels);

    // Opens the bar (or updates it) for a search showing `shownTunnels` rows; with `smartGroupName` the
    // search is that smart group.
    void popUp(qsizetype shownTunnels, const std::optional<QString> &smartGroupName);
    // Closes the bar, animated, or at once (at window load).
    void closeBar(bool animated = true);

    bool isOpen() const { return m_targetHeight > 0; }
    bool showsSmartGroup() const;
    // Where the running animations end.
    int targetHeight() const { return m_targetHeight; }
    int targetLeadingDistance() const { return m_targetLeading; }
    // Whether no animation is still moving the bar.
    bool isSettled() const;

    QLabel *saveSearchToolbarTextField() const { return m_text; }
    QPushButton *saveSearchButton() const { return m_button; }
    QLabel *smartGroupIcon() const { return m_icon; }
    // "Delete Smart Group…" in the bar's context menu, offered while the bar shows a smart group.
    QAction *deleteSmartGroupAction() const { return m_deleteAction; }

    int barHeight() const { return m_barHeight; }
    void setBarHeight(int height);
    int leadingDistance() const { return m_leading; }
    void setLeadingDistance(int leading);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // saveSearchButtonClicked: the bar's Save or Edit button.
    void saveSearchButtonClicked();
    void deleteSmartGroupRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void animate(QPropertyAnimation *animation, int to, int &target);
    void placeChildren();

    QLabel *m_icon;
    QLabel *m_text;
    QPushButton *m_button;
    QAction *m_deleteAction;
    QPropertyAnimation *m_heightAnimation;
    QPropertyAnimation *m_leadingAnimation;
    int m_barHeight = 0;
    int m_leading = PlainLeading;
    int m_targetHeight = 0;
    int m_targetLeading = PlainLeading;
};
