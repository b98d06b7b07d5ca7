#pragma once

#include <QString>

// What a name that a connection gives itself may be: a person's name in any
// script (letters, marks and digits as Unicode recommends them for
// identifiers, a space and a little punctuation), and nothing that could
// pass for a connection number, a notice of the server's (in any case or
// script), the log's "N (Name)" or a line break.
namespace ChatName {

inline constexpr int MaxLength = 32;
// Combining marks on one character: enough for any script's accents, too
// few to pile marks over the lines around it.
inline constexpr int MaxMarks = 2;

// Trims the name; gives what is wrong with it, or an empty text.
QString Check(QString &name);

// Two names are one if either key of the one equals the same key of the
// other: the name folded (NFKC, case), in Latin letters (Serbian Cyrillic
// transliterated), without its marks and diacritics, as its confusable
// skeleton (Unicode TR 39), so that "Ana", "ana", "Аna" (Cyrillic А),
// "Ана" and "Ána" are one name, and "Marкo" (Cyrillic к) is "Marko"; and
// its skeleton as written, without marks (capital I looks like l).
QString FoldedKey(const QString &name);
QString SkeletonKey(const QString &name);
// What a connection is told when the name it asks for is taken.
QString Taken(const QString &name);

}
