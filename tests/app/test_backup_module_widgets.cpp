/*
 * Tests the module that writes tunnel and smart-group models to JSON files and reads them back,
 * using a scripted file chooser in place of a real dialog. Before each call the fixture queues the
 * chooser's answer, either a file URL or a cancel, and then waits for the module's asynchronous
 * completion. exportAs returns the flag the completion reported. importFile records every model
 * passed to the per-item handler, along with the optional list given to the completion. The
 * module's alerts are TvAlertDialog children of the fixture window, and takeAlerts deletes each
 * one as it reads it, so every check sees only the alerts raised since the last read.
 */
#include "app/store/BraskSmartGroup.h"
#include "app/store/TvSSHBackupModule.h"
#include "forwarding/MorvaneController.h"
#include "platform/widgets/TvAlertDialog.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/TvScriptedFileChooser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class BackupModule : public testing::Test
{
protected:
    void SetUp() override
    {
        // Both registration calls run before each test, ahead of any import that names its model
        // class by a string such as "MorvaneController".
        registerTunnelClasses();
        registerSmartGroupClasses();
        // The module and the fixture share the chooser through shared_ptr, so tests can queue
        // answers and inspect chooser->asked() after the module has used it.
        chooser = std::make_shared<TvScriptedFileChooser>();
        module.setFileChooser(chooser);
    }

    // Builds a path inside the temporary directory without checking that the file exists, which
    // lets "missing.json" name a file that is never created.
    QString path(const QString &name) const { return dir.path() + "/" + name; }

    // The path is returned even when open fails; that failure only marks the test as failed. The
    // QFile closes when it goes out of scope, so the bytes are on disk before the caller uses the
    // path.
    QString write(const QString &name, const QByteArray &text) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path(name);
    }

    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        // A missing or unreadable file reads as an empty array, which QJsonDocument parses as
        // null. The array and object checks that follow then fail instead of crashing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The alerts shown on the window so far, closed once read.
    QList<TvAlert> takeAlerts()
    {
        QList<TvAlert> alerts;
        for (TvAlertDialog *dialog : window.findChildren<TvAlertDialog *>()) {
            alerts << dialog->alert();
            // Deleting the dialog removes it from the window's children, so a later takeAlerts
            // does not report the same alert twice.
            delete dialog;
        }
        return alerts;
    }

    bool exportAs(const BraskModelList &entries, const QString &fileName, const QString &chosen)
    {
        // An empty chosen path queues a cancel and anything else queues one file URL. The answer
        // has to be queued before exportEntries asks the chooser.
        chosen.isEmpty() ? chooserRef().enqueueCancel() : chooserRef().enqueue({QUrl::fromLocalFile(chosen)});
        std::optional<bool> written;
        // The completion can arrive later through the event loop. Capturing by reference is sound
        // only because waitUntil below blocks inside this frame until the callback has run.
        module.exportEntries(entries, &window, fileName, [&](bool ok) { written = ok; });
        EXPECT_TRUE(waitUntil([&] { return written.has_value(); }));
        // If waitUntil times out, the test is already marked failed and false is returned in place
        // of the missing answer.
        return written.value_or(false);
    }

    // models is empty when the completion received nullopt, as on cancel or on a file-level error.
    // It is an empty list when parsing finished but nothing was taken. handed lists every model
    // the handler saw, in order.
    struct Imported
    {
        std::optional<BraskModelList> models;
        BraskModelList handed;
    };

    // Imports the file with a handler that answers `answer` for each item.
    Imported importFile(
        const QString &className, const QString &chosen,
        std::function<int(const BraskModelPtr &)> answer = [](const BraskModelPtr &) { return 0; })
    {
        chosen.isEmpty() ? chooserRef().enqueueCancel() : chooserRef().enqueue({QUrl::fromLocalFile(chosen)});
        Imported result;
        bool finished = false;
        // The handler's integer is the per-item answer. In the legacy test the answers 0, 1 and 2
        // each add one to the imported, already-exist and malformed counts, and 7 adds to none of
        // them.
        module.importWithClass(
            className, &window,
            [&](const BraskModelPtr &model) {
                result.handed << model;
                return answer(model);
            },
            [&](const std::optional<BraskModelList> &models) {
                result.models = models;
                // finished is set after models, so once the wait ends both fields hold the
                // completion's result.
                finished = true;
            });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        return result;
    }

    TvScriptedFileChooser &chooserRef() { return *chooser; }

    // The name and comment mix tabs, newlines, curly quotes, non-ASCII letters and an emoji so the
    // round trip can check escaping. The proxy password exists only so the export test can confirm
    // it is never written.
    static std::shared_ptr<MorvaneController> tunnel()
    {
        auto made = std::make_shared<MorvaneController>();
        made->setName(QStringLiteral("Zürich “main”\ttab"));
        made->setComment(QStringLiteral("line one\nline two 🚇"));
        made->setSsh_host(QStringLiteral("gateway.example.com"));
        made->setSsh_user(QStringLiteral("admin"));
        made->setSsh_port(2222);
        made->setProxy_command(true);
        made->setProxy_command_type(1);
        made->setProxy_command_host(QStringLiteral("proxy.lan"));
        made->setProxy_command_port(1080);
        made->setProxy_command_username(QStringLiteral("pu"));
        made->setProxy_command_password(QStringLiteral("never exported"));
        made->setInteractiveAllowed(true);
        made->setConnection_timeout(40);
        auto rule = std::make_shared<BraskForwardingModel>();
        rule->setType(BraskForwardingModel::Remote);
        rule->setPort(0);
        rule->setHost(QStringLiteral("db"));
        rule->setHostport(5432);
        made->setForwardings({rule});
        return made;
    }

    // Members are destroyed in reverse order: the module goes first, then the window with any
    // unread alert dialogs, and the temporary directory and its files go last.
    QTemporaryDir dir;
    QWidget window;
    std::shared_ptr<TvScriptedFileChooser> chooser;
    TvSSHBackupModule module;
};

// Across the table, imported entries always appear in the text, while the exist and malformed
// parts appear only when non-zero. Counts of 0 and 1 take the singular "entry". The message
// reports success only when at least one entry was imported.
TEST_F(BackupModule, TheSummaryCountsEachAnswer)
{
    const struct
    {
        int imported, exist, malformed;
        QString message, text;
    } table[] = {
        {3, 1, 2, "Imported successfully.",
            "3 entries are imported, 1 entry is already exist, 2 entries are malformed."},
        {1, 0, 0, "Imported successfully.", "1 entry is imported."},
        {0, 0, 0, "Failed to import!", "0 entry is imported."},
        {0, 2, 0, "Failed to import!", "0 entry is imported, 2 entries are already exist."},
        {0, 1, 0, "Failed to import!", "0 entry is imported, 1 entry is already exist."},
        {2, 0, 1, "Imported successfully.", "2 entries are imported, 1 entry is malformed."},
    };
    for (const auto &row : table) {
        const auto [message, text] = TvSSHBackupModule::importSummary(row.imported, row.exist, row.malformed);
        EXPECT_EQ(message, row.message);
        EXPECT_EQ(text, row.text);
    }
    // The proposed name is the prefix, a dash, and the date as year-month-day with zero padding,
    // so 31 May 2024 gives "...-2024-05-31".
    EXPECT_EQ(TvSSHBackupModule::proposedFileName("Smart-Group-Entries", QDate(2024, 5, 31)),
        QStringLiteral("Smart-Group-Entries-2024-05-31"));
}

TEST_F(BackupModule, TunnelsGoOutAndComeBackExactly)
{
    auto original = tunnel();
    auto second = std::make_shared<MorvaneController>();
    second->setSsh_host(QStringLiteral("plain"));
    // Exporting with DefaultFileName leads to a suggested name built from "Tunnel-Entries" and
    // today's date, as the next checks show.
    ASSERT_TRUE(exportAs({original, second}, TvSSHBackupModule::DefaultFileName, path("out.json")));
    ASSERT_EQ(chooser->asked().size(), 1);
    const TvFileChooserRequest &request = chooser->asked().first().request;
    EXPECT_EQ(request.kind, TvFileChooserRequest::Kind::Save);
    EXPECT_EQ(request.nameFieldLabel, QStringLiteral("Export As:"));
    EXPECT_EQ(request.suggestedName, TvSSHBackupModule::proposedFileName("Tunnel-Entries", QDate::currentDate()));
    EXPECT_EQ(request.defaultSuffix, QStringLiteral("json"));
    EXPECT_TRUE(request.showsHiddenFiles);
    EXPECT_EQ(chooser->asked().first().window, &window);

    const QByteArray text = read("out.json");
    EXPECT_TRUE(text.contains("\n    {")) << text.toStdString(); // pretty-printed
    EXPECT_FALSE(text.contains("never exported"));
    // The file carries no "uid" key, which is why the re-imported tunnel gets a different uid
    // below.
    EXPECT_FALSE(text.contains("\"uid\""));
    const QJsonArray array = QJsonDocument::fromJson(text).array();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array[0].toObject().value("name").toString(), original->name());
    EXPECT_EQ(array[0].toObject().value("comment").toString(), original->comment());

    const Imported imported = importFile(QStringLiteral("MorvaneController"), path("out.json"));
    ASSERT_TRUE(imported.models);
    ASSERT_EQ(imported.models->size(), 2);
    auto back = std::dynamic_pointer_cast<MorvaneController>(imported.models->first());
    ASSERT_TRUE(back);
    // isIdentical compares settings and must hold even though the uids differ and the password was
    // dropped.
    EXPECT_TRUE(back->isIdentical(original.get()));
    EXPECT_NE(back->uid(), original->uid()); // JSON carries no identity
    EXPECT_EQ(back->name(), original->name());
    EXPECT_EQ(back->comment(), original->comment());
    EXPECT_FALSE(back->hasValue(QStringLiteral("proxy_command_password")));
    // The handler saw exactly the models that the completion returned, in the same order.
    EXPECT_EQ(imported.handed, *imported.models);
    const QList<TvAlert> alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].messageText, QStringLiteral("Imported successfully."));
    EXPECT_EQ(alerts[0].informativeText, QStringLiteral("2 entries are imported."));
    // A successful export shows no alert, so the single alert here is the import summary.
    EXPECT_EQ(alerts[0].style, TvAlert::Style::Informational);
}

TEST_F(BackupModule, SmartGroupsAndAnEmptyList)
{
    auto group = std::make_shared<BraskSmartGroup>();
    group->setSmartgroup_name(QStringLiteral("Café"));
    group->setSearch_text(QStringLiteral("prod  22"));
    ASSERT_TRUE(exportAs({group}, QStringLiteral("Smart-Group-Entries"), path("groups.json")));
    EXPECT_TRUE(chooser->asked().last().request.suggestedName.startsWith(QStringLiteral("Smart-Group-Entries-")));
    const QJsonArray array = QJsonDocument::fromJson(read("groups.json")).array();
    ASSERT_EQ(array.size(), 1);
    // Only the two fields that were set appear in the object; unset fields are not written as
    // defaults.
    EXPECT_EQ(array[0].toObject(),
        QJsonObject({{"smartgroup_name", QStringLiteral("Café")}, {"search_text", QStringLiteral("prod  22")}}));

    // The file's extension does not matter to the import.
    QFile::rename(path("groups.json"), path("groups.txt"));
    // Every item is answered 1 (already exists). It is still returned in models, but with nothing
    // imported the summary reports failure.
    const Imported imported
        = importFile(QStringLiteral("BraskSmartGroup"), path("groups.txt"), [](const BraskModelPtr &) { return 1; });
    ASSERT_TRUE(imported.models);
    ASSERT_EQ(imported.models->size(), 1);
    auto back = std::dynamic_pointer_cast<BraskSmartGroup>(imported.models->first());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->search_text(), group->search_text());
    EXPECT_EQ(back->smartgroup_name(), group->smartgroup_name());
    QList<TvAlert> alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].messageText, QStringLiteral("Failed to import!"));
    EXPECT_EQ(alerts[0].informativeText, QStringLiteral("0 entry is imported, 1 entry is already exist."));

    // An empty selection still writes a file, containing an empty JSON array.
    ASSERT_TRUE(exportAs({}, TvSSHBackupModule::DefaultFileName, path("empty.json")));
    EXPECT_TRUE(QJsonDocument::fromJson(read("empty.json")).isArray());
    EXPECT_TRUE(QJsonDocument::fromJson(read("empty.json")).array().isEmpty());

    // A dictionary of models becomes one object.
    std::optional<bool> written;
    chooser->enqueue({QUrl::fromLocalFile(path("dict.json"))});
    // A QVariantMap is written as one JSON object: the nested model list becomes an array, and the
    // plain number stays a number.
    module.exportEntries(QVariantMap{{"groups", QVariant::fromValue(BraskModelList{group})}, {"count", 1}}, &window,
        QStringLiteral("Dictionary"), [&](bool ok) { written = ok; });
    ASSERT_TRUE(waitUntil([&] { return written.has_value(); }));
    EXPECT_TRUE(*written);
    const QJsonObject object = QJsonDocument::fromJson(read("dict.json")).object();
    EXPECT_EQ(object.value("count").toInt(), 1);
    EXPECT_EQ(object.value("groups").toArray().size(), 1);
    EXPECT_TRUE(takeAlerts().isEmpty());
}

TEST_F(BackupModule, LegacyKeysAndEveryAnswerOfTheHandler)
{
    // Older key names must map onto current fields: session_name to the name and session_id to the
    // uid. connect_timeout becomes connection_timeout, and auth_method "publickey" allows public
    // keys.
    const QString file = write("legacy.json", R"([
        {"session_name": "legacy", "session_id": "ABC", "ssh_host": "old", "auth_method": "publickey",
         "gateway_ports": true, "connect_timeout": 30,
         "forwardings": [{"type": "local", "port": 8080, "host": "db", "hostport": 5432}]},
        {"tunnel_name": "second", "ssh_host": "h2"},
        {"ssh_host": "h3"},
        {"ssh_host": "h4"}
    ])");
    int index = 0;
    const Imported imported = importFile(QStringLiteral("MorvaneController"), file, [&](const BraskModelPtr &) {
        const int answers[] = {0, 1, 2, 7}; // 7 counts nowhere
        return answers[index++];
    });
    const QList<TvAlert> alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1);
    ASSERT_TRUE(imported.models);
    // The model with answer 7 is still returned: an answer decides only which summary count goes
    // up, not whether the model is kept.
    ASSERT_EQ(imported.models->size(), 4) << alerts[0].messageText.toStdString();
    auto legacy = std::dynamic_pointer_cast<MorvaneController>(imported.models->first());
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->name(), QStringLiteral("legacy"));
    EXPECT_EQ(legacy->uid(), QStringLiteral("ABC"));
    EXPECT_EQ(legacy->connection_timeout(), 30);
    EXPECT_TRUE(legacy->isPublicKeyAllowed());
    // The legacy key is renamed rather than copied, so the old name does not stay on the model.
    EXPECT_FALSE(legacy->hasValue(QStringLiteral("session_name")));
    ASSERT_EQ(legacy->forwardingRules().size(), 1);
    // A rule with gateway_ports true comes back with "*" as its bind address.
    EXPECT_EQ(legacy->forwardingRules().first()->bind_address(), QStringLiteral("*"));
    EXPECT_EQ(alerts[0].messageText, QStringLiteral("Imported successfully."));
    EXPECT_EQ(alerts[0].informativeText,
        QStringLiteral("1 entry is imported, 1 entry is already exist, 1 entry is malformed."));
}

TEST_F(BackupModule, FilesThatCannotBeImportedSayWhyAndImportNothing)
{
    // A one-byte file is grown to one byte past the limit, so the size check trips without writing
    // that much data.
    QFile::resize(write("huge.json", "["), TvSSHBackupModule::MaximumImportSize + 1);
    const struct
    {
        QString file;
        QByteArray text; // empty: the file is made elsewhere (or not at all)
        bool parsed; // the completion gets a list (empty) rather than none
        QString message;
        QString informative; // with no message: a part of the item's error
    } table[] = {
        {"ports.json", R"([{"ssh_host": "fine"}, {"ssh_host": "h", "ssh_port": 70000}])", true,
            R"(Entry 2: "ssh_port" must be a port number from 1 to 65535, not 70000)", ""},
        {"rule.json", R"([{"ssh_host": "h", "forwardings": [{"type": "local", "port": 65536, "host": "db"}]}])", true,
            "", "65536"},
        {"attempts.json", R"([{"ssh_host": "fine"}, {"ssh_host": "h", "connection_attempts": 9223372036854775807}])",
            true, R"(Entry 2: "connection_attempts" must be a count from 0 to 2147483647, not 9223372036854775807)",
            ""},
        {"kind.json", R"([{"ssh_host": 5}])", true, "", "ssh_host"},
        {"notjson.json", "this is not JSON", false, "The file “notjson.json” is not valid JSON.",
            "illegal value at offset 1."},
        {"huge.json", "", false, "The file “huge.json” is too large to import.",
            "Files of up to 32 MB can be imported."},
        {"missing.json", "", false, "The file “missing.json” could not be read.", "No such file or directory"},
        // One tunnel's object where the list of entries belongs.
        {"object.json", R"({"ssh_host": "h"})", true, "The file does not hold a list of entries.",
            "Morvane imports a JSON list of entries, “[ … ]”, as its export writes it; the top level of this file "
            "is not a list."},
    };
    // A table row with empty text uses its path without creating a file, which covers both the
    // pre-built huge file and the missing one.
    for (const auto &row : table) {
        SCOPED_TRACE(row.file.toStdString());
        const QString file = row.text.isEmpty() ? path(row.file) : write(row.file, row.text);
        const Imported imported = importFile(QStringLiteral("MorvaneController"), file);
        // Even where entry 1 is valid and entry 2 fails, no model reaches the handler: every entry
        // is checked before any is handed over.
        EXPECT_TRUE(imported.handed.isEmpty());
        // Errors found after parsing, including a top-level object, still complete with an empty
        // list. Unreadable, oversized or non-JSON files complete with nullopt.
        ASSERT_EQ(imported.models.has_value(), row.parsed);
        if (imported.models)
            EXPECT_TRUE(imported.models->isEmpty());
        const QList<TvAlert> alerts = takeAlerts();
        ASSERT_EQ(alerts.size(), 1); // the error, and no summary
        EXPECT_EQ(alerts[0].style, TvAlert::Style::Warning);
        // For item-level errors only the "Entry 1: " prefix and a fragment, such as the bad value
        // or the key, are checked, not the whole message.
        if (row.message.isEmpty()) {
            EXPECT_TRUE(alerts[0].messageText.startsWith(QStringLiteral("Entry 1: ")))
                << alerts[0].messageText.toStdString();
            EXPECT_TRUE(alerts[0].messageText.contains(row.informative)) << alerts[0].messageText.toStdString();
        } else {
            EXPECT_EQ(alerts[0].messageText, row.message);
            EXPECT_EQ(alerts[0].informativeText, row.informative);
        }
    }
}

TEST_F(BackupModule, CancelWritesAndReadsNothing)
{
    // A cancelled save reports false and shows no alert.
    EXPECT_FALSE(exportAs({tunnel()}, TvSSHBackupModule::DefaultFileName, QString()));
    const Imported imported = importFile(QStringLiteral("MorvaneController"), QString());
    EXPECT_FALSE(imported.models.has_value());
    EXPECT_TRUE(imported.handed.isEmpty());
    EXPECT_TRUE(takeAlerts().isEmpty());
    // The import request is an Open dialog with its own label, unlike the Save request used for
    // export.
    EXPECT_EQ(chooser->asked().last().request.nameFieldLabel, QStringLiteral("Import From:"));
    EXPECT_EQ(chooser->asked().last().request.kind, TvFileChooserRequest::Kind::Open);

    // A file that cannot be written is reported, and the export answers NO.
    EXPECT_FALSE(exportAs({tunnel()}, TvSSHBackupModule::DefaultFileName, path("no/such/dir/out.json")));
    const QList<TvAlert> failed = takeAlerts();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].messageText, QStringLiteral("The file “out.json” could not be saved."));
}

} // namespace
