#include "tagwriter/TagWriter.h"

#include "importcommon/GenreList.h"
#include "importcommon/TvlID3Field.h"
#include "jobcommon/GlobalAutosave.h"
#include "library/TVLFunction.h"
#include "platform/gxmplay/FileTags.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Error.h"
#include "tagwriter/OrderedLanes.h"

#include "platform/fileid/FileId.h"
#include "platform/safewrite/SyncBatch.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/OutsideFile.h"
#include "platform/shell/Shell.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include <memory>
#include <sys/stat.h>
#include <tuple>

namespace tvl {

namespace {

const QString kNoFile = QStringLiteral("Update ID3 Tags(No.File)");
const QString kUpdateFile = QStringLiteral("Update ID3 Tags (Update.File)");
const QString kWriteRecord = QStringLiteral("Update ID3 Tags(Write.ATag)");
const QString kWriteId3v2 = QStringLiteral("Update ID3 Tags(Write.ID3v2)");
const QString kResume = QStringLiteral("Update ID3 Tags(Resume)");
const QString kPassDone = QStringLiteral("Update ID3 Tags");

// The owner of the station's popularity meter.
const QString kRatingOwner = QStringLiteral("Tavolier");

// The run time's "Path/File access error", for file steps that fail without
// a number of their own.
constexpr qint32 kFileAccessError = 75;

// Written tracks removed from the queue in one transaction.
constexpr qsizetype kRemoveBatch = 50;

// Tracks whose file work runs at once: while one waits for the disk to take
// its copy (each new file is synced before it replaces the old one), the
// others read, copy and rename, and the disk takes several syncs together.
constexpr int kLanes = 8;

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

// What the file work of a track touches, as keys no two tracks may hold at
// once: its file by name (links resolved) and by inode (another name of the
// same file), and its waiting picture.
QStringList touchedBy(const QString &path, const QString &picture)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QStringList keys{QStringLiteral("file ") + (canonical.isEmpty() ? path : canonical)};
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        keys << QStringLiteral("inode ") + QString::fromLatin1(fileid::seenNow(st).text());
    if (!picture.isEmpty())
        keys << QStringLiteral("picture ") + picture;
    return keys;
}

// The receipt of the picture the station embedded for a track: its file
// beside the waiting picture, naming the frame the station wrote by a hash
// of its kind, description and picture. It proves which of a file's
// pictures is the station's own: another program's frame of the same
// picture (with a description of its own) is not.
const QByteArray kReceiptHead = "Tavolier embedded picture\n";

QByteArray pictureHashOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray frameHashOf(const audiogenie::AudioGenie &tag, int index)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(tag.PictureType(index)) + '\0');
    hash.addData(tag.PictureDescription(index).toUtf8() + '\0');
    hash.addData(tag.PictureData(index));
    return hash.result().toHex();
}

// Whether the receipt's hashes own names picture index of the tag. A
// receipt of an earlier writer names the picture's bytes only; it proves a
// frame as the station wrote it (no description, the front cover).
bool ownPicture(const audiogenie::AudioGenie &tag, int index, const QList<QByteArray> &own)
{
    if (own.contains(frameHashOf(tag, index)))
        return true;
    return tag.PictureDescription(index).isEmpty() && tag.PictureType(index) == 3 &&
           own.contains(pictureHashOf(tag.PictureData(index)));
}

QString receiptOf(const QString &waitingPicture)
{
    QString receipt = waitingPicture;
    receipt.chop(4); // ".jpg"
    return receipt + QStringLiteral(".embedded");
}

QByteArray receiptText(const QList<QByteArray> &hashes)
{
    QByteArray text = kReceiptHead;
    for (const QByteArray &hash : hashes)
        text += hash + '\n';
    return text;
}

// The hashes a receipt names (the newest first, at most two); none where
// there is no receipt or it is not one.
QList<QByteArray> receiptHashes(const QString &receipt)
{
    // The station's own file, never more than two hashes long: anything
    // else standing at its name (a pipe, a device, a larger file) is none.
    shell::OutsideRules rules;
    rules.followLinks = false;
    rules.maxBytes = kReceiptHead.size() + 2 * 65;
    const shell::OutsideContent content = shell::readOutsideFile(receipt, rules);
    if (!content.ok())
        return {};
    const QByteArray &text = content.bytes;
    if (!text.startsWith(kReceiptHead) || !text.endsWith('\n'))
        return {};
    const QList<QByteArray> hashes = text.mid(kReceiptHead.size()).chopped(1).split('\n');
    const auto isHash = [](const QByteArray &hash) {
        return hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    };
    return hashes.size() <= 2 && std::all_of(hashes.begin(), hashes.end(), isHash) ? hashes
                                                                                   : QList<QByteArray>();
}

// Why a track's file cannot be used, as a person reads it; empty when it
// can. noFile: there is no file at the name (nothing, or something else
// than a file); a name that leads to nothing at all needs no reason.
QString trackFileProblem(const QString &path, bool &noFile)
{
    noFile = false;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        noFile = errno == ENOENT || errno == ENOTDIR;
        return noFile ? QString()
                      : QStringLiteral("Datei nicht erreichbar: %1").arg(shell::systemText(errno));
    }
    noFile = !S_ISREG(st.st_mode);
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("Keine Datei, sondern ein Ordner");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("Keine Datei, sondern eine Pipe");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("Keine Datei, sondern ein Socket");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("Keine Datei, sondern ein Gerät");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("Keine gewöhnliche Datei");
    if (::access(name.constData(), R_OK) != 0 && errno == EACCES)
        return QStringLiteral("Datei nicht lesbar (keine Leserechte)");
    return {};
}

} // namespace

const QString &TagWriter::JobName()
{
    static const QString name = QStringLiteral("Labelsmith");
    return name;
}

TagWriter::TagWriter(ProgramContext &context) : m_context(context) {}

void TagWriter::note(LogLines &lines, const QString &action, const QString &detail, const QString &errorText,
                     qint32 errorNumber)
{
    lines.append({action, detail, errorText, errorNumber});
}

void TagWriter::log(const LogLines &lines)
{
    for (const LogLine &line : lines) {
        if (onLog)
            onLog(line.action, line.detail, line.errorNumber, line.errorText);
        // A log line that cannot be written must not stop the pass.
        try {
            WriteJobLog(m_context.dataPath(), JobName(), line.action, line.detail, line.errorText,
                        line.errorNumber);
        } catch (const std::exception &) {
        }
    }
}

// One step of a track: a failure is noted as a "Resume" line and the track
// goes on with its next step.
template <class F> bool TagWriter::step(LogLines &lines, const QString &path, F &&work)
{
    try {
        std::forward<F>(work)();
        return true;
    } catch (const jet::Error &e) {
        note(lines, kResume, path, e.text, e.number);
    } catch (const vbrt::Error &e) {
        note(lines, kResume, path, e.description(), e.number());
    } catch (const std::exception &e) {
        note(lines, kResume, path, QString::fromUtf8(e.what()), vbrt::errInvalidProcedureCall);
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
    GenreList list;
    try {
        jet::Database db(m_context.settings().DbName);
        list = LoadGenreList(db);
        db.Close();
    } catch (const std::exception &) {
        list = GenreList();
    }
    m_genres = std::move(list.ids);
    m_genreNames = std::move(list.names);
}

quint8 TagWriter::GenreId(const QString &genre)
{
    if (!m_genres)
        LoadGenreIds();
    return loadedGenreId(genre);
}

quint8 TagWriter::loadedGenreId(const QString &genre) const
{
    return m_genres ? quint8(m_genres->value(genre.toLower(), 255)) : quint8(255);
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
    QList<QueuedTrack> snapshot;
    {
        // A queue that cannot be read (the database held by a compaction,
        // say) ends the pass with a line that says why; its rows stay for
        // the next pass.
        LogLines lines;
        if (!step(lines, QString(), [&] { snapshot = TagQueue(dbName).Snapshot(); })) {
            log(lines);
            return 0;
        }
    }
    // Read by the worker threads: never changed during the pass.
    const QList<QueuedTrack> tracks = std::move(snapshot);
    const bool debug = m_context.settings().GetKeyValueLong(QStringLiteral("Debug"), JobName(), 0) == 1;
    // The genre list before the workers start, which only read it.
    if (!tracks.isEmpty() && !m_genres)
        LoadGenreIds();

    qint32 counter = 0;
    TagQueue queue(dbName);
    // The files of the tracks are synced together, a few dozen at a time;
    // only then are the tracks logged, their pictures deleted and their
    // queue rows removed (in one transaction). Should the job end before,
    // the track is only written again. One journal serves the whole pass.
    safewrite::SyncBatch batch(safewrite::SyncBatch::Journals::Kept);
    struct Outcome {
        qsizetype track = 0;
        QString path;
        LogLines lines;
        bool written = false;
        QString picture;       // embedded: deleted once the file is on the disk
        QString receiptFailed; // why its picture's receipt was not written: told once the file is on the disk
    };
    QList<Outcome> waiting; // handed back in queue order, not yet on the disk
    auto settle = [&] {
        if (waiting.isEmpty())
            return;
        QHash<quint64, safewrite::SyncBatch::Outcome> onDisk;
        for (const safewrite::SyncBatch::Outcome &o : batch.sync())
            onDisk.insert(o.key, o);
        QList<QueuedTrack> written;
        QStringList paths;
        for (Outcome &outcome : waiting) {
            if (outcome.written) {
                const safewrite::SyncBatch::Outcome synced = onDisk.value(quint64(outcome.track));
                if (!synced.ok()) {
                    noteFailedSave(outcome.lines, outcome.path, synced.error, synced.errorText);
                    outcome.written = false;
                }
            }
            if (outcome.written && !outcome.receiptFailed.isEmpty())
                note(outcome.lines, kResume, outcome.path, outcome.receiptFailed, kFileAccessError);
            if (outcome.written && !outcome.picture.isEmpty()) {
                if (shell::isReadOnlyFile(outcome.picture) || !QFile::remove(outcome.picture))
                    note(outcome.lines, kResume, outcome.path,
                         QStringLiteral("The picture could not be deleted: ") + outcome.picture,
                         kFileAccessError);
            }
            log(outcome.lines);
            if (!outcome.written)
                continue;
            ++counter;
            written.append(tracks.at(outcome.track));
            paths.append(outcome.path);
        }
        waiting.clear();
        if (written.isEmpty())
            return;
        try {
            queue.Remove(written);
        } catch (const std::exception &) {
            // Track by track: only a track that cannot be removed stays
            // queued, with a line of its own.
            for (qsizetype i = 0; i < written.size(); ++i) {
                LogLines lines;
                step(lines, paths[i], [&] { queue.Remove({written[i]}); });
                log(lines);
            }
        }
    };

    // The file work of a few tracks runs at once, each on its own values;
    // the database, the log and the count see the tracks one by one, in the
    // queue's order, each only after its own file is on the disk.
    OrderedLanes<Outcome> lanes(kLanes, [&](Outcome &outcome) {
        waiting.append(std::move(outcome));
        if (waiting.size() >= kRemoveBatch)
            settle();
    });
    std::unique_ptr<TVLFunction> library;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const QueuedTrack &row = tracks.at(i);
        if (!library) {
            library = std::make_unique<TVLFunction>();
            library->DbName = dbName;
        }
        Outcome outcome;
        outcome.track = i;
        // The file's name here: the library's folder mappings are not shared.
        QString folder = row.text(QStringLiteral("Path"));
        QString &path = outcome.path;
        if (!step(outcome.lines, path,
                  [&] { path = library->ExistFile(folder, row.text(QStringLiteral("DName"))); })) {
            lanes.addReady(std::move(outcome));
            continue;
        }
        // One line per track, with the real cause where there is a name
        // but no file that can be read behind it.
        // A file that cannot be read fails the record's step, the first
        // that needs it.
        bool noFile = false;
        if (const QString problem = trackFileProblem(path, noFile); noFile || !problem.isEmpty()) {
            note(outcome.lines, noFile ? kNoFile : kWriteRecord, path, problem,
                 problem.isEmpty() ? 0 : kFileAccessError);
            lanes.addReady(std::move(outcome));
            continue;
        }
        auto work = [this, &row, &batch](Outcome &outcome) {
            try {
                outcome.written = writeTrack(row, outcome.path, batch, quint64(outcome.track), outcome.lines,
                                             outcome.picture, outcome.receiptFailed);
            } catch (const std::exception &e) {
                note(outcome.lines, kResume, outcome.path, QString::fromUtf8(e.what()),
                     vbrt::errInvalidProcedureCall);
                outcome.written = false;
            }
        };
        if (debug) {
            // The debug line goes out before the file is written, so the
            // tracks are written one by one.
            lanes.finish();
            settle();
            log({{kUpdateFile, path, QString(), 0}});
            work(outcome);
            lanes.addReady(std::move(outcome));
            continue;
        }
        const QStringList touched = touchedBy(path, waitingPicture(row.text(QStringLiteral("FID"))));
        lanes.add(touched, [work, outcome = std::move(outcome)]() mutable {
            work(outcome);
            return std::move(outcome);
        });
    }
    lanes.finish();
    settle();
    if (counter >= 1) {
        log({{kPassDone, QString::number(counter), QString(), 0}});
        if (onReport)
            onReport(counter);
    }
    return counter;
}

void TagWriter::noteFailedSave(LogLines &lines, const QString &path, safewrite::SafeFile::Error error,
                               const QString &text)
{
    // A file that may not be written (read-only, held by another program)
    // or has no room for the record is refused before anything is written:
    // the record's step in the log. The file stays as it was either way.
    switch (error) {
    case safewrite::SafeFile::NotFound:
    case safewrite::SafeFile::Refused:
    case safewrite::SafeFile::Busy:
        note(lines, kWriteRecord, path, text, kFileAccessError);
        break;
    case safewrite::SafeFile::CannotReplace:
        note(lines, kWriteId3v2, path, text, audiogenie::AudioGenie::ErrorReplace);
        break;
    default:
        note(lines, kWriteId3v2, path, text, audiogenie::AudioGenie::ErrorWrite);
        break;
    }
}

bool TagWriter::writeTrack(const QueuedTrack &row, const QString &path, safewrite::SyncBatch &batch,
                           quint64 key, LogLines &lines, QString &embeddedPicture,
                           QString &receiptFailed) const
{
    TagRecord record;
    fillRecord(record, row, path, lines);

    // The file is this writer's from before its tag is read until its new
    // content is on the disk: no other program's change of it is lost.
    safewrite::SafeFile file;
    safewrite::SafeFile::Options options;
    options.keepTime = true;
    if (!file.open(path, options)) {
        noteFailedSave(lines, path, file.error(), file.errorText());
        return false;
    }
    audiogenie::AudioGenie tag;
    if (!tag.OpenFile(file)) {
        // No MPEG audio: nothing is written into the file, not even the record.
        note(lines, kWriteId3v2, path, tag.LastErrorText(), tag.LastErrorNumber());
        return false;
    }
    record.Id3Genre =
        row.isNull(QStringLiteral("Genre")) ? 255 : loadedGenreId(row.text(QStringLiteral("Genre")));
    const EndValues v1 = endValues(file);

    if (row.isNull(QStringLiteral("Note"))) {
        TagRecord::setText(record.Note, QString());
    } else {
        TagRecord::setText(record.Note, row.text(QStringLiteral("Note")));
        // A rating that starts with no digit (empty and blank included) is
        // rating 0, counter 1, in the station's own frame; another owner's
        // rating is that program's and stays.
        const int rating = int(vbrt::Val(TagRecord::text(record.Note)));
        step(lines, path, [&] {
            tag.SetPopularimeter(FindFrameIndex(tag, QStringLiteral("popularimeter"), kRatingOwner),
                                 kRatingOwner, rating, 1);
        });
    }
    if (row.isNull(QStringLiteral("Track"))) {
        TagRecord::setText(record.Track, QString());
    } else {
        const QString column = row.text(QStringLiteral("Track"));
        TagRecord::setText(record.Track, column);
        // The record's characters as the column gave them: the blank that
        // fills a one-character track up to the record's width is not part
        // of the number. Blanks only are no track.
        const qsizetype filled = qMin(vbrt::toWindows1252(column).size(), qsizetype(sizeof record.Track));
        const QString track = vbrt::fromWindows1252(QByteArray(record.Track, filled));
        if (changed(QStringLiteral("Track"), v1.value(QStringLiteral("Track")), tag.Track(), column))
            tag.setTrack(track.trimmed().isEmpty() ? QString() : track);
    }
    if (row.isNull(QStringLiteral("BPM"))) {
        TagRecord::setText(record.BPM, QString());
    } else {
        TagRecord::setText(record.BPM, row.text(QStringLiteral("BPM")));
        if (changed(QStringLiteral("BPM"), v1.value(QStringLiteral("BPM")), tag.BpmText(),
                    row.text(QStringLiteral("BPM"))))
            tag.setBpm(vbrt::Val(row.text(QStringLiteral("BPM"))));
    }

    // The record goes into the file in the same save as the ID3v2 tag: one
    // change with both, and the file keeps its modification time.
    MarkTagRecord(record);
    setValues(tag, row, record, v1);

    const QString picture = waitingPicture(row.text(QStringLiteral("FID")));
    bool embedded = false;
    QList<QByteArray> receiptHashList; // of the picture embedded and the one it replaces
    if (!picture.isEmpty() && QFileInfo(picture).isFile()) {
        // In place of the picture the station embedded before, which its
        // receipt proves; every other picture (of another program, also one
        // with the same description) stays, and the new one comes beside it.
        const QString receipt = receiptOf(picture);
        const QList<QByteArray> own = receiptHashes(receipt);
        int at = tag.PictureCount() + 1;
        QByteArray replaced;
        for (int i = 1; !own.isEmpty() && i <= tag.PictureCount(); ++i) {
            if (ownPicture(tag, i, own)) {
                at = i;
                replaced = frameHashOf(tag, i);
                break;
            }
        }
        embedded = tag.SetPicture(at, picture, QString());
        if (embedded) {
            receiptHashList = {frameHashOf(tag, at)};
            if (!replaced.isEmpty() && replaced != receiptHashList.first())
                receiptHashList << replaced;
        } else {
            // The track's other values are written all the same.
            note(lines, kResume, path, tag.LastErrorText(), tag.LastErrorNumber());
        }
    }

    const QByteArray recordBytes = record.toBytes();
    audiogenie::AudioGenie::SaveOptions save;
    save.end.look = TagRecord::kSize;
    save.end.write = [&](const QByteArray &last, qint64 &keep, QByteArray &append, QString &why) {
        keep = TagRecordKeep(last);
        if (keep < 0) {
            why = QStringLiteral("The file is shorter than a tag record: ") + path;
            return false;
        }
        append = recordBytes;
        return true;
    };
    if (!tag.SaveTags(file, save)) {
        // A file with no room for the record is refused before anything is
        // written: the record's step in the log. The file stays as it was.
        const qint32 number = tag.LastErrorNumber();
        if (number == audiogenie::AudioGenie::ErrorRefused || number == audiogenie::AudioGenie::ErrorEnd)
            note(lines, kWriteRecord, path, tag.LastErrorText(), kFileAccessError);
        else
            note(lines, kWriteId3v2, path, tag.LastErrorText(), number);
        return false;
    }
    if (embedded) {
        // Only for a picture the saved tag holds; on the disk with the
        // file: whether a kill comes before or after the file's change, the
        // picture in it is known as the station's (the one it replaces too,
        // until then). Synced in the same batch, and handed to it first.
        safewrite::SafeFile receiptFile;
        safewrite::SafeFile::Options create;
        create.create = true;
        if (!receiptFile.open(receiptOf(picture), create) ||
            !receiptFile.write(receiptText(receiptHashList)) || !receiptFile.commit(batch))
            receiptFailed =
                QStringLiteral("The picture's receipt could not be written: ") + receiptFile.errorText();
    }
    if (!file.commit(batch, key)) {
        noteFailedSave(lines, path, file.error(), file.errorText());
        return false;
    }
    batch.flush(); // on to the disk with the files of the tracks before it
    // A picture that was not embedded stays for the next pass; one that was
    // goes once the file is on the disk.
    if (embedded)
        embeddedPicture = picture;
    return true;
}

void TagWriter::fillRecord(TagRecord &record, const QueuedTrack &row, const QString &path,
                           LogLines &lines) const
{
    TagRecord::setText(record.Id3Album, row.text(QStringLiteral("Album")));
    TagRecord::setText(record.FID, row.text(QStringLiteral("FID")));
    TagRecord::setText(record.Id3Title, row.text(QStringLiteral("Titel")));
    TagRecord::setText(record.Id3Artist, row.text(QStringLiteral("Interpret")));
    TagRecord::setText(record.Id3Year, row.text(QStringLiteral("Jahr")));
    TagRecord::setText(record.Id3Comment, row.text(QStringLiteral("Kommentar")));
    // A number that cannot be read is logged and written as 0.
    step(lines, path, [&] { record.FrameStart = wholeNumber(row, QStringLiteral("FrameStart")); });
    step(lines, path, [&] { record.FrameStop = wholeNumber(row, QStringLiteral("FrameStop")); });
    if (!row.isNull(QStringLiteral("Normalize")))
        step(lines, path, [&] {
            const qint32 n = wholeNumber(row, QStringLiteral("Normalize"));
            if (n < -32768 || n > 32767)
                throw vbrt::Error::overflow();
            record.Normalize = qint16(n);
        });
    step(lines, path, [&] { record.DBit = wholeNumber(row, QStringLiteral("DBit")); });
    step(lines, path, [&] { record.DTimeMsec = wholeNumber(row, QStringLiteral("DTimeMsec")); });
    step(lines, path, [&] { record.DKhz = wholeNumber(row, QStringLiteral("DKhz")); });
}

bool TagWriter::changed(const QString &column, const QString &v1, const QString &v2,
                        const QString &value) const
{
    return !ColumnHolds(column, ImportedValue(column, v1, v2, m_context.settings().ID3v2Tags, m_genreNames),
                        value);
}

TagWriter::EndValues TagWriter::endValues(const safewrite::SafeFile &file)
{
    const qint64 size = file.size();
    const qint64 n = qMin<qint64>(size, gxmplay::kRecordSize);
    gxmplay::FileTags end;
    gxmplay::parseEndBlock(file.read(size - n, n), end);
    return {
        {QStringLiteral("Titel"), end.v1Title},
        {QStringLiteral("Interpret"), end.v1Artist},
        {QStringLiteral("Album"), end.v1Album},
        {QStringLiteral("Jahr"), end.v1Year},
        {QStringLiteral("Kommentar"), end.v1Comment},
        {QStringLiteral("Track"), end.v1Track},
        {QStringLiteral("BPM"), end.storedBpm},
        {QStringLiteral("Genre"), end.v1GenreNumber == 255 ? QString() : QString::number(end.v1GenreNumber)}};
}

void TagWriter::setValues(audiogenie::AudioGenie &tag, const QueuedTrack &row, const TagRecord &record,
                          const EndValues &v1) const
{
    // A column that holds what the file's value gives when read in (the
    // value cut to the column's width, a year's or track's number, a
    // genre's name) was not changed: the file keeps its value.
    using Setter = void (audiogenie::AudioGenie::*)(const QString &);
    using Getter = QString (audiogenie::AudioGenie::*)() const;
    const std::tuple<const char *, Getter, Setter> texts[] = {
        {"Interpret", &audiogenie::AudioGenie::Artist, &audiogenie::AudioGenie::setArtist},
        {"Album", &audiogenie::AudioGenie::Album, &audiogenie::AudioGenie::setAlbum},
        {"Titel", &audiogenie::AudioGenie::Title, &audiogenie::AudioGenie::setTitle},
        {"Jahr", &audiogenie::AudioGenie::Year, &audiogenie::AudioGenie::setYear},
        {"Kategorie", &audiogenie::AudioGenie::Category, &audiogenie::AudioGenie::setCategory},
        {"Genre", &audiogenie::AudioGenie::Genre, &audiogenie::AudioGenie::setGenre}};
    // Artist and title read in together: both empty, the file's name gives them.
    QString artist, title;
    ImportedArtistAndTitle(v1.value(QStringLiteral("Interpret")), tag.Artist(),
                           v1.value(QStringLiteral("Titel")), tag.Title(), m_context.settings().ID3v2Tags,
                           row.text(QStringLiteral("DName")), artist, title);
    for (const auto &[column, get, set] : texts) {
        const QString name = QString::fromLatin1(column);
        const QString value = row.text(name);
        const QString inFile = name == u"Titel" ? title
                               : name == u"Interpret"
                                   ? artist
                                   : ImportedValue(name, v1.value(name), (tag.*get)(),
                                                   m_context.settings().ID3v2Tags, m_genreNames);
        if (!ColumnHolds(name, inFile, value))
            (tag.*set)(value);
    }
    tag.setLengthMs(record.DTimeMsec);

    // The station's plain comment is the one without description in "deu";
    // comments of other programs (other languages, other descriptions) stay
    // where they are. Without one of the station's, the comment a reader
    // takes (the first without description) may already say it.
    QString comment = row.text(QStringLiteral("Kommentar"));
    const int read = importedComment(tag);
    const bool edited = changed(QStringLiteral("Kommentar"), v1.value(QStringLiteral("Kommentar")),
                                read > 0 ? tag.CommentText(read) : QString(), comment);
    if (read > 0 && !edited)
        comment = tag.CommentText(read);
    // A comment the file gives only on its ID3v1 side stays there.
    if (read > 0 || edited)
        setOwnComment(tag, comment);

    const std::pair<const char *, const char *> comments[] = {{"DedizIdazo_Situation", "Situation"},
                                                              {"DedizIdazo_Tempo", "Tempo"},
                                                              {"DedizIdazo_Mood", "Stimmung"}};
    for (const auto &[description, column] : comments)
        setOwnFrames(tag, QStringLiteral("comment"), QString::fromLatin1(description),
                     row.text(QString::fromLatin1(column)));

    const std::pair<const char *, const char *> userTexts[] = {
        {"Tavolier_User1", "User1"}, {"Tavolier_User2", "User2"}, {"Tavolier_User3", "User3"},
        {"Tavolier_User4", "User4"}, {"Tavolier_User5", "User5"}, {"Tavolier_FID", "FID"},
        {"Tavolier_Image", "Image"}};
    for (const auto &[description, column] : userTexts)
        setOwnFrames(tag, QStringLiteral("usertext"), QString::fromLatin1(description),
                     row.text(QString::fromLatin1(column)));
}

int TagWriter::importedComment(const audiogenie::AudioGenie &tag)
{
    // The first plain comment with a text in "deu", else in any language.
    int any = 0;
    for (int i = 1; i <= tag.CommentCount(); ++i) {
        if (!tag.CommentDescription(i).isEmpty() || tag.CommentText(i).trimmed().isEmpty())
            continue;
        if (tag.CommentLanguage(i).compare(QLatin1String("deu"), Qt::CaseInsensitive) == 0)
            return i;
        if (any == 0)
            any = i;
    }
    return any;
}

void TagWriter::setOwnComment(audiogenie::AudioGenie &tag, const QString &text)
{
    const QString language = QStringLiteral("deu");
    QList<int> own;
    int firstPlain = 0; // the first plain comment with a text, as a reader takes it
    for (int i = 1; i <= tag.CommentCount(); ++i) {
        if (!tag.CommentDescription(i).isEmpty())
            continue;
        if (tag.CommentLanguage(i).compare(language, Qt::CaseInsensitive) == 0)
            own.append(i);
        if (firstPlain == 0 && !tag.CommentText(i).trimmed().isEmpty())
            firstPlain = i;
    }
    const bool blank = text.trimmed().isEmpty();
    if (own.isEmpty()) {
        if (!blank && (firstPlain == 0 || tag.CommentText(firstPlain).trimmed() != text.trimmed()))
            tag.SetComment(tag.CommentCount() + 1, language, QString(), text);
        return;
    }
    // One frame of the station's: the first holds the text, any further
    // one (another letter case of the language) goes.
    for (qsizetype k = 0; k < own.size(); ++k)
        tag.SetComment(own[k], k == 0 ? language : tag.CommentLanguage(own[k]), QString(),
                       k == 0 ? text : QString());
}

void TagWriter::setOwnFrames(audiogenie::AudioGenie &tag, const QString &kind, const QString &description,
                             const QString &text)
{
    // Every frame of the station's name (in any letter case) is the
    // station's: the first holds the text under the name as the station
    // writes it, the others go, so none is left to be read in its place. A
    // blank text leaves none.
    const bool comment = kind == QLatin1String("comment");
    const int count = comment ? tag.CommentCount() : tag.UserTextCount();
    bool first = true;
    for (int i = 1; i <= count; ++i) {
        const QString d = comment ? tag.CommentDescription(i) : tag.UserTextDescription(i);
        if (d.compare(description, Qt::CaseInsensitive) != 0)
            continue;
        const QString value = first ? text : QString();
        if (comment)
            tag.SetComment(i, first ? QStringLiteral("eng") : tag.CommentLanguage(i), first ? description : d,
                           value);
        else
            tag.SetUserText(i, first ? description : d, value);
        first = false;
    }
    if (first && !text.trimmed().isEmpty()) {
        if (comment)
            tag.SetComment(count + 1, QStringLiteral("eng"), description, text);
        else
            tag.SetUserText(count + 1, description, text);
    }
}

} // namespace tvl
