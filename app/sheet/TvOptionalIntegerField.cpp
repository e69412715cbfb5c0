/*
 * Keeps a digits-only line edit's text apart from its numeric range. value() parses the text on
 * each call, and isAcceptable() and invalidMessage() are derived from that value. showAcceptance()
 * repaints the text and resets the tool tip whenever the text, through setValue or a user edit, or
 * the lower bound changes. Only user edits emit valueEdited, and only while the text is
 * acceptable.
 */
#include "app/sheet/TvOptionalIntegerField.h"

#include <QPalette>
#include <QRegularExpressionValidator>

TvOptionalIntegerField::TvOptionalIntegerField(qint64 lowest, qint64 highest, const QString &what, QWidget *parent)
    : QLineEdit(parent), m_lowest(lowest), m_highest(highest), m_what(what)
{
    // Digits only, one more than the highest value has, so that a number just past the range is seen (and
    // refused with its message) rather than silently not typed.
    const int digits = int(QString::number(highest).size()) + 1;
    // With highest 65535 the pattern is [0-9]{0,6}, so 655350 can be typed and is marked rather
    // than blocked.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(digits)), this));
    setPlaceholderText(tr("None"));
    connect(this, &QLineEdit::textEdited, this, [this] {
        showAcceptance();
        if (isAcceptable())
            Q_EMIT valueEdited(value());
    });
}

std::optional<qint64> TvOptionalIntegerField::value() const
{
    bool ok = false;
    const qint64 number = text().toLongLong(&ok);
    // toLongLong fails on empty text, so an empty field and an out-of-range number both give no
    // value; isAcceptable tells the two apart.
    if (!ok || number < m_lowest || number > m_highest)
        return std::nullopt;
    return number;
}

void TvOptionalIntegerField::setValue(std::optional<qint64> value)
{
    const QString shown = value ? QString::number(*value) : QString();
    if (shown != text())
        setText(shown);
    showAcceptance();
}

bool TvOptionalIntegerField::isAcceptable() const
{
    return isEmpty() || value().has_value();
}

QString TvOptionalIntegerField::invalidMessage() const
{
    if (isAcceptable())
        return {};
    return rangeMessage(m_what, m_lowest, m_highest);
}

QString TvOptionalIntegerField::rangeMessage(const QString &what, qint64 lowest, qint64 highest)
{
    return tr("%1 must be a number from %2 to %3.").arg(what, QString::number(lowest), QString::number(highest));
}

void TvOptionalIntegerField::setLowest(qint64 lowest)
{
    // An unchanged bound needs no repaint.
    if (lowest == m_lowest)
        return;
    m_lowest = lowest;
    showAcceptance();
}

void TvOptionalIntegerField::showAcceptance()
{
    QPalette shown = palette();
    // Unacceptable text is drawn red; acceptable text takes the default palette's text colour.
    shown.setColor(QPalette::Text, isAcceptable() ? QPalette().color(QPalette::Text) : QColor(Qt::red));
    setPalette(shown);
    setToolTip(invalidMessage());
}
