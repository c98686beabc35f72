#include "importer/AudioFileReader.h"

#include "foundation/Mod_MilliSecToMin.h"
#include "foundation/ProgramContext.h"
#include "importcommon/GenreList.h"
#include "importcommon/GlobalIntake.h"
#include "importcommon/Mod_Make_FID.h"
#include "importer/IntakeErrorLog.h"
#include "importer/ReadAhead.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/gxmplay/Id3v2Reader.h"
#include "platform/jet/Database.h"
#include "platform/jet/RowReader.h"
#include "platform/safewrite/SafeFile.h"
#include "platform/safewrite/SyncBatch.h"
#include "platform/shell/FileNames.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <future>

namespace tvl {

namespace {
constexpr double kFrameDurationMs = 26.12245;
// Pictures are decoded for conversion to JPEG within this much memory (MB).
constexpr int kPictureDecodeMegabytes = 64;
// Rows queued for their record, at most, before they go to the disk as a group.
constexpr size_t kRowsPerGroup = 256;
// Groups on their way to the disk, at most, before the scan waits for one.
constexpr int kGroupsInFlight = 4;

} // namespace

AudioFileReader::AudioFileReader(ProgramContext &context, gxmplay::GXMPlay3 &player)
    : GenreNames(257), m_context(context), m_player(player)
{
}

AudioFileReader::~AudioFileReader() = default;

void AudioFileReader::syncWrites()
{
    settleAll(nullptr);
}

void AudioFileReader::settleAll(jet::Database *db)
{
    syncGroup();
    {
        std::unique_lock lock(m_readyMutex);
        m_groupDone.wait(lock, [this] { return m_groupsInFlight == 0; });
    }
    passReady(db);
}

void AudioFileReader::syncGroup()
{
    if (m_writtenRows.empty())
        return;
    {
        std::unique_lock lock(m_readyMutex);
        m_groupDone.wait(lock, [this] { return m_groupsInFlight < kGroupsInFlight; });
        ++m_groupsInFlight;
    }
    auto group = std::make_shared<std::vector<WrittenRow>>(std::exchange(m_writtenRows, {}));
    auto settle = [this, group] {
        const QList<safewrite::SyncBatch::Outcome> outcomes = m_writes->sync();
        {
            QSet<quint64> records;
            for (const WrittenRow &written : *group)
                if (written.recordKey != 0)
                    records.insert(written.recordKey);
            std::lock_guard lock(m_coverMutex);
            for (const safewrite::SyncBatch::Outcome &outcome : outcomes) {
                if (outcome.key == 0 || outcome.ok())
                    continue;
                if (records.contains(outcome.key))
                    m_failedRecords.insert(outcome.key, outcome.errorText);
                // A cover another program made at its place meanwhile is there all the same.
                else if (outcome.error != safewrite::SafeFile::CannotReplace)
                    m_failedCovers.insert(outcome.key);
            }
        }
        // The batch wrote each record in its turn: the row and the commit's
        // identity test take the file as it stands once the record is on the
        // disk. A row that waited only for its cover keeps the file as read.
        for (WrittenRow &written : *group) {
            if (written.staged)
                continue;
            written.staged = FileIdentity::of(written.path);
            written.row.insert(QStringLiteral("DTSDatei"),
                               written.staged ? written.staged->modified() : QDateTime());
            written.row.insert(QStringLiteral("DLen"), written.staged ? written.staged->size : 0);
        }
        std::lock_guard lock(m_readyMutex);
        for (WrittenRow &written : *group)
            m_readyRows.push_back(std::move(written));
        --m_groupsInFlight;
        m_groupDone.notify_all();
    };
    // Once the writer has handed the group's writes to the batch.
    auto handOver = [this, settle] {
        if (!m_syncer->post(settle))
            settle();
    };
    if (!m_writer->post(handOver))
        handOver();
}

void AudioFileReader::queueWrites(const QString &path, const TagRecord *tag, const Cover &cover,
                                  WrittenRow row)
{
    if (!m_writes) {
        m_writes = std::make_unique<safewrite::SyncBatch>();
        m_syncer = std::make_unique<WorkerThreads>(1);
        m_writer = std::make_unique<WorkerThreads>(1);
    }
    if (!cover.jpeg.isEmpty())
        row.coverKey = ++m_writeKeys;
    if (tag)
        row.recordKey = ++m_writeKeys;
    auto write = [this, path, record = tag ? std::optional<TagRecord>(*tag) : std::nullopt, cover,
                  key = row.coverKey, recordKey = row.recordKey]() mutable {
        QString why;
        if (record && !WriteTagRecord(path, *record, *m_writes, recordKey, &why)) {
            // The file stays as it was (a read-only medium, say); its row is
            // staged all the same.
            std::lock_guard lock(m_coverMutex);
            m_failedRecords.insert(recordKey, why);
        }
        if (key != 0) {
            // Made beside its place and renamed there with the batch, so a
            // cover is whole when its row names it.
            safewrite::SafeFile file;
            safewrite::SafeFile::Options options;
            options.create = true;
            if (!file.open(cover.target, options) || !file.write(cover.jpeg) ||
                !file.commit(*m_writes, key)) {
                std::lock_guard lock(m_coverMutex);
                m_failedCovers.insert(key);
            }
        }
        m_writes->flush();
    };
    if (!m_writer->post(write))
        write();
    m_writtenRows.push_back(std::move(row));
}

void AudioFileReader::passReady(jet::Database *db)
{
    std::vector<WrittenRow> ready;
    {
        std::lock_guard lock(m_readyMutex);
        ready.swap(m_readyRows);
    }
    for (WrittenRow &written : ready) {
        QString recordFailed;
        bool failed = false;
        {
            std::lock_guard lock(m_coverMutex);
            if (written.coverKey != 0 && m_failedCovers.remove(written.coverKey))
                written.row.remove(QStringLiteral("Image"));
            const auto record = m_failedRecords.constFind(written.recordKey);
            if (written.recordKey != 0 && record != m_failedRecords.constEnd()) {
                failed = true;
                recordFailed = *record;
                m_failedRecords.erase(record);
            }
        }
        // The file is staged all the same, with the FID it was given: a CD
        // or a read-only share is imported as it stands, and the reason the
        // file could not take its record is logged.
        if (failed)
            appendErrorLog(written.path, intakereason::RecordNotWritten.arg(recordFailed));
        if (m_stagedFiles && written.staged)
            m_stagedFiles->insert(written.stagedKey, StagedFile{written.path, *written.staged});
        passRow(std::move(written.row), db);
    }
}

void AudioFileReader::passRow(QVariantMap row, jet::Database *db)
{
    if (m_rowSink)
        m_rowSink(std::move(row));
    else if (db)
        insertStagedRow(*db, row);
}

void AudioFileReader::LoadGenres(jet::Database &db)
{
    GenreNames = QStringList(257);
    GenreIds.clear();
    GenreList list = LoadGenreList(db);
    GenreNames = std::move(list.names);
    GenreIds = std::move(list.ids);
}

int AudioFileReader::FindInLibrary(jet::Database &db, const QString &folderPath, const QString &fileName)
{
    try {
        // Asked for every file of a scan, twice, while the library does not
        // change: the names a folder holds in the library are read once,
        // through one statement prepared once per database. The folder is
        // looked up in the library's collation, so the index on the path
        // serves; the exact file is its folder and its name compared as they
        // stand (two names that differ in case are two files).
        if (!m_libraryTest || m_libraryTestConnection != db.connection().get()) {
            forgetDatabase();
            m_libraryTest = std::make_unique<jet::RowReader>(
                db, QStringLiteral("select path, dname from db_all where path = ?"));
            m_libraryTestConnection = db.connection().get();
        }
        auto folder = m_libraryFolders.constFind(folderPath);
        if (folder == m_libraryFolders.constEnd()) {
            QHash<QString, int> names;
            m_libraryTest->run({folderPath});
            while (m_libraryTest->next()) // to the end, so the statement lets go of the database
                if (m_libraryTest->value(0).toString() == folderPath)
                    ++names[m_libraryTest->value(1).toString()];
            folder = m_libraryFolders.insert(folderPath, names);
        }
        return folder->value(fileName);
    } catch (...) {
        forgetDatabase();
        return 0;
    }
}

void AudioFileReader::forgetDatabase()
{
    m_libraryTest.reset();
    m_libraryTestConnection = nullptr;
    m_libraryFolders.clear();
}

bool AudioFileReader::ExtractCover(const QString &fid, const QString &path, Cover &cover)
{
    cover = Cover();
    if (m_player.PictureCount() == 0)
        return false;
    const QString folder = m_context.dataPath() + QStringLiteral("/Image");
    cover.target = folder + u'/' + fid.trimmed() + QStringLiteral(".jpg");
    // One there already, or one this scan writes already (a file with the same FID).
    if (m_coversQueued.contains(cover.target) || QFile::exists(cover.target))
        return true;
    QDir().mkpath(folder);
    // The picture is read straight from its frame: the rest of the tag, of
    // whatever size, is not loaded for it.
    QByteArray jpeg = gxmplay::firstPicture(path);
    if (!jpeg.startsWith("\xff\xd8")) {
        QBuffer buffer(&jpeg);
        QImageReader reader(&buffer);
        reader.setAllocationLimit(kPictureDecodeMegabytes);
        const QImage image = reader.read();
        jpeg.clear();
        QBuffer out(&jpeg);
        if (image.isNull() || !out.open(QIODevice::WriteOnly) || !image.save(&out, "JPEG", 90))
            return false;
    }
    m_coversQueued.insert(cover.target);
    cover.jpeg = jpeg;
    return true;
}

QString AudioFileReader::errorLogPath() const
{
    return intakeErrorLogPath(m_context.dataPath());
}

void AudioFileReader::appendErrorLog(const QString &path, const QString &reason)
{
    appendIntakeErrorLog(m_context.dataPath(), path, reason);
}

void AudioFileReader::logUnstorableName(const QString &folder, const QByteArray &name, bool isFolder)
{
    appendErrorLog(shell::escapedName(QFile::encodeName(folder) + name) +
                       (isFolder ? QStringLiteral("/") : QString()),
                   intakereason::UnstorableName);
}

QString AudioFileReader::FormatTrack(const QString &track)
{
    return tvl::FormatTrack(track);
}

void AudioFileReader::SplitFileName(const QString &fileName, QString &artist, QString &title)
{
    tvl::SplitFileName(fileName, artist, title);
}

QString AudioFileReader::DriveName(const shell::DriveInfo &drive, const QString &discId)
{
    if (drive.driveType == shell::DriveCdRom)
        return drive.volumeName + u' ' + discId;
    if (!drive.volumeName.isEmpty())
        return drive.volumeName;
    return QStringLiteral("Laufwerk (") + drive.rootPath + u')';
}

void AudioFileReader::fillRecord(TagRecord &tag, QString &title, QString &artist, QString &album,
                                 QString &comment, QString &genreText, const QString &fileName)
{
    const int setting = m_context.settings().ID3v2Tags;
    const gxmplay::GXMPlay3 &p = m_player;
    album = ChooseTagValue(p.V1Album(), p.V2Album(), false, 255, setting);
    TagRecord::setText(tag.Id3Album, album);
    ImportedArtistAndTitle(p.V1Artist(), p.V2Artist(), p.V1Title(), p.V2Title(), setting, fileName, artist,
                           title);
    TagRecord::setText(tag.Id3Title, title);
    TagRecord::setText(tag.Id3Artist, artist);

    m_fields.clear();
    m_fields.AddID3v2Tags(QStringLiteral("COMM"), p.V2Comments());
    m_fields.AddID3v2Tags(QStringLiteral("USER"), p.V2UserTexts());

    // The genre byte is the number of the genre the row gets, as the tag
    // writer makes it from the row: the ID3v2 genre (a number of it by its
    // name), else the ID3v1 genre.
    const int n = p.V1GenreNumber();
    genreText = ImportedValue(QStringLiteral("Genre"), n == 255 ? QString() : QString::number(n), p.V2Genre(),
                              setting, GenreNames);
    tag.Id3Genre = quint8(GenreIds.value(genreText.toLower(), 255));

    TagRecord::setText(tag.Id3Year, ChooseTagValue(p.V1Year(), p.V2Year(), true, 4, setting));
    comment =
        ChooseTagValue(p.V1Comment(), m_fields.FindID3v2TagName(QString(), QStringLiteral("COMM")).Value,
                       false, 255, setting);
    TagRecord::setText(tag.Id3Comment, comment);
    const int rating = p.StoredRating();
    TagRecord::setText(tag.Note, rating >= 49 && rating <= 53 ? QString(QChar(rating)) : QStringLiteral("0"));
    TagRecord::setText(tag.BPM, ChooseTagValue(p.StoredBpm(), p.V2Bpm(), false, 3, setting));
    TagRecord::setText(tag.Track, ChooseTagValue(p.V1Track(), p.V2Track(), false, 2, setting));
    tag.FrameStart = p.StoredFrameStart();
    tag.FrameStop = p.StoredFrameStop();
    tag.Normalize = qint16(p.StoredNormalize());
    tag.DBit = p.BitRate();
    tag.DKhz = p.SampleRate();
    tag.DTimeMsec = p.DurationMs();
}

void AudioFileReader::insertStagedRow(jet::Database &db, const QVariantMap &row)
{
    StagedRowInserter().insert(db, row);
}

void StagedRowInserter::insert(jet::Database &db, const QVariantMap &row)
{
    bool same = m_columns.size() == row.size();
    qsizetype i = 0;
    for (auto it = row.cbegin(); same && it != row.cend(); ++it)
        same = it.key() == m_columns[i++];
    if (!same) {
        m_columns = row.keys();
        QStringList columns;
        for (const QString &column : std::as_const(m_columns))
            columns << u'[' + column + u']';
        m_sql = QStringLiteral("insert into temp_mp3import (") + columns.join(u',') +
                QStringLiteral(") values (") + QStringList(m_columns.size(), QStringLiteral("?")).join(u',') +
                u')';
    }
    QVariantList values;
    values.reserve(row.size());
    for (auto it = row.cbegin(); it != row.cend(); ++it)
        values << it.value();
    try {
        db.Execute(m_sql, values);
    } catch (...) {
        // The file still counts as read; its row is missing, as a failed
        // save has always been handled.
    }
}

ReadAhead::Reading AudioFileReader::readFile(const QString &filePath)
{
    ReadAhead::Reading reading = m_readAhead ? m_readAhead->take(filePath) : ReadAhead::read(filePath);
    // The same file reached by another path may have had its record written
    // after this reading was made.
    if (reading.identity && m_written.contains({reading.identity->id.device, reading.identity->id.inode})) {
        syncWrites();
        reading = ReadAhead::read(filePath);
    }
    m_player.ReadTags(reading.data);
    return reading;
}

AudioFileReader::Outcome AudioFileReader::ReadAudioFile(jet::Database &db, const QString &filePath,
                                                        const shell::DriveInfo &drive, const QString &discId)
{
    const qsizetype slash = filePath.lastIndexOf(u'/');
    const QString fileName = filePath.mid(slash + 1);
    const QString folderPath = filePath.left(slash + 1);
    // Rows waiting for their record go to the disk in groups, not one sync
    // each, and on once they are there.
    if (m_writtenRows.size() >= kRowsPerGroup)
        syncGroup();
    passReady(&db);
    if (FindInLibrary(db, folderPath, fileName) > 0)
        return Outcome::Known;

    // Every file starts from an empty record, so nothing of the previous
    // file can reach this one's row or tag record.
    TagRecord tag;
    const ReadAhead::Reading reading = readFile(filePath);
    tag.BlockVersion = qint16(m_player.BlockVersion());
    const bool quickValid = m_player.SampleRate() != 0 && m_player.BlockVersion() == 300 &&
                            m_player.BitRate() != 0 && m_player.DurationMs() != 0;
    if (!quickValid) {
        tag.BlockVersion = 0;
        // The player reads the whole stream in both calls; a second read
        // only helps when the first gave no audio data.
        const bool streamValid =
            m_player.SampleRate() != 0 && m_player.BitRate() != 0 && m_player.DurationMs() != 0;
        if (!streamValid && m_player.ReadFileFull(filePath) <= 0) {
            appendErrorLog(filePath);
            return Outcome::Failed;
        }
    }

    const QString oldFid = m_player.StoredFid().trimmed();
    // One moment for the file: its new FID and its import time.
    const QDateTime importTime = QDateTime::currentDateTime();
    TagRecord::setText(tag.FID, MakeFID(oldFid, importTime));
    QString title, artist, album, comment, genreText;
    fillRecord(tag, title, artist, album, comment, genreText, fileName);
    const QString fid = TagRecord::text(tag.FID).trimmed();

    // The row is for the file that was read: one that is gone, or was
    // replaced or changed since (a copy still being written, say), is
    // neither written to nor staged; the next scan reads it afresh.
    const std::optional<FileIdentity> now = FileIdentity::of(filePath);
    if (!now || now != reading.identity) {
        appendErrorLog(filePath);
        return Outcome::Failed;
    }
    if (m_player.SkippedPictureBytes() > 0)
        appendErrorLog(filePath, QStringLiteral("Bild mit %1 Bytes übersprungen (Grenze %2 Bytes)")
                                     .arg(m_player.SkippedPictureBytes())
                                     .arg(gxmplay::kPictureLimitBytes));

    const bool recordWritten = tag.BlockVersion != 300 || fid != oldFid;
    if (recordWritten)
        MarkTagRecord(tag);

    QVariantMap row;
    const QString note = TagRecord::text(tag.Note);
    if (note != u"0" && !note.isEmpty())
        row.insert(QStringLiteral("Note"), note);
    row.insert(QStringLiteral("FID"), fid);
    row.insert(QStringLiteral("Titel"), title.left(255));
    row.insert(QStringLiteral("Interpret"), artist.left(255));
    // The year as the record holds it: four characters, blank-padded.
    row.insert(QStringLiteral("Jahr"),
               vbrt::fromWindows1252(QByteArray(tag.Id3Year, 4)).replace(QChar(0), u' '));
    row.insert(QStringLiteral("Genre"), genreText);
    row.insert(QStringLiteral("Album"), album.left(255));
    row.insert(QStringLiteral("Kommentar"), comment.left(255));
    row.insert(QStringLiteral("Kategorie"), m_player.V2Category());
    auto comm = [this](const char *name) {
        return m_fields.FindID3v2TagName(QString::fromLatin1(name), QStringLiteral("COMM")).Value;
    };
    auto user = [this](const char *name) {
        return m_fields.FindID3v2TagName(QString::fromLatin1(name), QStringLiteral("USER")).Value;
    };
    row.insert(QStringLiteral("Stimmung"), comm("DedizIdazo_Mood"));
    row.insert(QStringLiteral("Situation"), comm("DedizIdazo_Situation"));
    row.insert(QStringLiteral("Tempo"), comm("DedizIdazo_Tempo"));
    for (int i = 1; i <= 5; ++i)
        row.insert(QStringLiteral("User%1").arg(i),
                   user(QStringLiteral("Tavolier_User%1").arg(i).toLatin1().constData()));
    row.insert(QStringLiteral("Image"), user("Tavolier_Image"));
    QString dname = fileName;
    while (dname.endsWith(u' '))
        dname.chop(1);
    row.insert(QStringLiteral("DName"), dname);
    row.insert(QStringLiteral("Path"), folderPath.trimmed());
    row.insert(QStringLiteral("DTSImport"), importTime);
    const int duration = m_player.DurationMs();
    row.insert(QStringLiteral("DTimeMsec"), duration);
    row.insert(QStringLiteral("DTime"), FormatMilliseconds(duration, 3));
    row.insert(QStringLiteral("DKhz"), m_player.SampleRate());
    row.insert(QStringLiteral("DBit"), m_player.BitRate());
    if (m_player.StoredNormalize() > 0)
        row.insert(QStringLiteral("Normalize"), m_player.StoredNormalize());
    // The stored cue frames are taken when they form a sensible pair.
    int frameStart = 0;
    int frameStop = 0;
    if (tag.FrameStart >= 0 && tag.FrameStop > tag.FrameStart) {
        frameStart = tag.FrameStart;
        frameStop = tag.FrameStop;
    }
    if (frameStop == 0)
        frameStop = int(vbrt::roundHalfEven(duration / kFrameDurationMs));
    row.insert(QStringLiteral("FrameStart"), frameStart);
    row.insert(QStringLiteral("FrameStop"), frameStop);
    const QString track = TagRecord::text(tag.Track).trimmed();
    if (vbrt::Val(track) > 0)
        row.insert(QStringLiteral("Track"), FormatTrack(track));
    const QString bpm = TagRecord::text(tag.BPM).trimmed();
    if (vbrt::Val(bpm) > 0)
        row.insert(QStringLiteral("BPM"), bpm);
    // The file as read; a row that waits for its record takes the file as it
    // stands once the record is on the disk.
    row.insert(QStringLiteral("DTSDatei"), reading.modified);
    row.insert(QStringLiteral("DLen"), now->size);
    row.insert(QStringLiteral("DriveTyp"), drive.driveType);
    row.insert(QStringLiteral("DriveName"), DriveName(drive, discId));
    Cover cover;
    if (ExtractCover(fid, filePath, cover))
        row.insert(QStringLiteral("Image"), fid + QStringLiteral(".jpg"));

    // The commit takes the row only while its file is still this one.
    const QString stagedKey = folderPath.trimmed() + dname;
    if (!recordWritten && cover.jpeg.isEmpty()) {
        if (m_stagedFiles)
            m_stagedFiles->insert(stagedKey, StagedFile{filePath, *now});
        passRow(std::move(row), &db);
        return Outcome::Staged;
    }
    // Written and synced beside the scan, the record and the cover in the
    // same batches; the row follows once they are on the disk. A reading
    // made ahead through another path of the file lacks the record.
    if (m_readAhead && recordWritten)
        m_written.insert({now->id.device, now->id.inode});
    WrittenRow written{std::move(row), stagedKey, filePath, std::nullopt, 0};
    if (!recordWritten)
        written.staged = *now;
    queueWrites(filePath, recordWritten ? &tag : nullptr, cover, std::move(written));
    if (!m_rowSink)
        settleAll(&db);
    return Outcome::Staged;
}

} // namespace tvl
