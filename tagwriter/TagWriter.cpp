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
#include <QRegularExpression>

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

// One pass: the queue as it stood when the pass began, the tracks handed
// back by the lanes and waiting for their files to reach the disk, and the
// count of tracks written.
struct TagWriter::Pass {
    Pass(const QString &dbName, QList<QueuedTrack> queued) : tracks(std::move(queued)), queue(dbName) {}

    // Read by the worker threads: never changed during the pass.
    const QList<QueuedTrack> tracks;
    TagQueue queue;
    // The files of the tracks are synced together, a few dozen at a time;
    // only then are the tracks logged, their pictures deleted and their
    // queue rows removed (in one transaction). Should the job end before,
    // the track is only written again. One journal serves the whole pass.
    safewrite::SyncBatch batch{safewrite::SyncBatch::Journals::Kept};
    QList<Outcome> waiting; // handed back in queue order, not yet on the disk
    std::unique_ptr<TVLFunction> library;
    qint32 counter = 0;
};

qint32 TagWriter::WriteQueuedTags()
{
    const QString dbName = m_context.settings().DbName;
    std::optional<QList<QueuedTrack>> queued = readQueue(dbName);
    if (!queued)
        return 0;
    Pass pass(dbName, std::move(*queued));
    const bool debug = m_context.settings().GetKeyValueLong(QStringLiteral("Debug"), JobName(), 0) == 1;
    // The genre list before the workers start, which only read it.
    if (!pass.tracks.isEmpty() && !m_genres)
        LoadGenreIds();

    // The file work of a few tracks runs at once, each on its own values;
    // the database, the log and the count see the tracks one by one, in the
    // queue's order, each only after its own file is on the disk.
    OrderedLanes<Outcome> lanes(kLanes, [&](Outcome &outcome) {
        pass.waiting.append(std::move(outcome));
        if (pass.waiting.size() >= kRemoveBatch)
            settle(pass);
    });
    for (qsizetype i = 0; i < pass.tracks.size(); ++i)
        startTrack(pass, lanes, i, debug);
    lanes.finish();
    settle(pass);
    if (pass.counter >= 1) {
        log({{kPassDone, QString::number(pass.counter), QString(), 0}});
        if (onReport)
            onReport(pass.counter);
    }
    return pass.counter;
}

std::optional<QList<QueuedTrack>> TagWriter::readQueue(const QString &dbName)
{
    // A queue that cannot be read (the database held by a compaction, say)
    // ends the pass with a line that says why; its rows stay for the next
    // pass.
    QList<QueuedTrack> snapshot;
    LogLines lines;
    if (!step(lines, QString(), [&] { snapshot = TagQueue(dbName).Snapshot(); })) {
        log(lines);
        return std::nullopt;
    }
    return snapshot;
}

void TagWriter::startTrack(Pass &pass, OrderedLanes<Outcome> &lanes, qsizetype index, bool debug)
{
    const QueuedTrack &row = pass.tracks.at(index);
    Outcome outcome;
    outcome.track = index;
    if (!locateFile(pass, row, outcome)) {
        lanes.addReady(std::move(outcome));
        return;
    }
    auto work = [this, &row, &batch = pass.batch](Outcome &outcome) {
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
        settle(pass);
        log({{kUpdateFile, outcome.path, QString(), 0}});
        work(outcome);
        lanes.addReady(std::move(outcome));
        return;
    }
    const QStringList touched = touchedBy(outcome.path, waitingPicture(row.text(QStringLiteral("FID"))));
    lanes.add(touched, [work, outcome = std::move(outcome)]() mutable {
        work(outcome);
        return std::move(outcome);
    });
}

bool TagWriter::locateFile(Pass &pass, const QueuedTrack &row, Outcome &outcome) const
{
    if (!pass.library) {
        pass.library = std::make_unique<TVLFunction>();
        pass.library->DbName = m_context.settings().DbName;
    }
    // The file's name here: the library's folder mappings are not shared.
    QString folder = row.text(QStringLiteral("Path"));
    QString &path = outcome.path;
    if (!step(outcome.lines, path,
              [&] { path = pass.library->ExistFile(folder, row.text(QStringLiteral("DName"))); }))
        return false;
    // One line per track, with the real cause where there is a name but no
    // file that can be read behind it. A file that cannot be read fails the
    // record's step, the first that needs it.
    bool noFile = false;
    if (const QString problem = trackFileProblem(path, noFile); noFile || !problem.isEmpty()) {
        note(outcome.lines, noFile ? kNoFile : kWriteRecord, path, problem,
             problem.isEmpty() ? 0 : kFileAccessError);
        return false;
    }
    return true;
}

void TagWriter::settle(Pass &pass)
{
    if (pass.waiting.isEmpty())
        return;
    QHash<quint64, safewrite::SyncBatch::Outcome> onDisk;
    for (const safewrite::SyncBatch::Outcome &o : pass.batch.sync())
        onDisk.insert(o.key, o);
    QList<QueuedTrack> written;
    QStringList paths;
    for (Outcome &outcome : pass.waiting) {
        finishTrack(outcome, onDisk.value(quint64(outcome.track)));
        log(outcome.lines);
        if (!outcome.written)
            continue;
        ++pass.counter;
        written.append(pass.tracks.at(outcome.track));
        paths.append(outcome.path);
    }
    pass.waiting.clear();
    removeFromQueue(pass.queue, written, paths);
}

void TagWriter::finishTrack(Outcome &outcome, const safewrite::SyncBatch::Outcome &synced)
{
    if (outcome.written && !synced.ok()) {
        noteFailedSave(outcome.lines, outcome.path, synced.error, synced.errorText);
        outcome.written = false;
    }
    if (!outcome.written)
        return;
    if (!outcome.receiptFailed.isEmpty())
        note(outcome.lines, kResume, outcome.path, outcome.receiptFailed, kFileAccessError);
    if (!outcome.picture.isEmpty() &&
        (shell::isReadOnlyFile(outcome.picture) || !QFile::remove(outcome.picture)))
        note(outcome.lines, kResume, outcome.path,
             QStringLiteral("The picture could not be deleted: ") + outcome.picture, kFileAccessError);
}

void TagWriter::removeFromQueue(TagQueue &queue, const QList<QueuedTrack> &written, const QStringList &paths)
{
    if (written.isEmpty())
        return;
    try {
        queue.Remove(written);
    } catch (const std::exception &) {
        // Track by track: only a track that cannot be removed stays queued,
        // with a line of its own.
        for (qsizetype i = 0; i < written.size(); ++i) {
            LogLines lines;
            step(lines, paths[i], [&] { queue.Remove({written[i]}); });
            log(lines);
        }
    }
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
    const TrackValues values = trackValues(file, tag, row);
    const Id3v1Values id3v1 = recordId3v1(row, values);
    SetRecordId3v1(record, id3v1);
    // The record goes into the file in the same save as the ID3v2 tag: one
    // change with both, and the file keeps its modification time.
    MarkTagRecord(record);
    setValues(tag, row, record, values, path, lines);
    // A tag made anew shows what readers of the file showed before it.
    if (!tag.HasTag())
        carryValues(tag, row, values);

    const Picture picture = embedPicture(tag, row.text(QStringLiteral("FID")), path, lines);
    if (!saveTags(tag, file, record, path, lines))
        return false;
    if (picture.embedded) {
        // Only for a picture the saved tag holds; on the disk with the
        // file: whether a kill comes before or after the file's change, the
        // picture in it is known as the station's (the one it replaces too,
        // until then). Synced in the same batch, and handed to it first.
        safewrite::SafeFile receiptFile;
        safewrite::SafeFile::Options create;
        create.create = true;
        if (!receiptFile.open(receiptOf(picture.path), create) ||
            !receiptFile.write(receiptText(picture.receipt)) || !receiptFile.commit(batch))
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
    if (picture.embedded)
        embeddedPicture = picture.path;
    return true;
}

TagWriter::Picture TagWriter::embedPicture(audiogenie::AudioGenie &tag, const QString &fid,
                                           const QString &path, LogLines &lines) const
{
    Picture picture;
    picture.path = waitingPicture(fid);
    if (picture.path.isEmpty() || !QFileInfo(picture.path).isFile())
        return picture;
    // In place of the picture the station embedded before, which its
    // receipt proves; every other picture (of another program, also one
    // with the same description) stays, and the new one comes beside it.
    const QList<QByteArray> own = receiptHashes(receiptOf(picture.path));
    int at = tag.PictureCount() + 1;
    QByteArray replaced;
    for (int i = 1; !own.isEmpty() && i <= tag.PictureCount(); ++i) {
        if (ownPicture(tag, i, own)) {
            at = i;
            replaced = frameHashOf(tag, i);
            break;
        }
    }
    picture.embedded = tag.SetPicture(at, picture.path, QString());
    if (!picture.embedded) {
        // The track's other values are written all the same.
        note(lines, kResume, path, tag.LastErrorText(), tag.LastErrorNumber());
        return picture;
    }
    // The receipt names the picture embedded and the one it replaces.
    picture.receipt = {frameHashOf(tag, at)};
    if (!replaced.isEmpty() && replaced != picture.receipt.first())
        picture.receipt << replaced;
    return picture;
}

bool TagWriter::saveTags(audiogenie::AudioGenie &tag, safewrite::SafeFile &file, const TagRecord &record,
                         const QString &path, LogLines &lines)
{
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
    if (tag.SaveTags(file, save))
        return true;
    // A file with no room for the record is refused before anything is
    // written: the record's step in the log. The file stays as it was.
    const qint32 number = tag.LastErrorNumber();
    if (number == audiogenie::AudioGenie::ErrorRefused || number == audiogenie::AudioGenie::ErrorEnd)
        note(lines, kWriteRecord, path, tag.LastErrorText(), kFileAccessError);
    else
        note(lines, kWriteId3v2, path, tag.LastErrorText(), number);
    return false;
}

void TagWriter::fillRecord(TagRecord &record, const QueuedTrack &row, const QString &path,
                           LogLines &lines) const
{
    TagRecord::setText(record.FID, row.text(QStringLiteral("FID")));
    // A rating, tempo or track that is Null leaves the record's field blank.
    TagRecord::setText(record.Note, row.text(QStringLiteral("Note")));
    TagRecord::setText(record.BPM, row.text(QStringLiteral("BPM")));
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

TagWriter::TrackValues TagWriter::trackValues(const safewrite::SafeFile &file,
                                              const audiogenie::AudioGenie &tag, const QueuedTrack &row) const
{
    TrackValues values;
    const qint64 size = file.size();
    const qint64 n = qMin<qint64>(size, gxmplay::kRecordSize);
    gxmplay::FileTags end;
    gxmplay::parseEndBlock(file.read(size - n, n), end);
    values.id3v1 = {end.v1Title,   end.v1Artist, end.v1Album,      end.v1Year,
                    end.v1Comment, end.v1Track,  end.v1GenreNumber};
    const int comment = importedComment(tag);
    FileTagValues &read = values.file;
    read.v1 = {
        {QStringLiteral("Titel"), end.v1Title},
        {QStringLiteral("Interpret"), end.v1Artist},
        {QStringLiteral("Album"), end.v1Album},
        {QStringLiteral("Jahr"), end.v1Year},
        {QStringLiteral("Kommentar"), end.v1Comment},
        {QStringLiteral("Track"), end.v1Track},
        {QStringLiteral("BPM"), end.storedBpm},
        {QStringLiteral("Genre"), end.v1GenreNumber == 255 ? QString() : QString::number(end.v1GenreNumber)}};
    read.v2 = {{QStringLiteral("Titel"), tag.Title()},
               {QStringLiteral("Interpret"), tag.Artist()},
               {QStringLiteral("Album"), tag.Album()},
               {QStringLiteral("Jahr"), tag.Year()},
               {QStringLiteral("Kommentar"), comment > 0 ? tag.CommentText(comment) : QString()},
               {QStringLiteral("Track"), tag.Track()},
               {QStringLiteral("BPM"), tag.BpmText()},
               {QStringLiteral("Genre"), tag.Genre()},
               {QStringLiteral("Kategorie"), tag.Category()}};
    read.fileName = row.text(QStringLiteral("DName"));
    // A column that holds what Intake could have read of the file, under
    // whichever setting, is no edit: the file keeps its value.
    for (const QString &column : read.v2.keys())
        if (ColumnHoldsFileValue(column, read, row.text(column), m_genreNames))
            values.unedited.insert(column);
    // Artist and title are read in together (both empty, the file's name
    // gives them): one of them that holds the file's value only beside the
    // other's old value is judged beside the edited one, as the next pass
    // finds them, or that pass would see an edit this one left out.
    const QString title = QStringLiteral("Titel");
    const QString artist = QStringLiteral("Interpret");
    if (values.unedited.contains(title) != values.unedited.contains(artist)) {
        const QString edited = values.unedited.contains(title) ? artist : title;
        const QString other = edited == title ? artist : title;
        FileTagValues after = read;
        after.v1[edited] = after.v2[edited] = row.text(edited);
        if (!ColumnHoldsFileValue(other, after, row.text(other), m_genreNames))
            values.unedited.remove(other);
    }
    return values;
}

Id3v1Values TagWriter::recordId3v1(const QueuedTrack &row, const TrackValues &values) const
{
    // An edit goes into the record; where a column holds the file's value,
    // the file's own ID3v1 value stays as it is (an import under "ID3v2
    // only" left it there for the readers of ID3v1). A file without an
    // ID3v1 side gets the row's value where the ID3v2 tag gives it (none
    // made from the file's name).
    const QString genre = row.text(QStringLiteral("Genre"));
    const Id3v1Values edited{row.text(QStringLiteral("Titel")),
                             row.text(QStringLiteral("Interpret")),
                             row.text(QStringLiteral("Album")),
                             row.text(QStringLiteral("Jahr")),
                             row.text(QStringLiteral("Kommentar")),
                             row.text(QStringLiteral("Track")),
                             row.isNull(QStringLiteral("Genre")) ? 255 : loadedGenreId(genre)};
    const bool ownSide = values.id3v1.any();
    const auto pick = [&](const char *name, const QString &fromRow, const QString &fromFile) {
        const QString column = QString::fromLatin1(name);
        if (!values.unedited.contains(column))
            return fromRow;
        if (ownSide)
            return fromFile;
        const QString fromId3v2 =
            ImportedValue(column, QString(), values.file.v2.value(column), 4, m_genreNames);
        return ColumnHolds(column, fromId3v2, fromRow) ? fromRow : QString();
    };
    Id3v1Values v;
    v.title = pick("Titel", edited.title, values.id3v1.title);
    v.artist = pick("Interpret", edited.artist, values.id3v1.artist);
    v.album = pick("Album", edited.album, values.id3v1.album);
    v.year = pick("Jahr", edited.year, values.id3v1.year);
    v.comment = pick("Kommentar", edited.comment, values.id3v1.comment);
    v.track = pick("Track", edited.track, values.id3v1.track);
    const QString genreText =
        pick("Genre", genre, values.id3v1.genre == 255 ? QString() : QString::number(values.id3v1.genre));
    v.genre = !values.unedited.contains(QStringLiteral("Genre")) ? edited.genre
              : ownSide                                          ? values.id3v1.genre
              : genreText.isEmpty()                              ? 255
                                                                 : edited.genre;
    return v;
}

void TagWriter::setValues(audiogenie::AudioGenie &tag, const QueuedTrack &row, const TagRecord &record,
                          const TrackValues &values, const QString &path, LogLines &lines) const
{
    const auto edited = [&](const char *column) {
        return !values.unedited.contains(QString::fromLatin1(column));
    };
    // A column that holds what the file's value gives when read in (the
    // value cut to the column's width, a year's or track's number, a
    // genre's name) was not changed: the file keeps its value.
    if (edited("Interpret"))
        tag.setArtist(row.text(QStringLiteral("Interpret")));
    if (edited("Album"))
        tag.setAlbum(row.text(QStringLiteral("Album")));
    if (edited("Titel"))
        tag.setTitle(row.text(QStringLiteral("Titel")));
    if (edited("Jahr"))
        setYear(tag, row.text(QStringLiteral("Jahr")), path, lines);
    if (edited("Kategorie"))
        tag.setCategory(row.text(QStringLiteral("Kategorie")));
    if (edited("Genre"))
        tag.setGenre(row.text(QStringLiteral("Genre")));
    tag.setLengthMs(record.DTimeMsec);

    if (!row.isNull(QStringLiteral("Note"))) {
        // A rating that starts with no digit (empty and blank included) is
        // rating 0, counter 1, in the station's own frame; another owner's
        // rating is that program's and stays.
        const int rating = int(vbrt::Val(TagRecord::text(record.Note)));
        step(lines, path, [&] {
            tag.SetPopularimeter(FindFrameIndex(tag, QStringLiteral("popularimeter"), kRatingOwner),
                                 kRatingOwner, rating, 1);
        });
    }
    // A Null track or tempo leaves the file's frame as it is.
    if (!row.isNull(QStringLiteral("Track")) && edited("Track"))
        setTrack(tag, row.text(QStringLiteral("Track")), path, lines);
    if (!row.isNull(QStringLiteral("BPM")) && edited("BPM"))
        tag.setBpm(vbrt::Val(row.text(QStringLiteral("BPM"))));

    // The station's plain comment is the one without description in "deu";
    // comments of other programs (other languages, other descriptions) stay
    // where they are. Without one of the station's, the comment a reader
    // takes (the first without description) may already say it.
    QString comment = row.text(QStringLiteral("Kommentar"));
    const int read = importedComment(tag);
    if (read > 0 && !edited("Kommentar"))
        comment = tag.CommentText(read);
    // A comment the file gives only on its ID3v1 side stays there.
    if (read > 0 || edited("Kommentar"))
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

void TagWriter::carryValues(audiogenie::AudioGenie &tag, const QueuedTrack &row,
                            const TrackValues &values) const
{
    // Each value the row holds of the file's tags, where no edit sets its
    // frame anyway; not an artist or title made from the file's name, and
    // no year or track that readers would not take for one.
    FileTagValues tags = values.file;
    tags.fileName.clear();
    const auto carry = [&](const char *name, void (audiogenie::AudioGenie::*set)(const QString &)) {
        const QString column = QString::fromLatin1(name);
        const QString value = row.text(column).trimmed();
        if (value.isEmpty() || !values.unedited.contains(column) ||
            !ColumnHoldsFileValue(column, tags, value, m_genreNames))
            return;
        if ((column == u"Jahr" && !isYear(value)) || (column == u"Track" && !isTrackNumber(value)))
            return;
        (tag.*set)(value);
    };
    carry("Titel", &audiogenie::AudioGenie::setTitle);
    carry("Interpret", &audiogenie::AudioGenie::setArtist);
    carry("Album", &audiogenie::AudioGenie::setAlbum);
    carry("Jahr", &audiogenie::AudioGenie::setYear);
    carry("Genre", &audiogenie::AudioGenie::setGenre);
    carry("Track", &audiogenie::AudioGenie::setTrack);
}

bool TagWriter::isYear(const QString &text)
{
    // What every reader takes for a year: four digits, not all zero.
    static const QRegularExpression year(QStringLiteral("^[0-9]{4}$"));
    return year.match(text).hasMatch() && text != QLatin1String("0000");
}

bool TagWriter::isTrackNumber(const QString &text)
{
    // A number above 0, with or without the total after a slash.
    static const QRegularExpression track(QStringLiteral("^([0-9]{1,9})(/[0-9]{1,9})?$"));
    const QRegularExpressionMatch m = track.match(text);
    return m.hasMatch() && m.captured(1).toInt() > 0;
}

void TagWriter::setYear(audiogenie::AudioGenie &tag, const QString &column, const QString &path,
                        LogLines &lines)
{
    // An empty year leaves no frame; any other text goes into a frame only
    // as a year every reader reads.
    const QString year = column.trimmed();
    if (!year.isEmpty() && !isYear(year)) {
        note(lines, kResume, path,
             QStringLiteral("The year \"%1\" is no year of four digits: the file keeps its year").arg(year),
             vbrt::errTypeMismatch);
        return;
    }
    tag.setYear(year);
}

void TagWriter::setTrack(audiogenie::AudioGenie &tag, const QString &column, const QString &path,
                         LogLines &lines)
{
    // Blanks only are no track. A track number keeps the total the file's
    // frame gives ("05/10" edited to 7 is "7/10"); any other text is no
    // track and the file keeps its own.
    const QString track = column.trimmed();
    if (track.isEmpty()) {
        tag.setTrack(QString());
        return;
    }
    if (!isTrackNumber(track)) {
        note(lines, kResume, path,
             QStringLiteral("The track \"%1\" is no track number: the file keeps its track").arg(track),
             vbrt::errTypeMismatch);
        return;
    }
    const QString inFile = tag.Track().trimmed();
    const qsizetype slash = inFile.indexOf(u'/');
    if (!track.contains(u'/') && slash >= 0 && isTrackNumber(inFile))
        tag.setTrack(track + inFile.mid(slash));
    else
        tag.setTrack(track);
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
