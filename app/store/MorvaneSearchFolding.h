#pragma once

#include <QString>

// Text as the search compares it where case and diacritics do not count: decomposed (Unicode NFD), every
// combining mark dropped, then case-folded. "Café" and "CAFE" fold to the same text.
QString MorvaneFoldForSearch(const QString &text);

// Whether `text` contains `foldedTerm` (already folded) ignoring case and diacritics.
bool MorvaneFoldedContains(const QString &text, const QString &foldedTerm);
