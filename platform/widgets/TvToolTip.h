#pragma once

#include <QString>

// The one way a tool tip is made from supplied text (names, server prompts, commands). Qt shows a tool tip
// that merely looks like markup as rich text, so a server's "<img src=...>" prompt would be drawn; the text
// is escaped and wrapped so that Qt always takes it as rich text and shows the characters as they are.
// Empty text stays empty: no tool tip.
QString TvToolTipFromPlainText(const QString &text);
