#pragma once
// ID3v2 comment and user-text frames of one file, and the choice between a
// field's ID3v1 and ID3v2 values.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tvl {

struct TagRecord;

// One ID3v2 frame entry.
struct TvlID3Field {
    QString Value;        // the frame's text, trimmed
    QString TagName;      // the frame's description, "" when it has none
    QString TagGroupName; // "COMM" or "USER"
    QString Language;     // the entry's first field
    qint32 TagID = 0;     // running number among the entries of one list
};

// The frames of the current file, in the order of adding.
class ID3Fields {
public:
    // Adds the entries of a frame list: entries joined by "<NEXTTAG>", fields
    // by U+00FF U+00FE, the last field the text. Empty texts are dropped.
    void AddID3v2Tags(const QString &group, const QString &list);
    // The first entry of that group and description (case ignored), or an
    // empty entry. The comment without description is the station's own in
    // "deu" where the file has one, so a comment in another language never
    // takes its place.
    TvlID3Field FindID3v2TagName(const QString &description, const QString &group) const;

    const QList<TvlID3Field> &items() const { return m_items; }
    void clear() { m_items.clear(); }

private:
    QList<TvlID3Field> m_items;
};

// One value of a field from its ID3v1 value a and ID3v2 value b, by the
// setting id3v2Tags (1 ID3v1 first, 2 ID3v2 first, 3 ID3v1 only, 4 ID3v2
// only, other: the longer, ID3v1 on a tie); cut to length characters; with
// numeric the decimal text of the number at its start.
QString ChooseTagValue(const QString &a, const QString &b, bool numeric, int length, int id3v2Tags);

// A numeric ID3v2 genre such as "(17)" as the name genreNames gives number
// 17 (entries 0 to 256); any other text unchanged.
QString CheckID3v2Genre(const QString &genre, const QStringList &genreNames);

// What the library column (Titel, Interpret, Album, Kommentar, Jahr, Track,
// BPM, Genre; any other column takes the ID3v2 value trimmed) holds of a
// file once the importer has read it in under the setting id3v2Tags: the
// file's ID3v1 value (the record's, for Track and BPM) and its ID3v2 value
// chosen as ChooseTagValue chooses, cut to the column's width, the year's
// number, the track number of "7/12" as "07", a genre number's name. A
// value the column cannot hold whole reads in as less than it is. The one
// rule of what a column's value of a file is under one setting.
QString ImportedValue(const QString &column, const QString &id3v1Value, const QString &id3v2Value,
                      int id3v2Tags, const QStringList &genreNames);
// Whether a column holding value holds what the file reads in as (imported,
// from ImportedValue): the same text, trimmed; for a track number, the same
// number ("7" and "07").
bool ColumnHolds(const QString &column, const QString &imported, const QString &value);

// The artist and title the importer reads (each as ImportedValue gives it);
// where both are empty, taken from the file's name (SplitFileName). True
// when the name gave them.
bool ImportedArtistAndTitle(const QString &v1Artist, const QString &v2Artist, const QString &v1Title,
                            const QString &v2Title, int id3v2Tags, const QString &fileName, QString &artist,
                            QString &title);

// A file's tag values by the library column they are read into (Titel,
// Interpret, Album, Jahr, Kommentar, Track, BPM, Genre, Kategorie): its
// ID3v1 side (the station's record or a plain ID3v1 tag; Genre the ID3v1
// genre number, BPM the record's tempo) and its ID3v2 values; and the
// file's name, which gives artist and title where the tags give neither.
struct FileTagValues {
    QHash<QString, QString> v1, v2;
    QString fileName;
};

// Whether a column holding value holds what Intake could have stored of
// the file under any of its tag choice settings (ImportedValue; the file's
// name for artist and title where both are empty): such a column is no
// edit, whichever setting the track was imported under and whatever the
// setting is now. The decision never rests on one setting's reading of the
// record: a value the record holds cut to its field cannot make a column
// that holds the whole value look edited.
bool ColumnHoldsFileValue(const QString &column, const FileTagValues &file, const QString &value,
                          const QStringList &genreNames);

// The ID3v1 values of a tag record: its texts and the genre number (255: none).
struct Id3v1Values {
    QString title, artist, album, year, comment, track;
    int genre = 255;
    // Whether any of them says something: a file whose ID3v1 side holds
    // nothing has no ID3v1 values of its own.
    bool any() const;
};

// The ID3v1 part of the record an import writes into a file. The values the
// row took (the record cuts them to its fields), but never an artist and
// title made from the file's name (made is no value of the file's; they
// stay empty); under "ID3v2 only" (setting 4), where the row takes nothing
// from the file's ID3v1 values, the file's own ones as they are, so no
// reader loses them.
Id3v1Values ImportedRecordId3v1(const Id3v1Values &own, const Id3v1Values &row, bool nameGaveArtistAndTitle,
                                int id3v2Tags);
// The record's ID3v1 fields (and its track, which the ID3v1 side reads)
// set to the values, each cut to its field.
void SetRecordId3v1(TagRecord &record, const Id3v1Values &values);

} // namespace tvl
