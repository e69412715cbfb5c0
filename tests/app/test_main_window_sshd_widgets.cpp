// The main window on a real connection: a stored auto-connect tunnel to the sshd fixture comes up at load,
// shows "Connected" in the table and carries curl through its dynamic forwarding; editing it asks to
// reconnect, and each answer does what it says.
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/TunnelTableModel.h"
#include "app/store/MorvanePreferences.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/widgets/TvAlertDialog.h"
#include "session/TvMMLogger.h"
#include "tests/app/CurlWhileServing.h"
#include "tests/app/OpenAlert.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/QtWait.h"
#include "tests/support/SshdProfile.h"
#include "tests/support/TvScriptedAlertRunner.h"
#include "tests/support/widgets/ScriptedTunnelSheetPresenter.h"

#include <QApplication>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

namespace {

using Tunnel = std::shared_ptr<MorvaneController>;

TEST(MainWindowOnSshd, AutoConnectReachesConnectedAndEditAsksToReconnect)
{
    registerTunnelClasses();
    SshdFixture sshd;
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.log());
    HttpOrigin origin;
    ASSERT_TRUE(origin.start());
    const QByteArray body(100000, 'x');
    origin.setFile(QStringLiteral("/file.bin"), body);
    auto *keys = BraskPrivateKeyContainer::sharedPrivateKeyContainer();
    const auto keyId = keys->importAtPath(sshd.clientKey(QStringLiteral("ed25519")));
    ASSERT_TRUE(keyId) << qPrintable(keyId.error().description);
    keys->refreshCache();

    // The first connect asks about the server's key; it is trusted.
    auto runner = std::make_shared<TvScriptedAlertRunner>();
    // The scripted runner answers the first question with the button at index 1; the sheet test
    // finds "Trust" at that index of the host-key question.
    runner->enqueue(TvScriptedAlertRunner::button(1));
    TvQuestionQueue::shared().setRunner(runner);

    MemoryProxyPasswordStore passwords;
    MorvanePreferences preferences(nullptr, &passwords);
    preferences.setShowUpgradeNotes(false);
    // The tunnel is built in code rather than through a sheet, and auto-connect is what makes it
    // start connecting once the window is shown.
    auto tunnel = std::make_shared<MorvaneController>();
    tunnel->setName(QStringLiteral("fixture"));
    pointProfileAtSshd(*tunnel, sshd, *keyId);
    tunnel->setAuto_connect(true);
    const quint16 dynamicPort = freeLoopbackPort();
    auto rule = std::make_shared<BraskForwardingModel>();
    rule->setType(BraskForwardingModel::Dynamic);
    rule->setPort(dynamicPort);
    tunnel->setForwardings({rule});
    preferences.setAllTunnels({tunnel});
    // Both lists get the tunnel, so the full stored list and the list the window shows agree
    // before the controller reads them.
    preferences.setTunnels({tunnel});

    TunnelTaskManger queue;
    auto sheets = std::make_shared<ScriptedTunnelSheetPresenter>();
    MainWindowController controller(&queue, &preferences);
    controller.setTunnelSheetPresenter(sheets);
    controller.showWindow();
    TunnelTableModel &model = *controller.tunnelArrayController();
    // Reads the text in row 0's status column, so the wait checks what the table shows, not only
    // the tunnel's own code.
    const auto statusText = [&] { return model.index(0, TunnelTableModel::StatusColumn).data().toString(); };
    ASSERT_TRUE(waitUntil([&] { return statusText() == "Connected"; }, 60000))
        << qPrintable(statusText()) << tunnel->logger()->logsString().toStdString();

    const QString url = QStringLiteral("http://127.0.0.1:%1/file.bin").arg(origin.port());
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(dynamicPort);
    ProcessResult fetched = curlWhileServing({"--noproxy", "", "--socks5-hostname", proxy, url});
    EXPECT_TRUE(fetched.ok()) << fetched.err.constData();
    // Comparing the whole 100000-byte body shows every byte crossed the forwarding unchanged.
    EXPECT_TRUE(fetched.out == body);

    // Queues a sheet answer that only changes the comment, edits row 0, waits for the reconnect
    // question and clicks the given button; with no question it gives back an empty string, which
    // the callers' checks catch.
    const auto editAndAnswer = [&](const QString &comment, int button) {
        sheets->enqueueOk([comment](BraskSessionController &profile) { profile.setComment(comment); });
        controller.tunnelsTableView()->selectRow(0);
        controller.editTunnel();
        if (!waitUntil([] { return openAlert() != nullptr; }))
            return QString();
        TvAlertDialog *dialog = openAlert();
        const QString message = dialog->alert().messageText;
        dialog->buttons()[button]->click();
        return message;
    };

    // "Don't Reconnect": the running session stays.
    const auto session = tunnel->session();
    EXPECT_EQ(editAndAnswer(QStringLiteral("first"), 1),
        "Would you like to reconnect tunnel “fixture” for changes to take effect?");
    // The edit is written into the tunnel even when the user declines to reconnect.
    EXPECT_EQ(tunnel->comment(), "first");
    // Lets any queued work from the answer run before checking that the old session is still the
    // live one.
    QCoreApplication::processEvents();
    EXPECT_EQ(tunnel->statusCode(), BraskStatusConnected);
    EXPECT_EQ(tunnel->session(), session);

    // "Reconnect": a new session comes up with the new values.
    QList<qint64> statuses;
    // Records every status from here on: the tunnel is already Connected, so only the recorded
    // sequence can show it went down and came back.
    QObject::connect(tunnel.get(), &MorvaneController::statusCodeChanged, [&] { statuses << tunnel->statusCode(); });
    EXPECT_FALSE(editAndAnswer(QStringLiteral("second"), 0).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return statuses.contains(BraskStatusConnected); }, 60000))
        << tunnel->logger()->logsString().toStdString();
    EXPECT_NE(tunnel->session(), session);
    EXPECT_TRUE(statuses.contains(BraskStatusDisconnecting));
    // A fresh preferences object over the same password store reads what was stored, as a new
    // process would.
    EXPECT_EQ(MorvanePreferences(nullptr, &passwords).allTunnels().value(0)->comment(), "second");
    fetched = curlWhileServing({"--noproxy", "", "--socks5-hostname", proxy, url});
    EXPECT_TRUE(fetched.ok()) << fetched.err.constData();

    // Nothing may stay connected once the fixture's server goes away, and the runner is cleared so
    // later tests do not get this scripted one.
    controller.turnOffAllTunnels();
    EXPECT_TRUE(waitUntil([&] { return tunnel->statusCode() == 0; }));
    TvQuestionQueue::shared().setRunner(nullptr);
}

} // namespace
