/*
 * Points HOME and the XDG directories into a fresh temporary directory, clears display and agent
 * variables, and removes that directory in tearDown, which does nothing before setUp.
 */
#include "tests/support/TestEnvironment.h"

#include <QDir>

#include <cstdlib>
#include <filesystem>

namespace {
QString homeDir;
}

void TestEnvironment::setUp()
{
    char pattern[] = "/tmp/morvane-test-XXXXXX";
    // mkdtemp rewrites the X's in the array itself, so pattern cannot be a string literal.
    const char *dir = mkdtemp(pattern);
    if (!dir)
        std::abort();
    homeDir = QString::fromLocal8Bit(dir);
    const QByteArray base = homeDir.toLocal8Bit();
    setenv("HOME", base.constData(), 1);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        // For example, XDG_CONFIG_HOME becomes base/xdg_config_home.
        const QByteArray path = base + "/" + QByteArray(name).toLower();
        QDir().mkpath(QString::fromLocal8Bit(path));
        setenv(name, path.constData(), 1);
    }
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SSH_AUTH_SOCK");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void TestEnvironment::tearDown()
{
    if (!homeDir.isEmpty()) {
        std::error_code ignored;
        std::filesystem::remove_all(homeDir.toStdString(), ignored);
    }
}

QString TestEnvironment::home()
{
    return homeDir;
}
