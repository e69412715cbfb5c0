#pragma once

#include <QFrame>
#include <QPointer>

// A small frameless pop-up anchored to the control that opened it: help texts, the log, the rule editor,
// the invalid-field notice. It shows one content widget below the control, or above it when the screen
// has no room below, kept inside the screen; a click outside or Escape closes it, and a closed popover
// deletes itself.
class TvPopover : public QFrame
{
    Q_OBJECT

public:
    // Takes `content` over.
    TvPopover(QWidget *anchor, QWidget *content);

    QWidget *anchor() const { return m_anchor; }
    QWidget *contentWidget() const { return m_content; }

    // Positions the popover at its anchor and shows it.
    void popUp();

    // Where a popover of `size` goes for an anchor at `anchor` (global coordinates) on a screen whose
    // usable area is `available`: centred under the anchor, else centred above it, kept inside the area.
    static QPoint placement(const QRect &anchor, const QSize &size, const QRect &available);

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    QPointer<QWidget> m_anchor;
    QWidget *m_content;
};
