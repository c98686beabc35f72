#pragma once
// A change made in the real file itself (FileChange.h), under the undo
// journal: the ranges it writes, their old and new bytes on record before
// the file is touched, the mark that tells every writer the file may be
// torn, then the new bytes, the length and the kept time; and the undo,
// which puts the old bytes back.
#include "platform/safewrite/JournalRecord.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace tvl::safewrite {

class ChangeStatus;
class HeldFile;
class NewContent;
class WriteJournal;

class InPlaceChange {
public:
    InPlaceChange(HeldFile &file, const NewContent &content, ChangeStatus &status)
        : m_file(file), m_content(content), m_status(status)
    {
    }
    InPlaceChange(const InPlaceChange &) = delete;
    InPlaceChange &operator=(const InPlaceChange &) = delete;

    enum class Ready { Nothing, Ready, Failed };
    // Puts the change's undo on record in journal and marks the file.
    // moved: where the first old bytes that move land (-1: none move);
    // keepTime: the file keeps its modification time. Nothing: the file
    // holds the new content already.
    Ready prepare(const std::shared_ptr<WriteJournal> &journal, qint64 moved, bool keepTime);
    // The new bytes into the file; false (and put back) where they could
    // not all go in, or another program changed the file since it was read.
    bool write();
    // The file as this writer left it: what it is checked against until
    // the change ends.
    const fileid::FileVersion &left() const { return m_left; }
    // Puts the old bytes back where the file still holds what this writer
    // wrote: an edit another program made since stays whole.
    void undo();
    // The change has ended, made or undone: its mark goes. False where its
    // undo failed and the journal keeps its record for the next start.
    bool end();
    // As a kill leaves it: nothing more is done.
    void abandon() { m_marked = false; }

private:
    // The ranges the change writes; false where they are none.
    bool findRanges(qint64 moved);
    bool putOnRecord();
    // The mark that tells any writer the file may be torn.
    bool putChangeMark();

    HeldFile &m_file;
    const NewContent &m_content;
    ChangeStatus &m_status;
    std::shared_ptr<WriteJournal> m_journal;
    std::vector<UndoRecord::Range> m_ranges;         // what the change writes
    std::vector<std::pair<quint32, quint32>> m_sums; // the CRC-32 of each range's old and new bytes
    std::vector<QByteArray> m_oldBytes;              // each range's old bytes where read already (else empty)
    bool m_moving = false;                           // old bytes move (all from a range on is new)
    bool m_keepTime = false;                         // the file keeps its modification time
    quint32 m_change = 0;                            // the number the record and the mark name
    qint64 m_recordAt = -1;                          // the undo's place in the journal
    qint64 m_dataAt = -1;                            // where its bytes begin there
    fileid::FileVersion m_left;
    bool m_marked = false;  // the file carries the change's mark
    bool m_touched = false; // the file was changed
    bool m_written = false; // all the new bytes went in (m_left is the file as they left it)
    bool m_kept = false;    // its undo failed: the journal keeps its record
};

} // namespace tvl::safewrite
