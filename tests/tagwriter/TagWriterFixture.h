#pragma once
// A data folder with a station database named in its settings, copies of the
// fixture MP3 files to write into, and helpers to queue tracks and read back
// what a pass left in a file.
#include "foundation/ProgramContext.h"
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "platform/audiogenie/AudioGenie.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"

#include <QDateTime>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <memory>

namespace tvl::test {

class TagWriterTest : public DataFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A copy of tests/fixtures/<fixture> named name in the music folder,
    // writable, with a modification time well in the past.
    QString musicFile(const QString &fixture, const QString &name);
    // A library track for the file, queued count times in db_edit.
    QString queueTrack(const QString &path, const QVariantMap &columns, int count = 1);
    void queue(const QString &fid, int count = 1);
    // The db_edit rows of a FID.
    int queued(const QString &fid);
    void setSetting(const QString &section, const QString &key, const QString &value);
    // A waiting picture for the FID in Image/save/ of the data folder.
    QString waitingPicture(const QString &fid);

    // One pass with a fresh program context; its log lines as
    // "action|detail|number|text" when log is given.
    qint32 pass(QStringList *log = nullptr);

    static TagRecord recordOf(const QString &path);

public:
    // The file's values as the importer reads them, by the columns they
    // land in: the ID3v2 texts as read, the comments and user texts by the
    // station's names ("Kommentar" the plain comment, "FID" the user text,
    // "record FID" the record's).
    static QMap<QString, QString> importedValues(const QString &path);

protected:
    static audiogenie::AudioGenie tagOf(const QString &path);
    static QDateTime modified(const QString &path);

    QString data;
    QString music;
    std::unique_ptr<FixtureDb> db;
    // The Labelsmith program set to run on a data folder of its own (with
    // db made there); the folder.
    QString ownDataFolder(QProcess &process);
    const QDateTime past = QDateTime(QDate(2015, 6, 1), QTime(8, 30, 15));
};

} // namespace tvl::test
