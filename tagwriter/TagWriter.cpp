#include "tagwriter/TagWriter.h"

#include "library/TVLFunction.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "platform/shell/Shell.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Error.h"
#include "playlistbackup/GlobalAutosave.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace tvl {

namespace {

const QString kNoFile = QStringLiteral("Update ID3 Tags(No.File)");
const QString kUpdateFile = QStringLiteral("Update ID3 Tags (Update.File)");
const QString kWriteRecord = QStringLiteral("Update ID3 Tags(Write.ATag)");
const QString kWriteId3v2 = QStringLiteral("Update ID3 Tags(Write.ID3v2)");
const QString kResume = QStringLiteral("Update ID3 Tags(Resume)");
const QString kPassDone = QStringLiteral("Update ID3 Tags");

// The run time's "Path/File access error", for file steps that fail without
// a number of their own.
constexpr qint32 kFileAccessError = 75;

// Written tracks removed from the queue in one transaction.
constexpr qsizetype kRemoveBatch = 50;

// A numeric column as a 32-bit whole number (halves to even), as the record
// holds it; Null, text and values beyond 32 bits are errors of the step.
qint32 wholeNumber(const QueuedTrack &row, const QString &column)
{
    const QVariant v = row.value(column);
    if (v.isNull())
        throw vbrt::Error::invalidUseOfNull();
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok)
        throw vbrt::Error::typeMismatch();
    return vbrt::CLng(d);
}

// The last bytes of a file and its length, so a failed save can put back
// the end that the tag record write changed.
struct FileEnd {
    qint64 length = -1;
    QByteArray tail;
};

FileEnd readEnd(const QString &path)
{
    FileEnd end;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return end;
    const qint64 length = file.size();
    const qint64 n = qMin<qint64>(length, TagRecord::kSize);
    if (file.seek(length - n)) {
        end.tail = file.read(n);
        if (end.tail.size() == n)
            end.length = length;
    }
    return end;
}

bool restoreEnd(const QString &path, const FileEnd &end)
{
    if (end.length < 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    return file.resize(end.length) && file.seek(end.length - end.tail.size()) &&
           file.write(end.tail) == end.tail.size();
}

} // namespace

const QString &TagWriter::JobName()
{
    static const QString name = QStringLiteral("Labelsmith");
    return name;
}

TagWriter::TagWriter(ProgramContext &context) : m_context(context) {}

void TagWriter::log(const QString &action, const QString &detail, const QString &errorText,
                    qint32 errorNumber)
{
    if (onLog)
        onLog(action, detail, errorNumber, errorText);
    // A log line that cannot be written must not stop the pass.
    try {
        WriteJobLog(m_context.dataPath(), JobName(), action, detail, errorText, errorNumber);
    } catch (const std::exception &) {
    }
}

// One step of a track: a failure is logged as a "Resume" line and the track
// goes on with its next step.
template <class F> bool TagWriter::step(const QString &path, F &&work)
{
    try {
        std::forward<F>(work)();
        return true;
    } catch (const jet::Error &e) {
        log(kResume, path, e.text, e.number);
    } catch (const vbrt::Error &e) {
        log(kResume, path, e.description(), e.number());
    } catch (const std::exception &e) {
        log(kResume, path, QString::fromUtf8(e.what()), vbrt::errInvalidProcedureCall);
    }
    return false;
}

qint16 TagWriter::FindFrameIndex(const audiogenie::AudioGenie &tag, const QString &kind,
                                 const QString &description)
{
    const QString k = kind.toLower();
    int count = 0;
    QString (audiogenie::AudioGenie::*name)(int) const = nullptr;
    if (k == QLatin1String("usertext")) {
        count = tag.UserTextCount();
        name = &audiogenie::AudioGenie::UserTextDescription;
    } else if (k == QLatin1String("popularimeter")) {
        count = tag.PopularimeterCount();
        name = &audiogenie::AudioGenie::PopularimeterOwner;
    } else if (k == QLatin1String("comment")) {
        count = tag.CommentCount();
        name = &audiogenie::AudioGenie::CommentDescription;
    } else {
        return 255;
    }
    const QString wanted = description.toLower();
    for (int i = 1; i <= count; ++i)
        if ((tag.*name)(i).toLower() == wanted)
            return qint16(i);
    return qint16(count + 1);
}

void TagWriter::LoadGenreIds()
{
    QHash<QString, int> genres;
    try {
        jet::Database db(m_context.settings().DbName);
        jet::Recordset rs =
            db.OpenRecordset(QStringLiteral("select * from genre where genre_id <> 255 order by genre_id"));
        while (!rs.Eof()) {
            const qint64 id = rs.Fields(QStringLiteral("Genre_ID")).AsLong();
            // A name met again keeps the highest number.
            if (id >= 0 && id < 256)
                genres.insert(rs.Fields(QStringLiteral("Name")).AsText().toLower(), int(id));
            rs.MoveNext();
        }
        rs.Close();
        db.Close();
    } catch (const std::exception &) {
        genres.clear();
    }
    m_genres = genres;
}

quint8 TagWriter::GenreId(const QString &genre)
{
    if (!m_genres)
        LoadGenreIds();
    return quint8(m_genres->value(genre.toLower(), 255));
}

QString TagWriter::waitingPicture(const QString &fid) const
{
    // Only a plain file name: a FID can never name a file outside the folder.
    const QString name = fid.trimmed();
    if (name.isEmpty() || name.contains(u'/') || name.contains(QChar(0)))
        return QString();
    return m_context.dataPath() + QStringLiteral("/Image/save/") + name + QStringLiteral(".jpg");
}

qint32 TagWriter::WriteQueuedTags()
{
    const QString dbName = m_context.settings().DbName;
    QList<QueuedTrack> tracks;
    try {
        tracks = TagQueue(dbName).Snapshot();
    } catch (const std::exception &) {
        return 0;
    }
    const bool debug = m_context.settings().GetKeyValueLong(QStringLiteral("Debug"), JobName(), 0) == 1;

    qint32 counter = 0;
    TagQueue queue(dbName);
    // Written tracks leave the queue together, a few dozen at a time: one
    // transaction instead of one per track. Should the job end between a
    // write and the removal, the track is only written again.
    QList<QueuedTrack> written;
    QStringList paths;
    auto removeWritten = [&] {
        if (written.isEmpty())
            return;
        try {
            queue.Remove(written);
        } catch (const std::exception &) {
            // Track by track: only a track that cannot be removed stays
            // queued, with a line of its own.
            for (qsizetype i = 0; i < written.size(); ++i)
                step(paths[i], [&] { queue.Remove({written[i]}); });
        }
        written.clear();
        paths.clear();
    };
    std::unique_ptr<TVLFunction> library;
    for (const QueuedTrack &row : std::as_const(tracks)) {
        if (!library) {
            library = std::make_unique<TVLFunction>();
            library->DbName = dbName;
        }
        QString path;
        if (!writeTrack(row, *library, debug, path))
            continue;
        ++counter;
        written.append(row);
        paths.append(path);
        if (written.size() >= kRemoveBatch)
            removeWritten();
    }
    removeWritten();
    if (counter >= 1) {
        log(kPassDone, QString::number(counter));
        if (onReport)
            onReport(counter);
    }
    return counter;
}

bool TagWriter::writeTrack(const QueuedTrack &row, TVLFunction &library, bool debug, QString &path)
{
    QString folder = row.text(QStringLiteral("Path"));
    if (!step(path, [&] { path = library.ExistFile(folder, row.text(QStringLiteral("DName"))); }))
        return false;
    if (!QFileInfo(path).isFile()) {
        log(kNoFile, path);
        return false;
    }
    if (debug)
        log(kUpdateFile, path);

    TagRecord record;
    fillRecord(record, row, path);

    audiogenie::AudioGenie tag;
    if (!tag.OpenFile(path)) {
        // No MPEG audio: nothing is written into the file, not even the record.
        log(kWriteId3v2, path, tag.LastErrorText(), tag.LastErrorNumber());
        return false;
    }
    record.Id3Genre = row.isNull(QStringLiteral("Genre")) ? 255 : GenreId(row.text(QStringLiteral("Genre")));

    if (row.isNull(QStringLiteral("Note"))) {
        TagRecord::setText(record.Note, QString());
    } else {
        TagRecord::setText(record.Note, row.text(QStringLiteral("Note")));
        const int rating = int(vbrt::Val(TagRecord::text(record.Note)));
        step(path, [&] { tag.SetPopularimeter(1, QStringLiteral("Tavolier"), rating, 1); });
    }
    if (row.isNull(QStringLiteral("Track"))) {
        TagRecord::setText(record.Track, QString());
    } else {
        TagRecord::setText(record.Track, row.text(QStringLiteral("Track")));
        tag.setTrack(vbrt::fromWindows1252(QByteArray(record.Track, sizeof record.Track)));
    }
    if (row.isNull(QStringLiteral("BPM"))) {
        TagRecord::setText(record.BPM, QString());
    } else {
        TagRecord::setText(record.BPM, row.text(QStringLiteral("BPM")));
        tag.setBpm(vbrt::Val(row.text(QStringLiteral("BPM"))));
    }

    // The time and the end of the file as they were, so a failed save can
    // give the file back unchanged.
    const auto modified = shell::modificationTime(path);
    const FileEnd end = readEnd(path);
    QString why;
    if (!WriteTagRecord(path, record, &why)) {
        log(kWriteRecord, path, why, kFileAccessError);
        return false;
    }

    setValues(tag, row, record);

    const QString picture = waitingPicture(row.text(QStringLiteral("FID")));
    bool embedded = false;
    if (!picture.isEmpty() && QFileInfo(picture).isFile()) {
        embedded = tag.AddPicture(picture, QString(), 1, 0, 0);
        if (!embedded)
            log(kResume, path, tag.LastErrorText(), tag.LastErrorNumber());
    }

    if (!tag.SaveTags(path)) {
        const qint32 number = tag.LastErrorNumber();
        const QString text = tag.LastErrorText();
        const bool restored = restoreEnd(path, end);
        if (modified)
            shell::setModificationTime(path, *modified);
        log(kWriteId3v2, path, text, number);
        if (!restored)
            log(kResume, path, QStringLiteral("The end of the file could not be restored: ") + path,
                kFileAccessError);
        return false;
    }

    // A picture that was not embedded stays for the next pass.
    if (embedded) {
        const bool locked = !(QFileInfo(picture).permissions() & QFile::WriteOwner);
        if (locked || !QFile::remove(picture))
            log(kResume, path, QStringLiteral("The picture could not be deleted: ") + picture,
                kFileAccessError);
    }
    if (!modified || !shell::setModificationTime(path, *modified))
        log(kResume, path, QStringLiteral("The modification time could not be restored: ") + path,
            kFileAccessError);
    return true;
}

void TagWriter::fillRecord(TagRecord &record, const QueuedTrack &row, const QString &path)
{
    TagRecord::setText(record.Id3Album, row.text(QStringLiteral("Album")));
    TagRecord::setText(record.FID, row.text(QStringLiteral("FID")));
    TagRecord::setText(record.Id3Title, row.text(QStringLiteral("Titel")));
    TagRecord::setText(record.Id3Artist, row.text(QStringLiteral("Interpret")));
    TagRecord::setText(record.Id3Year, row.text(QStringLiteral("Jahr")));
    TagRecord::setText(record.Id3Comment, row.text(QStringLiteral("Kommentar")));
    // A number that cannot be read is logged and written as 0.
    step(path, [&] { record.FrameStart = wholeNumber(row, QStringLiteral("FrameStart")); });
    step(path, [&] { record.FrameStop = wholeNumber(row, QStringLiteral("FrameStop")); });
    if (!row.isNull(QStringLiteral("Normalize")))
        step(path, [&] {
            const qint32 n = wholeNumber(row, QStringLiteral("Normalize"));
            if (n < -32768 || n > 32767)
                throw vbrt::Error::overflow();
            record.Normalize = qint16(n);
        });
    step(path, [&] { record.DBit = wholeNumber(row, QStringLiteral("DBit")); });
    step(path, [&] { record.DTimeMsec = wholeNumber(row, QStringLiteral("DTimeMsec")); });
    step(path, [&] { record.DKhz = wholeNumber(row, QStringLiteral("DKhz")); });
}

void TagWriter::setValues(audiogenie::AudioGenie &tag, const QueuedTrack &row, const TagRecord &record)
{
    tag.setArtist(row.text(QStringLiteral("Interpret")));
    tag.setAlbum(row.text(QStringLiteral("Album")));
    tag.setTitle(row.text(QStringLiteral("Titel")));
    tag.setYear(row.text(QStringLiteral("Jahr")));
    tag.setCategory(row.text(QStringLiteral("Kategorie")));
    tag.setGenre(row.text(QStringLiteral("Genre")));
    tag.setLengthMs(record.DTimeMsec);

    // A described first comment moves to the end; the plain comment takes
    // the first place.
    if (!tag.CommentDescription(1).isEmpty())
        tag.SetComment(tag.CommentCount() + 1, tag.CommentLanguage(1), tag.CommentDescription(1),
                       tag.CommentText(1));
    tag.SetComment(1, QStringLiteral("deu"), QString(), row.text(QStringLiteral("Kommentar")));

    const std::pair<const char *, const char *> comments[] = {{"DedizIdazo_Situation", "Situation"},
                                                              {"DedizIdazo_Tempo", "Tempo"},
                                                              {"DedizIdazo_Mood", "Stimmung"}};
    for (const auto &[description, column] : comments) {
        const QString d = QString::fromLatin1(description);
        tag.SetComment(FindFrameIndex(tag, QStringLiteral("comment"), d), QStringLiteral("eng"), d,
                       row.text(QString::fromLatin1(column)));
    }

    const std::pair<const char *, const char *> userTexts[] = {
        {"Tavolier_User1", "User1"}, {"Tavolier_User2", "User2"}, {"Tavolier_User3", "User3"},
        {"Tavolier_User4", "User4"}, {"Tavolier_User5", "User5"}, {"Tavolier_FID", "FID"},
        {"Tavolier_Image", "Image"}};
    for (const auto &[description, column] : userTexts) {
        const QString d = QString::fromLatin1(description);
        tag.SetUserText(FindFrameIndex(tag, QStringLiteral("usertext"), d), d,
                        row.text(QString::fromLatin1(column)));
    }
}

} // namespace tvl
