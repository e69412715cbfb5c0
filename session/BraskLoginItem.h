#pragma once

#include <QString>

// Starting at login the way Linux desktops do it: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop) that runs the application.
class BraskLoginItem
{
public:
    static constexpr const char *bundleIdentifier = "rez.ozerizazevora.diduzeviruzaz";
    static constexpr const char *displayName = "Morvane Helper";

    // configDirectory: the XDG configuration directory; executable: the program the entry starts.
    BraskLoginItem(QString configDirectory, QString executable);
    // The user's configuration directory and this process's own executable.
    static BraskLoginItem forCurrentApplication();

    QString entryPath() const;
    // Writes (enabled) or removes (disabled) the entry; answers whether that worked.
    bool setEnabled(bool enabled) const;
    bool isEnabled() const;

    // The Exec value that runs `program` with `arguments`, quoted by the Desktop Entry rules.
    static QString execLine(const QString &program, const QStringList &arguments = {});

private:
    QString m_configDirectory;
    QString m_executable;
};
