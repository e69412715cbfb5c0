/*
 * Folds text for a search that ignores case and diacritics. NFD decomposition splits accented
 * letters into a base letter plus combining marks, every mark is dropped, and the rest is
 * case-folded. MorvaneFoldedContains folds the text the same way before testing for the folded
 * term.
 */
#include "app/store/MorvaneSearchFolding.h"

namespace {

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QString MorvaneFoldForSearch(const QString &text)
{
    // Most of what is searched (hosts, addresses, port numbers) is ASCII, which has no marks to drop.
    if (isAscii(text))
        return text.toCaseFolded();
    // Example: "é" decomposes into "e" and a non-spacing acute accent, which the loop below drops.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        stripped.append(c);
    }
    return stripped.toCaseFolded();
}

bool MorvaneFoldedContains(const QString &text, const QString &foldedTerm)
{
    return MorvaneFoldForSearch(text).contains(foldedTerm);
}
