#pragma once

#include "session/TvMMLogger.h"

#include <QMetaObject>
#include <QWidget>

#include <memory>

class BraskSessionController;
class QTextEdit;
class TvPopover;

// Shows one tunnel's connection log: the whole log when loaded, then every new line of that tunnel as it
// is logged, appended without redrawing the rest. The newest line stays in sight while the user looks at
// the end of the log; someone who scrolled up is left where they are.
//
// Lines are logged on any thread; they reach the view queued to the main thread with the view as context,
// so a view that was unloaded or destroyed receives nothing more.
class TvLogViewController : public QWidget
{
    Q_OBJECT

public:
    explicit TvLogViewController(QWidget *parent = nullptr);
    ~TvLogViewController() override;

    QTextEdit *logTextView() const { return m_logTextView; }

    // Shows the tunnel's whole log and follows its new lines, in place of whatever was loaded before.
    void loadLogForTunnel(const std::shared_ptr<BraskSessionController> &tunnel);
    // Stops following and empties the view.
    void unLoadLog();
    bool isLoaded() const { return m_loaded; }

    // Whether the end of the log is in sight.
    bool isAtBottom() const;

    // Opens a log popover at `anchor` (the log button) on the tunnel's log; it keeps to that tunnel until
    // it closes, and unloads the log when it does.
    static TvPopover *showLogPopover(QWidget *anchor, const std::shared_ptr<BraskSessionController> &tunnel);

private:
    void newLogRised(quint64 load, const TvMMLogEntry &entry);
    void scrollToEnd();

    QTextEdit *m_logTextView;
    QMetaObject::Connection m_connection;
    // Counts loads: a line queued for an earlier load is dropped.
    quint64 m_load = 0;
    bool m_loaded = false;
    bool m_hasLines = false;
};
