#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

// What an open or save panel asks for.
struct TvFileChooserRequest
{
    enum class Kind { Open, Save };

    Kind kind = Kind::Open;
    QString title;
    // The title of the button that accepts the choice ("Import"); empty: the panel's own.
    QString prompt;
    // A line above the files telling what to choose; empty: none.
    QString message;
    // The label of the file-name field ("Export As:"); empty: the panel's own.
    QString nameFieldLabel;
    // Where the panel starts.
    QString directory;
    // The file name a save panel offers.
    QString suggestedName;
    // Qt's filter form: "JSON files (*.json)"; empty: every file.
    QStringList nameFilters;
    QString defaultSuffix;
    bool allowsMultipleSelection = false;
    // Key folders such as ~/.ssh hold hidden files a user may want to pick.
    bool showsHiddenFiles = false;
};

// The seam for open and save panels, so windows can be tested without a person picking files. A panel
// is window-modal to the window that asks; begin returns at once and the completion runs later on the
// main thread with the chosen files, or with none when the user cancelled.
class TvFileChooser
{
public:
    using Completion = std::function<void(const QList<QUrl> &chosen)>;

    virtual ~TvFileChooser() = default;
    virtual void begin(QWidget *window, const TvFileChooserRequest &request, Completion completion) = 0;
};
