#pragma once

#include "platform/model/BraskModel.h"
#include "platform/tvkit/TvError.h"

#include <QDate>
#include <QJsonValue>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class TvFileChooser;

// What a per-item import handler did with one item.
enum TvSSHImportResult : int {
    // Added and stored by the handler.
    TvSSHImportResultImported = 0,
    // An equal item is there already; nothing was added.
    TvSSHImportResultAlreadyExists = 1,
    // The item cannot be used; nothing was added.
    TvSSHImportResultMalformed = 2,
};

// Exports tunnels and smart groups to JSON files the user picks and imports them back. It owns the panels,
// the conversion, the parsing, the summary and the error alerts (sheets on the given window, not waited
// for); whether an item is new, a duplicate or unusable, and storing it, belong to the caller's handler.
// An import hands items on only when the whole file was read and every item converted, so nothing is ever
// half-imported. Main thread only; each operation ends in its completion once the panel is answered.
class TvSSHBackupModule
{
public:
    using ExportCompletion = std::function<void(bool written)>;
    // The models read; none when the user cancelled or the file could not be read as JSON.
    using ImportCompletion = std::function<void(const std::optional<BraskModelList> &models)>;
    using JSONImportHandler = std::function<BraskModelList(const QJsonValue &parsed)>;
    using ItemImportHandler = std::function<int(const BraskModelPtr &model)>;
    // What storing the imported items met: an error when they could not be written.
    using StoreCheck = std::function<TvStatus()>;

    // Import files larger than this are refused before they are parsed.
    static constexpr qint64 MaximumImportSize = 32 * 1024 * 1024;
    static inline const QString DefaultFileName = QStringLiteral("Tunnel-Entries");
    static inline const QString ErrorDomain = QStringLiteral("Tv.Backup");

    static TvSSHBackupModule &sharedBackupModule();

    TvSSHBackupModule();
    ~TvSSHBackupModule();

    // Panels come from here (the desktop's file dialog unless replaced).
    void setFileChooser(std::shared_ptr<TvFileChooser> chooser);

    // "<fileName>-yyyy-MM-dd" for the date, as the export panel proposes it (without the extension).
    static QString proposedFileName(const QString &fileName, const QDate &date);

    // Writes the entries (a list of models, in order) as a pretty-printed JSON array to the file the user
    // picks, atomically. `done` gets whether a file was written.
    void exportEntries(const BraskModelList &entries, QWidget *window, const QString &fileName, ExportCompletion done);
    void exportEntries(const BraskModelList &entries, QWidget *window, ExportCompletion done);
    // A dictionary of models becomes one JSON object.
    void exportEntries(const QVariantMap &entries, QWidget *window, const QString &fileName, ExportCompletion done);

    // Reads and parses the file the user picks (".json" or ".txt") and hands the parsed value to `handler`;
    // `done` gets the handler's answer, or none after a cancel or a file that could not be read as JSON
    // (an alert says why).
    void import(QWidget *window, JSONImportHandler handler, ImportCompletion done);
    // Reads models of the class (a registered class name) from a JSON array and hands each, in order, to
    // `handler`, then shows the summary. When any item does not convert, its error is shown and nothing is
    // handed on. When items were imported, `stored` is asked what storing them met; a failure is told in the
    // summary, which then does not say the import succeeded.
    void importWithClass(const QString &className, QWidget *window, ItemImportHandler handler, ImportCompletion done,
        StoreCheck stored = {});

    // The summary of an import: its message and informative text.
    static std::pair<QString, QString> importSummary(int imported, int alreadyExist, int malformed);

private:
    void exportJSON(const QJsonValue &json, QWidget *window, const QString &fileName, ExportCompletion done);
    static TvResult<QJsonValue> readJSONFile(const QString &path);
    static void showError(QWidget *window, const TvError &error);

    std::shared_ptr<TvFileChooser> m_fileChooser;
};
