/*
 * Splits ID3v2 frame lists into entries and decides, per library column and tag-choice setting,
 * which of a file's ID3v1 and ID3v2 values the importer stores. ImportedValue builds on
 * ChooseTagValue, FormatTrack and CheckID3v2Genre. ColumnHoldsFileValue replays ImportedValue (or
 * ImportedArtistAndTitle for artist and title) under each setting 1 to 5 and compares with
 * ColumnHolds. ImportedRecordId3v1 and SetRecordId3v1 then fill the record's ID3v1 side.
 */
#include "importcommon/TvlID3Field.h"

#include "importcommon/GlobalIntake.h"
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "platform/vbrt/Conversion.h"

#include <cmath>

namespace tvl {

void ID3Fields::AddID3v2Tags(const QString &group, const QString &list)
{
    if (list.isEmpty())
        return;
    const QString fieldSeparator = QStringLiteral("\u00FF\u00FE");
    qint32 k = 0;
    for (const QString &entry : list.split(QStringLiteral("<NEXTTAG>"))) {
        const QStringList f = entry.split(fieldSeparator);
        TvlID3Field item;
        item.Language = f.value(0);
        // With one field, language and text are the same and there is no description. With two,
        // the second field is both description and text until the check below clears the
        // description.
        item.TagName = f.size() > 1 ? f.value(1) : QString();
        item.TagGroupName = group;
        item.Value = f.last().trimmed();
        item.TagID = k;
        // Dropped entries take no number, so TagIDs run 0, 1, 2 over the kept entries of this one
        // list.
        if (item.Value.isEmpty())
            continue;
        // An entry of language and text has no description.
        if (item.Value == item.TagName)
            item.TagName.clear();
        m_items.append(item);
        ++k;
    }
}

TvlID3Field ID3Fields::FindID3v2TagName(const QString &description, const QString &group) const
{
    const auto matches = [&](const TvlID3Field &item) {
        return item.TagGroupName.compare(group, Qt::CaseInsensitive) == 0 &&
               item.TagName.compare(description, Qt::CaseInsensitive) == 0;
    };
    // In the first pass a description-less comment in "deu" wins over an earlier one in another
    // language. Otherwise the second loop returns the first match in any language.
    if (description.isEmpty() && group.compare(QLatin1String("COMM"), Qt::CaseInsensitive) == 0) {
        for (const TvlID3Field &item : m_items)
            if (matches(item) && item.Language.compare(QLatin1String("deu"), Qt::CaseInsensitive) == 0)
                return item;
    }
    for (const TvlID3Field &item : m_items) {
        if (matches(item))
            return item;
    }
    return TvlID3Field();
}

QString ChooseTagValue(const QString &a, const QString &b, bool numeric, int length, int id3v2Tags)
{
    const QString v1 = a.trimmed();
    const QString v2 = b.trimmed();
    QString choice;
    switch (id3v2Tags) {
    case 1:
        choice = v1.isEmpty() ? v2 : v1;
        break;
    case 2:
        choice = v2.isEmpty() ? v1 : v2;
        break;
    case 3:
        choice = v1;
        break;
    case 4:
        choice = v2;
        break;
    default:
        // Example: a "Song" and b "Song (Remix)" give b, while equal lengths give a.
        choice = v2.size() > v1.size() ? v2 : v1;
        break;
    }
    // Cutting comes before the numeric step, so a year "2004-05" cut to 4 gives "2004" and then
    // 2004. A negative length means no cut.
    if (length >= 0 && choice.size() > length)
        choice.truncate(length);
    if (numeric && !choice.isEmpty())
        choice = QString::number(vbrt::Val(choice), 'g', 15);
    return choice;
}

QString CheckID3v2Genre(const QString &genre, const QStringList &genreNames)
{
    // Text with any cased letter, such as "Rock", is a name and passes unchanged.
    if (genre.toLower() != genre.toUpper())
        return genre;
    const QString digits = ReplaceCharSet(genre, QStringLiteral("()<>[]{}"), QString());
    bool ok = false;
    const double value = digits.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return genre;
    // With the brackets removed, "(17)" reads 17. A fraction rounds half to even, so 16.5 gives
    // 16.
    const double n = vbrt::roundHalfEven(value);
    // Numbers outside the list or above 256, or that name an empty entry, leave the text as it
    // came.
    if (n < 0 || n > 256 || n >= genreNames.size())
        return genre;
    const QString name = genreNames.at(int(n));
    return name.isEmpty() ? genre : name;
}

QString ImportedValue(const QString &column, const QString &id3v1Value, const QString &id3v2Value,
                      int id3v2Tags, const QStringList &genreNames)
{
    const auto is = [&column](const char *name) {
        return column.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("Titel") || is("Interpret") || is("Album") || is("Kommentar"))
        return ChooseTagValue(id3v1Value, id3v2Value, false, 255, id3v2Tags);
    if (is("Jahr"))
        return ChooseTagValue(id3v1Value, id3v2Value, true, 4, id3v2Tags);
    if (is("Track")) {
        // "7/12" cut to the record's two characters, as the importer takes it.
        const QString track = ChooseTagValue(id3v1Value, id3v2Value, false, 2, id3v2Tags).trimmed();
        // The track is cut to two characters before FormatTrack. A value that is not above 0,
        // including an empty one, gives an empty column.
        return vbrt::Val(track) > 0 ? FormatTrack(track) : QString();
    }
    if (is("BPM")) {
        const QString bpm = ChooseTagValue(id3v1Value, id3v2Value, false, 3, id3v2Tags).trimmed();
        return vbrt::Val(bpm) > 0 ? bpm : QString();
    }
    if (is("Genre")) {
        // The ID3v2 genre, else the name of the ID3v1 genre number.
        const QString genre = CheckID3v2Genre(id3v2Value.trimmed(), genreNames);
        // An ID3v2 genre that is still text after CheckID3v2Genre wins. Only when it is empty does
        // a whole-number ID3v1 value index the list, so "17" gives entry 17.
        if (!genre.isEmpty() || id3v1Value.trimmed().isEmpty())
            return genre;
        bool number = false;
        const int n = id3v1Value.trimmed().toInt(&number);
        return number && n >= 0 && n < genreNames.size() ? genreNames.at(n) : QString();
    }
    return id3v2Value.trimmed();
}

bool ColumnHolds(const QString &column, const QString &imported, const QString &value)
{
    const QString a = imported.trimmed();
    const QString b = value.trimmed();
    if (a == b)
        return true;
    if (column.compare(QLatin1String("Track"), Qt::CaseInsensitive) != 0 || a.isEmpty() || b.isEmpty())
        return false;
    bool numberA = false;
    bool numberB = false;
    const int na = a.toInt(&numberA);
    const int nb = b.toInt(&numberB);
    // Track example: "7" and "07" both read 7 and match, while "0" and "00" are not matched
    // because 0 is not above 0.
    return numberA && numberB && na > 0 && na == nb;
}

bool ImportedArtistAndTitle(const QString &v1Artist, const QString &v2Artist, const QString &v1Title,
                            const QString &v2Title, int id3v2Tags, const QString &fileName, QString &artist,
                            QString &title)
{
    // No genre list is needed, since only the title and artist columns are asked for.
    artist = ImportedValue(QStringLiteral("Interpret"), v1Artist, v2Artist, id3v2Tags, {});
    title = ImportedValue(QStringLiteral("Titel"), v1Title, v2Title, id3v2Tags, {});
    if (!artist.trimmed().isEmpty() || !title.trimmed().isEmpty())
        return false;
    // Only when both are empty does the file name supply them, replacing both outputs.
    SplitFileName(fileName, artist, title);
    return true;
}

bool ColumnHoldsFileValue(const QString &column, const FileTagValues &file, const QString &value,
                          const QStringList &genreNames)
{
    const bool title = column.compare(QLatin1String("Titel"), Qt::CaseInsensitive) == 0;
    const bool artist = column.compare(QLatin1String("Interpret"), Qt::CaseInsensitive) == 0;
    const QString v1 = file.v1.value(column);
    const QString v2 = file.v2.value(column);
    // Setting 5 stands for every other setting value, which uses the longer-value rule.
    for (int setting = 1; setting <= 5; ++setting) {
        QString imported;
        // Artist and title go through ImportedArtistAndTitle because the file-name fallback
        // depends on both being empty together.
        if (title || artist) {
            const QString i = QStringLiteral("Interpret");
            const QString t = QStringLiteral("Titel");
            QString a, b;
            ImportedArtistAndTitle(file.v1.value(i), file.v2.value(i), file.v1.value(t), file.v2.value(t),
                                   setting, file.fileName, a, b);
            imported = title ? b : a;
        } else {
            imported = ImportedValue(column, v1, v2, setting, genreNames);
        }
        if (ColumnHolds(column, imported, value))
            return true;
    }
    return false;
}

bool Id3v1Values::any() const
{
    for (const QString *text : {&title, &artist, &album, &year, &comment, &track})
        if (!text->trimmed().isEmpty())
            return true;
    // When every text is blank, only a genre other than 255 counts as a value.
    return genre != 255;
}

Id3v1Values ImportedRecordId3v1(const Id3v1Values &own, const Id3v1Values &row, bool nameGaveArtistAndTitle,
                                int id3v2Tags)
{
    // Under setting 4 with no own values, the row's values are used instead.
    if (id3v2Tags == 4 && own.any())
        return own;
    Id3v1Values values = row;
    // Artist and title made from the name are cleared so they are not written as if the file held
    // them.
    if (nameGaveArtistAndTitle) {
        values.artist.clear();
        values.title.clear();
    }
    return values;
}

void SetRecordId3v1(TagRecord &record, const Id3v1Values &values)
{
    TagRecord::setText(record.Id3Title, values.title);
    TagRecord::setText(record.Id3Artist, values.artist);
    TagRecord::setText(record.Id3Album, values.album);
    TagRecord::setText(record.Id3Year, values.year);
    TagRecord::setText(record.Id3Comment, values.comment);
    TagRecord::setText(record.Track, values.track);
    // Genres outside 0 to 255 are clamped, so -1 gives 0 and 300 gives 255.
    record.Id3Genre = quint8(qBound(0, values.genre, 255));
}

} // namespace tvl
