/*
 * Builds the site, feedback mail and store links from the build's settings and opens them on the
 * desktop. Each builder checks its input and returns an invalid QUrl when it is unusable, and open
 * refuses such a link.
 */
#include "app/toolkit/MorvaneSupportLinks.h"

#include <QDesktopServices>

MorvaneSupportLinks MorvaneSupportLinks::fromBuild()
{
    return MorvaneSupportLinks{QStringLiteral(MORVANE_SUPPORT_SITE), QStringLiteral(MORVANE_SUPPORT_MAIL),
        QStringLiteral(MORVANE_SUPPORT_MAIL_GREETING), QStringLiteral(MORVANE_STORE_PAGE)};
}

namespace {
// An absolute http(s) address, or an invalid one.
QUrl webAddress(const QString &text)
{
    // Parsed strictly after trimming; a relative address, another scheme or a missing host gives
    // an invalid address.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty())
        return {};
    return url;
}
} // namespace

QUrl MorvaneSupportLinks::sitePage(const QString &path) const
{
    QUrl url = webAddress(siteAddress);
    if (!url.isValid())
        return {};
    // Trailing slashes are dropped before joining, so a site path "/help/" with "/faq" becomes
    // "/help/faq", not "/help//faq".
    QString base = url.path();
    while (base.endsWith(u'/'))
        base.chop(1);
    url.setPath(base + path);
    return url;
}

QUrl MorvaneSupportLinks::feedbackMail() const
{
    const QString address = mailAddress.trimmed();
    if (address.isEmpty() || !address.contains(u'@'))
        return {};
    // "mailto:%@?%@&%@": the address, the subject and the body, each value percent-escaped as UTF-8 so a
    // greeting holding "&" or "=" stays one value.
    const auto escaped = [](const QString &text, const QByteArray &kept = {}) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text, kept));
    };
    const QUrl url(QStringLiteral("mailto:%1?subject=%2&body=%3")
                       .arg(escaped(address, "@"), escaped(QStringLiteral("Morvane Support")), escaped(mailGreeting)),
        QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QUrl MorvaneSupportLinks::storePage() const
{
    return webAddress(storePageAddress);
}

bool MorvaneSupportLinks::open(const QUrl &url)
{
    if (!url.isValid())
        return false;
    // True means the link was valid and was passed to the desktop.
    QDesktopServices::openUrl(url);
    return true;
}
