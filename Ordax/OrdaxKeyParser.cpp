/*
 * Holds the parsers' out-of-line destructor and turns the memory writer from getBio into its PEM
 * text, read as Latin-1; a parser whose getBio gives none yields nothing.
 */
#include "Ordax/OrdaxKeyParser.h"

OrdaxKeyParser::~OrdaxKeyParser() = default;

std::optional<QString> OrdaxKeyParser::getPEMBase64() const
{
    OrdaxBioPtr bio = getBio();
    if (!bio)
        return std::nullopt;
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // An empty writer gives empty text rather than nothing.
    if (length < 0 || (length > 0 && !data))
        return std::nullopt;
    return QString::fromLatin1(data, qsizetype(length));
}
