#include "platform/widgets/TvToolTip.h"

QString TvToolTipFromPlainText(const QString &text)
{
    if (text.isEmpty())
        return {};
    // pre-wrap keeps the supplied line breaks and runs of spaces while still wrapping long lines.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
