#pragma once

#include <QIcon>
#include <QWidget>

// One pane of the preferences window: its toolbar item (identifier, image, label) and whether the window
// may be resized while it is shown. The window tells a pane before it shows it and asks the pane it
// leaves to finish an open edit.
class TvPreferencePane : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    virtual QString identifier() const = 0;
    virtual QIcon toolbarItemImage() const = 0;
    virtual QString toolbarItemLabel() const = 0;
    virtual bool hasResizableWidth() const { return false; }
    virtual bool hasResizableHeight() const { return false; }

    virtual void viewWillAppear() { }
    virtual void commitEditing() { }
};
