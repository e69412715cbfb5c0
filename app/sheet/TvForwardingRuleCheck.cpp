/*
 * Judges a forwarding rule field by field, reading its stored values by key, so an absent key and
 * an out-of-range number give different messages. firstProblem walks the fields in the order the
 * row lays out its markers and stops at the first problem, while problemOf answers for one field.
 * The shared port test borrows the range message from the integer field, so a row's marker and the
 * editor's field use the same words.
 */
#include "app/sheet/TvForwardingRuleCheck.h"

#include "app/sheet/TvOptionalIntegerField.h"
#include "session/BraskForwardingModel.h"

#include <QCoreApplication>

namespace TvForwardingRuleCheck {

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("TvForwardingRuleCheck", text);
}

// An absent key gives `missing`; a present value outside lowest to highestPort gives the range
// message named after the field, so a remote rule's listening port of 70000 reports the range 0 to
// 65535.
std::optional<Problem> portProblem(
    const BraskForwardingModel &rule, Field field, const QString &key, qint64 lowest, const QString &missing)
{
    if (!rule.hasValue(key))
        return Problem{field, missing};
    const qint64 port = rule.integerValue(key);
    if (port < lowest || port > highestPort)
        return Problem{field,
            TvOptionalIntegerField::rangeMessage(
                field == Field::Port ? portName() : hostPortName(), lowest, highestPort)};
    return std::nullopt;
}
} // namespace

QString portName()
{
    return tr("The listening port");
}

QString hostPortName()
{
    return tr("The target port");
}

qint64 lowestPort(qint64 type)
{
    return type == BraskForwardingModel::Remote ? 0 : 1;
}

std::optional<Problem> problemOf(const BraskForwardingModel &rule, Field field)
{
    // A dynamic rule has no target, so its host and target port are never a problem; the listening
    // port is checked for every type.
    const bool hasTarget = rule.type() != BraskForwardingModel::Dynamic;
    switch (field) {
    case Field::Port:
        return portProblem(
            rule, field, QStringLiteral("port"), lowestPort(rule.type()), tr("The listening port is required."));
    case Field::Host:
        if (hasTarget && !rule.hasValue(QStringLiteral("host")))
            return Problem{field, tr("The target host is required.")};
        return std::nullopt;
    case Field::HostPort:
        if (!hasTarget)
            return std::nullopt;
        return portProblem(rule, field, QStringLiteral("hostport"), 1, tr("The target port is required."));
    }
    return std::nullopt;
}

std::optional<Problem> firstProblem(const BraskForwardingModel &rule)
{
    for (Field field : {Field::Port, Field::Host, Field::HostPort})
        if (auto problem = problemOf(rule, field))
            return problem;
    return std::nullopt;
}

} // namespace TvForwardingRuleCheck
