#pragma once
// Phonetic search key of a text (an artist, a title, an album): one code of at
// most four characters per word, the codes separated by single blanks.
//
// The library class, the importer and the index job store these keys per word,
// and the station's library program searches them, so every program must build
// exactly the same keys: the rule table, its order and the matching procedure
// are part of the key format, including results that look surprising.
#include <QString>
#include <QStringView>

namespace tvl {

// The key of a text: upper-cased, everything but letters, umlauts, "ß" and the
// blank turned into blanks, one-character words glued to their neighbours, each
// word encoded; no leading or trailing blank. A word whose code is empty leaves
// two blanks in a row.
QString PhoneticKey(const QString &text);

namespace phonetic {

// The characters a key is built from, before upper-casing.
inline constexpr char16_t kAllowedChars[] = u"abcdefghijklmnopqrstuvwxyzäöüß ";

// Upper-cases text and allowed characters (ß stays ß) and replaces every
// character of the text that is not allowed by the replacement; the result is
// trimmed of blanks.
QString FilterChars(const QString &text, const QString &allowed, const QString &replacement);

// Appends each one-character word to the text before it without a blank; as no
// blank follows it either, the next word is glued to it as well ("HARD A DAY"
// becomes "HARDADAY"). Empty words are dropped; the result may end with a blank.
QString JoinShortWords(const QString &text);

// The code of one word, at most four characters.
QString EncodeWord(QStringView word);

// Tries the rule table in order on one letter group; previous is the letter
// before the group ('-' at the start of a word), next the letter after it
// (empty beyond the end). Returns the code of the first matching row (possibly
// empty, and empty when no row matches) and sets advance to the number of
// extra letters the match consumed.
QString MatchRule(QStringView group, QChar previous, QStringView next, int &advance);

} // namespace phonetic
} // namespace tvl
