#pragma once
// Vaultpacker, the database compaction job: compacts the station's databases
// (the library database and the tree, temp, cue-image and index databases of
// the data folder), each only when its file grew by more than 10 MiB since
// its last compaction. A database is replaced only by a compacted copy whose
// integrity and row counts were checked, and only while no other program has
// it open; one that cannot be compacted is tried again later in the run.
// Started without a number it registers itself in the job file and ends.
#include "foundation/ProgramContext.h"
#include "jobcommon/JobFile.h"
#include "platform/gxmessage/GXMessage.h"

#include <QObject>
#include <QTimer>

#include <array>

namespace tvl {

class Vaultpacker : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kGrowthLimit = 10485760; // 10 MiB

    struct Options {
        int firstTickMs = 5000; // Timer1 after the start
        int retryMs = 5000;     // Timer1 after a failed slot
    };
    struct Slot {
        QString path;
        QString state; // "0" at start, "OK" when done, else the failures so far
        QString key;   // key in the job file's Vaultpacker.Size and .Time
    };

    Vaultpacker(ProgramContext &context, Options options, QObject *parent = nullptr);
    explicit Vaultpacker(ProgramContext &context, QObject *parent = nullptr)
        : Vaultpacker(context, Options{}, parent)
    {
    }

    // The start with the program's arguments. False for a registration run
    // (the job is registered and the program ends); true when the work runs
    // and finished() will follow.
    bool start(const QStringList &arguments);
    void registerJob();

    qint32 MessageHandle() const { return m_message.MessageHandle(); }
    const std::array<Slot, 11> &compactionTable() const { return m_slots; }

signals:
    void finished();

private:
    void fillSlots();
    void tick();
    // One slot; false when it failed (its failure count went up).
    bool CompressEntry(int slot);
    void finalReport();

    ProgramContext &m_context;
    Options m_options;
    JobFile m_jobFile;
    gxmessage::GXMessage m_message; // GXMessage1
    QTimer m_timer;                 // Timer1
    qint32 m_schedulerHandle = 0;
    std::array<Slot, 11> m_slots;
    int m_cursor = 0;
};

} // namespace tvl
