#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class QAction;
class QMainWindow;
class QToolBar;
class TvPreferencePane;
class TvUserDefaults;

// The preferences window: a toolbar with one item per pane and the chosen pane below it. Made from the
// ordered list of panes, in which a null entry is a flexible space between toolbar items (indexes count
// it). The window takes the size of the pane it shows and its label as title, may be resized only as
// the pane allows, cannot be zoomed, and keeps its position and last pane in the user defaults, where the
// next window finds them (the size is always the pane's).
class TvPreferencesWindowController : public QObject
{
    Q_OBJECT

public:
    static inline const QString FrameKey = QStringLiteral("preferences_window_frame");
    static inline const QString SelectedPaneKey = QStringLiteral("preferences_selected_pane");

    // Takes the panes (null entries are spaces).
    TvPreferencesWindowController(QList<TvPreferencePane *> panes, TvUserDefaults &defaults, QObject *parent = nullptr);
    ~TvPreferencesWindowController() override;

    QMainWindow *window() const { return m_window.get(); }

    // Shows the pane at `index` (the spaces counted); an index without a pane changes nothing.
    void selectControllerAtIndex(int index);
    TvPreferencePane *selectedViewController() const { return m_selected; }
    int selectedIndex() const { return int(m_panes.indexOf(m_selected)); }
    QList<TvPreferencePane *> panes() const { return m_panes; }
    QAction *toolbarItem(int index) const;

    // Brings the window to the front, centred the first time.
    void showWindow();

Q_SIGNALS:
    // The window is about to close (its controller may be dropped after this).
    void windowWillClose();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void select(TvPreferencePane *pane);
    void fitWindowToPane();
    void saveFrame();

    TvUserDefaults &m_defaults;
    std::unique_ptr<QMainWindow> m_window;
    QList<TvPreferencePane *> m_panes;
    QList<QAction *> m_items;
    QPointer<TvPreferencePane> m_selected;
    bool m_framePlaced = false;
};
