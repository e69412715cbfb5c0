/*
 * Builds the text of two alerts: the gathered keychain refusals of proxy-password changes, and the
 * start-up warning about stored lists that could not be decoded. Helpers turn tunnel names into a
 * quoted English list and shorten the decoder's findings to at most three.
 */
#include "app/store/MorvaneStorageAlerts.h"

#include <QDir>

namespace {

// “A”, “B” and “C”.
QString quotedNames(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted << QStringLiteral("“%1”").arg(name);
    // takeLast needs a non-empty list, and alert calls tunnelsSentence only for non-empty name
    // lists. One name gives “A”; two give “A” and “B”; three give “A”, “B” and “C”.
    const QString last = quoted.takeLast();
    return quoted.isEmpty() ? last : quoted.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString tunnelsSentence(const QStringList &names, const QString &what)
{
    // The singular or plural form follows the count of names. Example: ["web"] with "saved to the
    // keychain" gives: The proxy password of “web” could not be saved to the keychain.
    return (names.size() == 1 ? QStringLiteral("The proxy password of %1 could not be %2.")
                              : QStringLiteral("The proxy passwords of %1 could not be %2."))
        .arg(quotedNames(names), what);
}

// The decoder's first few findings; the log has them all.
QString findings(const QStringList &problems)
{
    constexpr qsizetype shown = 3;
    QString text = problems.mid(0, shown).join(QStringLiteral("; "));
    // Example: five problems show the first three, followed by "; and 2 more".
    if (problems.size() > shown)
        text += QStringLiteral("; and %1 more").arg(problems.size() - shown);
    return text;
}

} // namespace

TvAlert MorvaneProxyPasswordRefusal::alert() const
{
    QStringList sentences;
    if (!notSaved.isEmpty())
        sentences << tunnelsSentence(notSaved, QStringLiteral("saved to the keychain"));
    if (!notRemoved.isEmpty())
        sentences << tunnelsSentence(notRemoved, QStringLiteral("removed from the keychain"));
    // Deleted tunnels are counted rather than named.
    if (deletedNotRemoved == 1)
        sentences << QStringLiteral("The proxy password of a deleted tunnel could not be removed from the keychain.");
    else if (deletedNotRemoved > 1)
        sentences << QStringLiteral("The proxy passwords of %1 deleted tunnels could not be removed from the keychain.")
                         .arg(deletedNotRemoved);
    // Sentences are joined by single blanks; when no reason was noted, a default TvError stands
    // in.
    return TvAlert::withReason(sentences.join(QLatin1Char(' ')), why.value_or(TvError{}));
}

TvAlert MorvaneUnreadableSettingsAlert(
    const QList<TvUnreadableValue> &unreadable, const QString &settingsPath, const QHash<QString, QString> &listNames)
{
    QStringList paragraphs;
    for (const TvUnreadableValue &value : unreadable) {
        QString paragraph
            = QStringLiteral("%1: %2.").arg(listNames.value(value.key, value.key), findings(value.problems));
        // Without a backup path, the paragraph instead names why copying failed and points at the
        // settings file itself.
        if (!value.backupPath.isEmpty())
            paragraph
                += QStringLiteral(" The stored text was kept in “%1”.").arg(QDir::toNativeSeparators(value.backupPath));
        else
            paragraph += QStringLiteral(" The stored text could not be copied to a backup (%1). It stays in “%2” until "
                                        "the list is next changed: copy that file now to keep it.")
                             .arg(value.backupFailure, QDir::toNativeSeparators(settingsPath));
        paragraphs << paragraph;
    }
    // Always appended after the per-list paragraphs.
    paragraphs << QStringLiteral("What could be read is in use; the entries that could not be read are left out.");
    TvAlert alert;
    alert.style = TvAlert::Style::Warning;
    alert.messageText = QStringLiteral("Some of your settings could not be read.");
    alert.informativeText = paragraphs.join(QStringLiteral("\n\n"));
    alert.buttons = {QStringLiteral("OK")};
    alert.cancelButton = 0;
    return alert;
}
