#pragma once

#include <QString>

// A menu text from supplied text (a name): Qt reads a single "&" as a mnemonic marker, so each is doubled.
inline QString TvMenuTextFromPlainText(QString supplied)
{
    return supplied.replace(QLatin1Char('&'), QLatin1String("&&"));
}
