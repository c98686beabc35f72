#pragma once
// The texts of ID3v2 frames, read one way by every part of the suite: the
// tag control compares what a file holds with what it would write by the
// same reading the player control gives the importer, so a value read is
// the value written back, and an unchanged value leaves its frame alone.
//
// The content of a frame is its data after the frame header, with its flag
// data, compression and unsynchronisation already undone.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tvl::audiogenie::id3v2 {

// A frame name: capital letters and digits.
bool isFrameName(const char *id, int length);
// The numbers of tag and frame headers: synchsafe (7 bits a byte) and plain.
quint32 syncSafe(const unsigned char *p);
quint32 bigEndian(const unsigned char *p, int bytes);

// 2 for the UTF-16 encodings, else 1.
int alignmentOf(char encoding);

// Splits at the encoding's terminator: at most max parts (0: no limit), and
// a terminator at the very end gives no empty last part.
QList<QByteArray> splitStrings(const QByteArray &v, int align, int max);

// One string of a frame, up to its first NUL. UTF-16 goes by its byte order
// mark; lacking one, by the order an earlier string of the frame set in
// order, else by the order the text reads cleanly in (several taggers leave
// the mark out). A last byte of its own, from a writer that dropped the
// final 0 of a UTF-16 text, is the character it stands for. cut: the bytes
// were cut short and may end inside a character, which is dropped.
QString decodeString(QByteArray bytes, char encoding, bool cut, char &order);

// The strings of a text frame (of a TXXX frame its description first).
// Empty strings are dropped, an empty TXXX description included: its first
// value is then taken for the description.
QStringList textStrings(const QByteArray &content, bool cut = false);

// The strings of a TCON frame as genres: "(17)Rock" is Rock (a reference
// that only repeats the name after it goes), "(17)" alone is 17, RX and CR
// stay as words, a number above 255 goes, and a number no genre list names
// ("(255)") stays as it is written, so a round trip keeps it.
QStringList genreStrings(const QStringList &strings);

// A comment frame's language, description and text. A frame that ends
// after its description has neither, as the tag library reads it; with
// descriptionAlone it has that description (and no text), so a writer can
// tell whose frame it is.
struct CommentText {
    QByteArray language;
    QString description, text;
};
CommentText commentText(const QByteArray &content, bool cut = false, bool descriptionAlone = false);

// A TXXX frame's description and its values joined by a blank.
struct UserTextValue {
    QString description, text;
};
UserTextValue userTextValue(const QByteArray &content, bool cut = false);

// The name of ID3v1 genre number n in the standard list (the one list of
// genre names by number for the suite: the genres a new station database
// starts with, and those a "(17)" in an ID3v2 genre stands for); empty for a
// number the list does not name.
QString genreName(int n);

// An APIC frame (ID3v2.2: PIC, with a three-letter image format in place
// of the mime type): the one reading of a picture frame for the suite.
struct PictureValue {
    QString mime, description;
    int type = 3;
    QByteArray data; // the picture, after the description's terminator; empty when there is none
};
PictureValue pictureValue(const QByteArray &content, bool v22);

// The value of a text frame as the station reads it: its strings joined by
// a blank (a genre frame's taken apart first).
QString textValue(const QByteArray &id, const QByteArray &content, bool cut = false);

// The encoding a new frame's text is written in: Latin-1 where it holds the
// text, else UTF-16 with its byte order mark (valid in every version).
char encodingFor(const QString &text);
// A text in the encoding, without terminator.
QByteArray encode(const QString &text, char encoding);
// The encoding's terminator.
QByteArray terminator(char encoding);

// Unsynchronisation: undone (each 0 that follows 0xFF dropped) and applied
// (a 0 put in after each 0xFF that a 0 or a byte from 0xE0 on follows, and
// after a last 0xFF).
QByteArray undoUnsynchronisation(const QByteArray &data);
QByteArray unsynchronise(const QByteArray &data);

// Inflates up to limit bytes; cut: the frame held more. Empty on damage.
QByteArray inflated(const QByteArray &packed, qint64 limit, bool &cut);

} // namespace tvl::audiogenie::id3v2
