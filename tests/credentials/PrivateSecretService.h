#pragma once

// A D-Bus session bus of the test process's own, with or without a gnome-keyring Secret Service on it.
// Started before anything in the process talks to D-Bus (libsecret keeps its connection for the life of
// the process), so every test file gets a keychain no other test process touches. The bus has no
// activatable services: no prompter can appear, and without the keyring there is no Secret Service.

#include "tests/support/Processes.h"
#include "tests/support/QtWait.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace PrivateSecretService {

enum class Mode { WithKeyring, WithoutSecretService };

class Bus
{
public:
    bool start(Mode mode, QString *why)
    {
        if (!m_dir.isValid()) {
            *why = QStringLiteral("no temporary directory");
            return false;
        }
        const QString socket = m_dir.filePath(QStringLiteral("bus"));
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        const QByteArray text = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:path="
            + socket.toUtf8()
            + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
              "</policy></busconfig>\n";
        if (!writeWholeFile(config, text)) {
            *why = QStringLiteral("cannot write the bus configuration");
            return false;
        }
        if (!m_bus.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--nopidfile")},
                m_dir.filePath(QStringLiteral("bus.log")))) {
            *why = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        if (!waitUntil([&] { return QFile::exists(socket); })) {
            *why = QStringLiteral("dbus-daemon made no socket");
            return false;
        }
        const QByteArray address = "unix:path=" + socket.toUtf8();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        if (mode == Mode::WithoutSecretService)
            return true;

        // The keyring keeps its files under the test's temporary home.
        if (!m_keyring.start(QStandardPaths::findExecutable(QStringLiteral("sh")),
                {QStringLiteral("-c"),
                    QStringLiteral("printf %s morvane-test | exec gnome-keyring-daemon --foreground --unlock "
                                   "--components=secrets")},
                m_dir.filePath(QStringLiteral("keyring.log")))) {
            *why = QStringLiteral("gnome-keyring-daemon did not start");
            return false;
        }
        const bool owned = waitUntil([] {
            const ProcessResult result = runProcess(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                    QStringLiteral("string:org.freedesktop.secrets")},
                10000);
            return result.ok() && result.out.contains("boolean true");
        });
        if (!owned) {
            *why = QStringLiteral("gnome-keyring-daemon did not take the Secret Service name: ")
                + QString::fromUtf8(readWholeFile(m_dir.filePath(QStringLiteral("keyring.log"))));
            return false;
        }
        return true;
    }

    QByteArray keyringLog() const { return readWholeFile(m_dir.filePath(QStringLiteral("keyring.log"))); }

    ~Bus()
    {
        m_keyring.stop();
        m_bus.stop();
    }

private:
    QTemporaryDir m_dir;
    ChildProcess m_bus;
    ChildProcess m_keyring;
};

inline std::unique_ptr<Bus> &processBus()
{
    static std::unique_ptr<Bus> bus;
    return bus;
}

// What the keyring daemon wrote so far.
inline QByteArray keyringLog()
{
    return processBus() ? processBus()->keyringLog() : QByteArray();
}

// Starts the process's bus once; later calls answer whether that worked.
inline bool ensure(Mode mode, QString *why = nullptr)
{
    std::unique_ptr<Bus> &bus = processBus();
    static bool started = false;
    static QString failure;
    if (!bus) {
        bus = std::make_unique<Bus>();
        started = bus->start(mode, &failure);
    }
    if (why)
        *why = failure;
    return started;
}

} // namespace PrivateSecretService

// Test fixtures that need the keychain derive from this.
class WithPrivateKeyring : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QString why;
        ASSERT_TRUE(PrivateSecretService::ensure(PrivateSecretService::Mode::WithKeyring, &why)) << why.toStdString();
    }
};
