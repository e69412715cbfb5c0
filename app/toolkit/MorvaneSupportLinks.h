#pragma once

#include <QString>
#include <QUrl>

// The support links: the site, the feedback mail and the store page are settings of the build (empty
// ones give an invalid address, and the item that would open it is disabled, never pointing at a made-up
// address). Links open through QDesktopServices.
struct MorvaneSupportLinks
{
    QString siteAddress;
    QString mailAddress;
    QString mailGreeting;
    QString storePageAddress;

    // The links this build was configured with.
    static MorvaneSupportLinks fromBuild();

    // A page of the support site: its address joined with `path` ("/knowledge_base/...").
    QUrl sitePage(const QString &path) const;
    // The preferences help page, which the General and Private Keys panes open.
    QUrl preferencesHelpPage() const { return sitePage(QStringLiteral("/knowledge_base/topics/preferences-1")); }
    // A new mail to the support address with the subject "Morvane Support" and the greeting as its body.
    QUrl feedbackMail() const;
    QUrl storePage() const;

    // Opens a valid link; answers whether it was handed on.
    static bool open(const QUrl &url);
};
