// A tunnel made and changed entirely through the real tunnel sheet on the main window: created with the
// fixture's sshd as server, a stored key and one dynamic rule typed into the rule editor, turned on (the
// server's key answered in the real question dialog), carrying curl through its SOCKS port; then its rule
// moved to another port in an edit sheet, which asks to reconnect, and curl goes through the new port.
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/TunnelTableModel.h"
#include "app/sheet/SettingsPanelController.h"
#include "app/sheet/SettingsPanelPresenter.h"
#include "app/sheet/TvForwardingEditorView.h"
#include "app/sheet/TvOptionalIntegerField.h"
#include "app/sheet/TvSSHForwardingTableCellView.h"
#include "app/sheet/TvSSHForwardingViewController.h"
#include "app/sheet/TvSSHServerViewController.h"
#include "app/store/MorvanePreferences.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/widgets/TvAlertDialog.h"
#include "platform/widgets/TvQtAlertRunner.h"
#include "session/BraskAuthMethodModel.h"
#include "session/TvMMLogger.h"
#include "tests/app/CurlWhileServing.h"
#include "tests/app/OpenAlert.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/QtWait.h"
#include "tests/support/SshdFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

ProcessResult curlThrough(quint16 socksPort, const QString &url)
{
    return curlWhileServing({"--noproxy", "", "--socks5-hostname", QStringLiteral("127.0.0.1:%1").arg(socksPort), url});
}

void typeOver(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

SettingsPanelController *openSheet(QMainWindow *window)
{
    SettingsPanelController *sheet = nullptr;
    waitUntil([&] {
        sheet = window->findChild<SettingsPanelController *>();
        return sheet && sheet->isVisible() && !sheet->sshServerViewController()->isReadingKeychain();
    });
    return sheet;
}

// Opens the selected rule's editor by a double click on its row, sets its type and port, and closes it.
void editRule(SettingsPanelController *sheet, qint64 type, quint16 port)
{
    TvSSHForwardingViewController *rules = sheet->forwardingViewController();
    QTest::mouseDClick(rules->cellAt(rules->selectedRow()), Qt::LeftButton, {}, QPoint(150, 12));
    ASSERT_NE(rules->portForwardingPopover(), nullptr);
    auto *editor = qobject_cast<TvForwardingEditorView *>(rules->portForwardingPopover()->contentWidget());
    ASSERT_NE(editor, nullptr);
    Q_EMIT editor->typeChoice()->activated(editor->typeChoice()->findData(type));
    typeOver(editor->portField(), QString::number(port));
    rules->portForwardingPopover()->close();
}

TEST(MainWindowSheetOnSshd, TunnelMadeInTheSheetConnectsAndItsEditedRuleReconnects)
{
    registerTunnelClasses();
    SshdFixture sshd;
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.log());
    HttpOrigin origin;
    ASSERT_TRUE(origin.start());
    const QByteArray body(100000, 'y');
    origin.setFile(QStringLiteral("/file.bin"), body);
    const QString url = QStringLiteral("http://127.0.0.1:%1/file.bin").arg(origin.port());
    auto *keys = BraskPrivateKeyContainer::sharedPrivateKeyContainer();
    const auto keyId = keys->importAtPath(sshd.clientKey(QStringLiteral("ed25519")));
    ASSERT_TRUE(keyId) << qPrintable(keyId.error().description);
    keys->refreshCache();

    // Questions from the engine come up as real dialogs, as in the program.
    TvQuestionQueue::shared().setRunner(std::make_shared<TvQtAlertRunner>());
    MemoryProxyPasswordStore passwords;
    MorvanePreferences preferences(nullptr, &passwords);
    preferences.setShowUpgradeNotes(false);
    TunnelTaskManger queue;
    MainWindowController controller(&queue, &preferences);
    controller.setTunnelSheetPresenter(std::make_shared<SettingsPanelPresenter>(keys));
    controller.showWindow();

    // The new tunnel, typed into the add sheet.
    controller.addAction();
    SettingsPanelController *sheet = openSheet(controller.window());
    ASSERT_NE(sheet, nullptr);
    typeOver(sheet->findChild<QLineEdit *>(QStringLiteral("sshHostTextField")), QStringLiteral("127.0.0.1"));
    typeOver(sheet->findChild<QLineEdit *>(QStringLiteral("sshPortTextField")), QString::number(sshd.port()));
    typeOver(sheet->findChild<QLineEdit *>(QStringLiteral("userNameTextField")), sshd.user());
    auto *method = sheet->findChild<QComboBox *>(QStringLiteral("authMethodChoice"));
    Q_EMIT method->activated(method->findData(qint64(BraskAuthMethodModel::PublicKey)));
    auto *key = sheet->findChild<QComboBox *>(QStringLiteral("privateKeyChoice"));
    ASSERT_GE(key->findData(*keyId), 0);
    Q_EMIT key->activated(key->findData(*keyId));
    const quint16 firstPort = freeLoopbackPort();
    editRule(sheet, BraskForwardingModel::Dynamic, firstPort);
    sheet->okButton()->click();
    ASSERT_TRUE(waitUntil([&] { return preferences.allTunnels().size() == 1; }));
    const auto tunnel = preferences.allTunnels().first();
    ASSERT_EQ(tunnel->forwardingRules().size(), 1);
    EXPECT_EQ(tunnel->forwardingRules()[0]->cmdString(), QStringLiteral("D\t%1").arg(firstPort));

    // On: the server's key is asked about in a dialog, and trusted there. The dialog runs its own loop, so it
    // is answered from a timer that fires inside that loop.
    TvAlert asked;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        TvAlertDialog *question = openAlert();
        if (!question || !question->alert().messageText.startsWith("Please verify the host key fingerprint"))
            return;
        asked = question->alert();
        question->buttons()[asked.buttons.indexOf(QStringLiteral("Trust"))]->click();
    });
    answerer.start(20);
    controller.tunnelsTableView()->selectRow(0);
    controller.turnOnTunnel();
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusConnected; }, 60000))
        << tunnel->logger()->logsString().toStdString();
    answerer.stop();
    ASSERT_EQ(asked.buttons.value(1), "Trust");
    const QString shown = asked.informativeText;
    EXPECT_TRUE(shown.contains(sshd.hostKeyFingerprint(QStringLiteral("ed25519")))
        || shown.contains(sshd.hostKeyFingerprint(QStringLiteral("ecdsa")))
        || shown.contains(sshd.hostKeyFingerprint(QStringLiteral("rsa"))))
        << shown.toStdString();
    ProcessResult fetched = curlThrough(firstPort, url);
    EXPECT_TRUE(fetched.ok()) << fetched.err.constData();
    EXPECT_TRUE(fetched.out == body);

    // The rule moved in an edit sheet: the connected tunnel asks to reconnect, and then listens there.
    const auto session = tunnel->session();
    controller.tunnelsTableView()->selectRow(0);
    controller.editTunnel();
    sheet = openSheet(controller.window());
    ASSERT_NE(sheet, nullptr);
    const quint16 secondPort = freeLoopbackPort();
    sheet->forwardingViewController()->forwardingTableView()->selectRow(0);
    editRule(sheet, BraskForwardingModel::Dynamic, secondPort);
    // Until OK, the running tunnel keeps its rule.
    EXPECT_EQ(tunnel->forwardingRules()[0]->port(), firstPort);
    sheet->okButton()->click();
    ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; }));
    EXPECT_EQ(openAlert()->alert().messageText,
        QStringLiteral("Would you like to reconnect tunnel “%1” for changes to take effect?").arg(tunnel->name()));
    EXPECT_EQ(tunnel->forwardingRules()[0]->port(), secondPort);
    EXPECT_EQ(
        MorvanePreferences(nullptr, &passwords).allTunnels().value(0)->forwardingRules().value(0)->port(), secondPort);
    openAlert()->buttons()[0]->click();
    ASSERT_TRUE(
        waitUntil([&] { return tunnel->session() != session && tunnel->statusCode() == BraskStatusConnected; }, 60000))
        << tunnel->logger()->logsString().toStdString();
    fetched = curlThrough(secondPort, url);
    EXPECT_TRUE(fetched.ok()) << fetched.err.constData();
    EXPECT_TRUE(fetched.out == body);

    controller.turnOffAllTunnels();
    EXPECT_TRUE(waitUntil([&] { return tunnel->statusCode() == 0; }));
    TvQuestionQueue::shared().setRunner(nullptr);
}

} // namespace
