/*
 * Turns start-at-login on or off by writing or deleting an XDG autostart desktop file under the
 * configuration directory given at construction. Whether it is on is read back from the file's
 * existence alone. setEnabled builds the Exec value with execLine, which quotes each word through
 * quoteArgument, and writes the file through QSaveFile.
 */
#include "session/BraskLoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

BraskLoginItem::BraskLoginItem(QString configDirectory, QString executable)
    : m_configDirectory(std::move(configDirectory)), m_executable(std::move(executable))
{ }

BraskLoginItem BraskLoginItem::forCurrentApplication()
{
    // GenericConfigLocation is the XDG configuration directory, usually ~/.config.
    return BraskLoginItem(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
        QCoreApplication::applicationFilePath());
}

QString BraskLoginItem::entryPath() const
{
    return m_configDirectory + QStringLiteral("/autostart/") + QLatin1String(bundleIdentifier)
        + QStringLiteral(".desktop");
}

namespace {

QString quoteArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument must be quoted, as "", or it would vanish from the command line.
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString quoted;
    if (needsQuotes) {
        quoted += QLatin1Char('"');
        for (QChar c : argument) {
            // Inside double quotes only these four characters take a backslash; the other reserved
            // ones are literal there.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
    } else {
        quoted = argument;
    }
    // A lone % would start a field code.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The value is a string first: its backslashes are unescaped before the quoting is read.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // Example: a"b becomes "a\"b" after quoting and "a\\"b" once backslashes are doubled; 50%
    // needs no quotes and becomes 50%%.
    return quoted;
}

} // namespace

QString BraskLoginItem::execLine(const QString &program, const QStringList &arguments)
{
    QStringList parts{quoteArgument(program)};
    for (const QString &argument : arguments)
        parts << quoteArgument(argument);
    return parts.join(QLatin1Char(' '));
}

bool BraskLoginItem::setEnabled(bool enabled) const
{
    const QString path = entryPath();
    // Disabling when no file exists counts as success; only a failed removal answers false.
    if (!enabled)
        return !QFile::exists(path) || QFile::remove(path);

    // mkpath also succeeds when the autostart directory already exists.
    if (!QDir().mkpath(m_configDirectory + QStringLiteral("/autostart")))
        return false;
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and commit replaces the entry, so a failed write leaves
    // any old entry whole.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString name = QLatin1String(displayName);
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(name, execLine(m_executable));
    file.write(entry.toUtf8());
    return file.commit();
}

bool BraskLoginItem::isEnabled() const
{
    return QFile::exists(entryPath());
}
