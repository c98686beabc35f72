#pragma once
// One pass of the tag writer over the station's tag queue: every queued
// track's library columns go into its audio file, as the tag record at the
// file's end and as ID3v2 values and frames; a cover picture waiting for the
// track is embedded; the file keeps its modification time; the track leaves
// the queue once its file was written. Each event is a line of the job log.
//
// Every track starts from fresh values (its own tag record and tag control),
// so nothing of one track reaches the next one's tag. Only the station's own
// frames are written (its texts, its plain comment in "deu", the
// "DedizIdazo_" comments and "Tavolier_" user texts in any letter case, the
// rating of owner "Tavolier"); every other program's frame stays as it is.
// A column's value goes into a frame only where the column no longer holds
// what Intake reads of the file under the station's tag choice setting
// (ImportedValue, from both the file's ID3v1 side and its ID3v2 tag): a
// value nobody edited stays as the file has it.
// An empty value leaves no frame of the station's (none of its name stays
// behind to be read in its place), so writing the values a file already
// holds changes no byte of it. The file is
// locked (waiting for another writer of it) before its tag is read, and the
// tag record and the ID3v2 tag go into it in one change through the
// safe-write layer (safewrite::SafeFile: in place where the tag fits its old
// place, else a new file beside renamed over it; links followed, hard links
// written in place), with its modification time kept, so after a kill the
// file is wholly old or wholly new. A track whose file is missing, no file
// (a pipe, a device, a folder), unreadable, damaged or without audio where
// the station's decoder looks for it, read-only or held by another program
// too long, or whose tag could not be saved, stays queued with one log line
// that names the cause, and is tried again by the next pass; its file stays
// as it was. A waiting cover no tag can hold is refused by its size before
// it is read: it stays, and the track's other values are written.
//
// The files of a few tracks are written at once on worker threads (never two
// tracks on the same file or picture at once) and synced together, a few
// dozen at a time; their log lines, queue rows, pictures and count follow
// the queue's order, each only once its own file is on the disk. With the
// debug switch on, the tracks are written one by one, each logged before its
// file is written.
#include "foundation/ProgramContext.h"
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "platform/audiogenie/AudioGenie.h"
#include "platform/safewrite/SafeFile.h"
#include "tagwriter/TagQueue.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace tvl {

class TVLFunction;
namespace safewrite {
class SyncBatch;
}

class TagWriter {
public:
    // The job's key in the job file and the first field of its log lines.
    static const QString &JobName();

    explicit TagWriter(ProgramContext &context);

    // The pass. Returns the number of tracks whose tag was saved; 0 when the
    // database or its queue could not be read (the pass then ends quietly).
    qint32 WriteQueuedTags();

    // The 1-based index of the first frame of the kind ("usertext",
    // "comment", "popularimeter"; any case) whose description (owner for a
    // popularity meter) equals description without regard to case; the
    // count + 1 when none does, 255 for an unknown kind.
    static qint16 FindFrameIndex(const audiogenie::AudioGenie &tag, const QString &kind,
                                 const QString &description);

    // Reads the genre list (lower-cased name to Genre_ID, 0 to 254) from the
    // station database; an unreadable table leaves it empty.
    void LoadGenreIds();
    // The genre byte of the tag record for a genre text; 255 when unknown.
    quint8 GenreId(const QString &genre);

    // Called at the end of a pass that wrote at least one track, with the
    // count (the job sends it on as its report message).
    std::function<void(qint32 count)> onReport;
    // Test seam: called with each log line's fields; the line is written to
    // the job log in any case.
    std::function<void(const QString &action, const QString &detail, qint32 errorNumber,
                       const QString &errorText)>
        onLog;

private:
    // A line for the job log, held back until the lines of the tracks before
    // it are out.
    struct LogLine {
        QString action, detail, errorText;
        qint32 errorNumber = 0;
    };
    using LogLines = QList<LogLine>;

    // The file work of one track; runs on a worker thread, so it touches
    // nothing but the track's own values, its file and its picture.
    // Readies the track's file and hands it to batch under key; the picture
    // it embedded, to be deleted once the file is on the disk; why the
    // receipt of that picture could not be written.
    bool writeTrack(const QueuedTrack &row, const QString &path, safewrite::SyncBatch &batch, quint64 key,
                    LogLines &lines, QString &embeddedPicture, QString &receiptFailed) const;
    static void noteFailedSave(LogLines &lines, const QString &path, safewrite::SafeFile::Error error,
                               const QString &text);
    void fillRecord(TagRecord &record, const QueuedTrack &row, const QString &path, LogLines &lines) const;
    // The file's ID3v1 side (its record or plain ID3v1 tag), by the column
    // it reads into.
    using EndValues = QHash<QString, QString>;
    void setValues(audiogenie::AudioGenie &tag, const QueuedTrack &row, const TagRecord &record,
                   const EndValues &v1) const;
    // Whether the column's value differs from what the file (its ID3v1
    // value v1 and ID3v2 value v2) gives when the importer reads it in under
    // the station's setting; one that does not is no edit.
    bool changed(const QString &column, const QString &v1, const QString &v2, const QString &value) const;
    static EndValues endValues(const safewrite::SafeFile &file);
    // The comment the importer reads as the track's: 0 when there is none.
    static int importedComment(const audiogenie::AudioGenie &tag);
    // The station's comment without description ("deu") set to text.
    static void setOwnComment(audiogenie::AudioGenie &tag, const QString &text);
    // The station's comment or user text ("comment", "usertext") of the
    // description (any case) set to text: one frame, none for a blank text.
    static void setOwnFrames(audiogenie::AudioGenie &tag, const QString &kind, const QString &description,
                             const QString &text);
    template <class F> static bool step(LogLines &lines, const QString &path, F &&work);
    static void note(LogLines &lines, const QString &action, const QString &detail,
                     const QString &errorText = QString(), qint32 errorNumber = 0);
    quint8 loadedGenreId(const QString &genre) const;
    QString waitingPicture(const QString &fid) const;
    void log(const LogLines &lines);

    ProgramContext &m_context;
    std::optional<QHash<QString, int>> m_genres;
    QStringList m_genreNames = QStringList(257); // by Genre_ID, as the importer names a genre number
};

} // namespace tvl
