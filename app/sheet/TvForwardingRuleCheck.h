#pragma once

#include <QString>

#include <optional>

class BraskForwardingModel;

// What keeps a forwarding rule from working: the first of its listening port, target host and target port
// that is missing or out of range, in that order (a dynamic rule has no target). Whether the rule is
// enabled is the caller's question. The messages are those the rule's row and its invalid-field popover show.
namespace TvForwardingRuleCheck {
enum class Field { Port, Host, HostPort };

struct Problem
{
    Field field;
    QString message;
};

std::optional<Problem> firstProblem(const BraskForwardingModel &rule);
// The problem of one field; none when that field is fine or the rule's type does not use it.
std::optional<Problem> problemOf(const BraskForwardingModel &rule, Field field);

// The lowest listening port a rule of `type` accepts: 0 ("the server chooses") for a remote rule, else 1.
qint64 lowestPort(qint64 type);
constexpr qint64 highestPort = 65535;

// How the editor's fields name themselves in messages.
QString portName();
QString hostPortName();
} // namespace TvForwardingRuleCheck
