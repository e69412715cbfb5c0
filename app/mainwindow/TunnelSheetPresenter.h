#pragma once

#include <QObject>

#include <functional>
#include <memory>

class BraskSessionController;
class QWidget;

// The one way the main window opens the tunnel sheet, so the window can be driven without it and the
// sheet built on its own. The window hands over a profile that is already the sheet's own object (a fresh
// one for a new tunnel, a copy with a new uid for an edited or duplicated one): the sheet edits it freely
// and never touches the stored tunnel list.
class TunnelSheetPresenter
{
public:
    enum class Mode {
        // A new tunnel: the profile holds the defaults.
        Add,
        // An existing tunnel: the profile is a copy of it, which the window writes back on OK.
        Edit,
        // A new tunnel made from an existing one: the profile is a copy of it.
        Duplicate,
    };

    // The edited profile (the one given to beginSheet) after OK; null after Cancel.
    using Completion = std::function<void(const std::shared_ptr<BraskSessionController> &edited)>;

    virtual ~TunnelSheetPresenter() = default;

    // Opens the sheet window-modally on `window` and returns at once. `completion` runs exactly once, on
    // the main thread, after beginSheet has returned and once the sheet is closed.
    virtual void beginSheet(
        QWidget *window, Mode mode, std::shared_ptr<BraskSessionController> profile, Completion completion)
        = 0;
};
