/*
 * Exports models or a dictionary as indented JSON to a file the person picks, and imports a JSON
 * file back through a handler. Every file panel goes through the replaceable m_fileChooser and
 * finishes in a callback. The caller hears the outcome only through its completion, which gets
 * false or none on cancel or failure. importWithClass builds on import: it requires a top-level
 * list, converts each item to a model of the named class, passes the models one by one to the item
 * handler, and shows a summary sheet of the handler's answers.
 */
#include "app/store/TvSSHBackupModule.h"

#include "app/toolkit/TvQtFileChooser.h"
#include "app/toolkit/TvSheetAlertRunner.h"
#include "platform/tvkit/TvImmortal.h"
#include "session/BraskJSONAdapter.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

namespace {

// Codes within ErrorDomain, one for each way an export or import can fail.
enum BackupErrorCode : int {
    ErrorUnreadable = 1,
    ErrorTooLarge = 2,
    ErrorNotJSON = 3,
    ErrorUnwritable = 4,
    ErrorNotConvertible = 5,
    ErrorNotAList = 6,
};

QString displayName(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString chosenPath(const QList<QUrl> &chosen)
{
    return chosen.isEmpty() ? QString() : chosen.first().toLocalFile();
}

QString entryWord(bool singular)
{
    return singular ? QStringLiteral("entry is") : QStringLiteral("entries are");
}

} // namespace

TvSSHBackupModule &TvSSHBackupModule::sharedBackupModule()
{
    static TvImmortal<TvSSHBackupModule> module;
    return *module;
}

TvSSHBackupModule::TvSSHBackupModule() : m_fileChooser(std::make_shared<TvQtFileChooser>()) { }

TvSSHBackupModule::~TvSSHBackupModule() = default;

void TvSSHBackupModule::setFileChooser(std::shared_ptr<TvFileChooser> chooser)
{
    // A null chooser brings back the Qt chooser, so m_fileChooser is never null.
    m_fileChooser = chooser ? std::move(chooser) : std::make_shared<TvQtFileChooser>();
}

QString TvSSHBackupModule::proposedFileName(const QString &fileName, const QDate &date)
{
    // Example: the name "backup" gives "backup-" followed by year, month and day joined by dashes.
    return QStringLiteral("%1-%2").arg(fileName, QLocale().toString(date, QStringLiteral("yyyy-MM-dd")));
}

void TvSSHBackupModule::exportEntries(
    const BraskModelList &entries, QWidget *window, const QString &fileName, ExportCompletion done)
{
    TvResult<QJsonArray> array = BraskJSONAdapter::JSONArrayFromModels(entries);
    // A conversion failure is shown before any panel opens, and done gets false.
    if (!array) {
        showError(window, array.error());
        if (done)
            done(false);
        return;
    }
    exportJSON(*array, window, fileName, std::move(done));
}

void TvSSHBackupModule::exportEntries(const BraskModelList &entries, QWidget *window, ExportCompletion done)
{
    exportEntries(entries, window, DefaultFileName, std::move(done));
}

void TvSSHBackupModule::exportEntries(
    const QVariantMap &entries, QWidget *window, const QString &fileName, ExportCompletion done)
{
    TvStatus error;
    const QJsonObject object = BraskJSONAdapter::JSONDictionaryFromDictionary(entries, &error);
    if (error) {
        showError(window, *error);
        if (done)
            done(false);
        return;
    }
    exportJSON(object, window, fileName, std::move(done));
}

void TvSSHBackupModule::exportJSON(
    const QJsonValue &json, QWidget *window, const QString &fileName, ExportCompletion done)
{
    // Converted before the panel opens, so a model edited while the panel is up cannot change what is written.
    const QByteArray text = json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Indented)
                                           : QJsonDocument(json.toObject()).toJson(QJsonDocument::Indented);
    TvFileChooserRequest request;
    request.kind = TvFileChooserRequest::Kind::Save;
    request.title = QStringLiteral("Export");
    request.nameFieldLabel = QStringLiteral("Export As:");
    request.suggestedName = proposedFileName(fileName, QDate::currentDate());
    request.nameFilters = {QStringLiteral("JSON files (*.json)")};
    request.defaultSuffix = QStringLiteral("json");
    request.showsHiddenFiles = true;
    // The window may close while the panel is up; the guarded pointer then reads null instead of
    // dangling.
    QPointer<QWidget> owner = window;
    m_fileChooser->begin(window, request, [owner, text, done = std::move(done)](const QList<QUrl> &chosen) {
        const QString path = chosenPath(chosen);
        if (path.isEmpty()) {
            if (done)
                done(false);
            return;
        }
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
        // write leaves any existing file as it was.
        QSaveFile file(path);
        // A short write counts as a failure, just like a failed open or commit.
        const bool written = file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
        if (!written)
            showError(owner,
                TvError::make(ErrorDomain, ErrorUnwritable,
                    QStringLiteral("The file “%1” could not be saved.").arg(displayName(path)), file.errorString()));
        if (done)
            done(written);
    });
}

TvResult<QJsonValue> TvSSHBackupModule::readJSONFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return TvError::make(ErrorDomain, ErrorUnreadable,
            QStringLiteral("The file “%1” could not be read.").arg(displayName(path)), file.errorString());
    // Read one byte past the limit: the size a file reports is not what a pipe or a growing file delivers.
    const QByteArray data = file.read(MaximumImportSize + 1);
    if (file.error() != QFileDevice::NoError)
        return TvError::make(ErrorDomain, ErrorUnreadable,
            QStringLiteral("The file “%1” could not be read.").arg(displayName(path)), file.errorString());
    // Because one byte past the limit was read, a size above the limit proves the file is too
    // large; a file of exactly the limit is accepted.
    if (data.size() > MaximumImportSize)
        return TvError::make(ErrorDomain, ErrorTooLarge,
            QStringLiteral("The file “%1” is too large to import.").arg(displayName(path)),
            QStringLiteral("Files of up to %1 MB can be imported.").arg(MaximumImportSize / (1024 * 1024)));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return TvError::make(ErrorDomain, ErrorNotJSON,
            QStringLiteral("The file “%1” is not valid JSON.").arg(displayName(path)),
            QStringLiteral("%1 at offset %2.").arg(parseError.errorString(), QString::number(parseError.offset)));
    // An array is returned as is; anything else is returned as the document's object.
    if (document.isArray())
        return QJsonValue(document.array());
    return QJsonValue(document.object());
}

void TvSSHBackupModule::import(QWidget *window, JSONImportHandler handler, ImportCompletion done)
{
    TvFileChooserRequest request;
    request.kind = TvFileChooserRequest::Kind::Open;
    request.title = QStringLiteral("Import");
    request.nameFieldLabel = QStringLiteral("Import From:");
    request.nameFilters = {QStringLiteral("JSON or text files (*.json *.txt)")};
    request.showsHiddenFiles = true;
    QPointer<QWidget> owner = window;
    m_fileChooser->begin(
        window, request, [owner, handler = std::move(handler), done = std::move(done)](const QList<QUrl> &chosen) {
            const QString path = chosenPath(chosen);
            // Stays none when the person cancels or the file cannot be read. A readable file with
            // no handler gives an empty list, not none.
            std::optional<BraskModelList> result;
            if (!path.isEmpty()) {
                const TvResult<QJsonValue> parsed = readJSONFile(path);
                if (!parsed)
                    showError(owner, parsed.error());
                else if (handler)
                    result = handler(*parsed);
                else
                    result = BraskModelList();
            }
            if (done)
                done(result);
        });
}

void TvSSHBackupModule::importWithClass(
    const QString &className, QWidget *window, ItemImportHandler handler, ImportCompletion done, StoreCheck stored)
{
    QPointer<QWidget> owner = window;
    import(
        window,
        [owner, className, handler = std::move(handler), stored = std::move(stored)](const QJsonValue &parsed) {
            BraskModelList models;
    if (!parsed.isArray()) {
        // Nothing is read from the wrong shape, so the summary would only say that nothing was imported.
        showError(owner,
            TvError::make(ErrorDomain, ErrorNotAList, QStringLiteral("The file does not hold a list of entries."),
                QStringLiteral("Morvane imports a JSON list of entries, “[ … ]”, as its export writes it; the "
                               "top level of this file is not a list.")));
        return models;
    }
    // Each item is converted on its own. The first failure stops the import with a 1-based entry
    // number, so a failing third item reads "Entry 3: …" and nothing reaches the handler.
    const QList<TvResult<BraskModelPtr>> read = BraskJSONAdapter::modelsOfClass(className, parsed.toArray());
    for (qsizetype i = 0; i < read.size(); ++i) {
        if (!read[i]) {
            // Nothing is handed on unless every item converts.
            TvError error = read[i].error();
            error.description = QStringLiteral("Entry %1: %2").arg(QString::number(i + 1), error.description);
            showError(owner, error);
            return BraskModelList();
        }
        models.append(*read[i]);
    }
    int imported = 0;
    int alreadyExist = 0;
    int malformed = 0;
    for (const BraskModelPtr &model : std::as_const(models)) {
        // With no handler the value is -1, which matches no result, so nothing is counted.
        switch (handler ? handler(model) : -1) {
        case TvSSHImportResultImported:
            ++imported;
            break;
        case TvSSHImportResultAlreadyExists:
            ++alreadyExist;
            break;
        case TvSSHImportResultMalformed:
            ++malformed;
            break;
        default:
            break;
        }
    }
    // The summary reflects only the handler's answers; items it answered with anything else are
    // not mentioned.
    const auto [message, text] = importSummary(imported, alreadyExist, malformed);
    TvAlert summary;
    summary.style = TvAlert::Style::Informational;
    summary.messageText = message;
    summary.informativeText = text;
    // Entries that are in the list but not in the settings file were not imported for good.
    if (const TvStatus failure = imported > 0 && stored ? stored() : std::nullopt) {
        summary.style = TvAlert::Style::Warning;
        summary.messageText = QStringLiteral("Imported, but your settings could not be saved.");
        summary.informativeText += QStringLiteral("\n\n") + failure->recoverySuggestion;
    }
    summary.buttons = {QStringLiteral("OK")};
    summary.cancelButton = 0;
    TvSheetAlertRunner(owner).beginSheet(summary, {});
    // The converted models are returned even when the handler imported none of them; import passes
    // them on to done.
    return models;
},
        std::move(done));
}

// Example: (2, 0, 3) gives "Imported successfully." and "2 entries are imported, 3 entries are
// malformed." Zero imported gives "Failed to import!".
std::pair<QString, QString> TvSSHBackupModule::importSummary(int imported, int alreadyExist, int malformed)
{
    const QString message
        = imported > 0 ? QStringLiteral("Imported successfully.") : QStringLiteral("Failed to import!");
    QString text = QStringLiteral("%1 %2 imported").arg(QString::number(imported), entryWord(imported < 2));
    if (alreadyExist > 0)
        text = QStringLiteral("%1, %2 %3 already exist")
                   .arg(text, QString::number(alreadyExist), entryWord(alreadyExist == 1));
    if (malformed > 0)
        text = QStringLiteral("%1, %2 %3 malformed").arg(text, QString::number(malformed), entryWord(malformed == 1));
    return {message, text + QLatin1Char('.')};
}

void TvSSHBackupModule::showError(QWidget *window, const TvError &error)
{
    // Each error becomes a sheet on the given window, built from the error's own text.
    TvSheetAlertRunner(window).beginSheet(TvAlert::withError(error), {});
}
