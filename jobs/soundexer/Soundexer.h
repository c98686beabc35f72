#pragma once
// Soundexer, the phonetic index job: fills the phonetic word index of the
// library (index_phonetic_all) for every track, one row per code word of the
// phonetic key of its artist, title and album, tells the station's library
// program how far it has got and when it is done, and ends. The index is
// emptied in the same transaction before it is filled, so every run leaves
// the same index. From its start to its end a run holds its run mark on the
// data folder, so the compaction job can wait until it has ended. A run
// that could not fill the index (a full disk, a database that cannot be
// read) says why in the job log and ends with a failure exit code.
#include "foundation/ProgramContext.h"
#include "foundation/RunMark.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/gxmessage/GXMessage.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace tvl {

constexpr qint32 MsgIndexProgress = 1080;
constexpr qint32 MsgIndexDone = 1081;

class Soundexer : public QObject {
    Q_OBJECT
public:
    struct Options {
        int tickMs = 5000; // Timer1
    };

    Soundexer(ProgramContext &context, Options options, QObject *parent = nullptr);

    // Sets the library program as the target, marks the run and arms the
    // timer.
    void start();
    qint32 MessageHandle() const { return m_message.MessageHandle(); }

    // Fills tableName from the db_all columns of fieldList (comma-separated,
    // in that order); with nameFlag each row's Field names its column as
    // written in the list. False when the index could not be filled
    // (database, table or a column missing, or the writes not stored); the
    // table then keeps what it held, and failure() says why.
    bool soundexer(const QString &tableName, const QString &fieldList, bool nameFlag);

    struct Failure {
        qint32 number = 0; // 0: none
        QString text;
    };
    const Failure &failure() const { return m_failure; }
    // What the program ends with: 0 after a run that filled the index.
    int exitCode() const { return m_failure.number == 0 ? 0 : 1; }
    // What the run did, once it has ended.
    const JobDone &done() const { return m_done; }

signals:
    void finished();

private:
    void tick();

    ProgramContext &m_context;
    Options m_options;
    gxmessage::GXMessage m_message;     // GXMessage1
    QTimer m_timer;                     // Timer1
    std::unique_ptr<RunMark> m_runMark; // while the run lasts
    Failure m_failure;
    qint32 m_tracksRead = 0;
    JobDone m_done;
};

} // namespace tvl
