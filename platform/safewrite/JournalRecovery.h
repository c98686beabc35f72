#pragma once
// Making whole what killed writers left. The rules, all applied in
// JournalRecovery.cpp and nowhere else:
//
// 1. A record of a change made in place counts only while its file's name
//    in the journal folder leads to its journal, and only the journal's
//    last record of that file: a writer lets the name go once its change
//    is durable (or undone), before it reports it, so a change reported
//    durable is never undone, and a record another change of the file
//    followed is never applied.
// 2. Its undo is applied only where the file is provably the one the killed
//    writer left: the record's path (in the folder of the folder's identity,
//    where the record names one) leads to a file with the record's identity
//    (file system, inode and the birth a new file cannot share, FileId.h;
//    where either look knows no file system of its own, as FUSE tells none
//    and each mount gives it another device, the same inode born at the same
//    nanosecond), or the next writer of the file holds that file; where
//    neither look knows a file system of its own, identities cannot tell
//    (FileId.h) and the file at the record's path is proven by its mark
//    naming the record's change (ChangeMark.h) where its file system keeps
//    one, else by rule 3 alone, a new file of rule 7 by the unique name on
//    record; a file whose mark names another change is in another writer's
//    change and fails rule 2 wherever it lies,
// 3. in a state that writer could leave: a length between the old and the
//    new one, and every byte of every range the change writes the old or
//    the new byte there (a torn write leaves a mix of the two).
// 4. Then a file that holds every new byte at the new length stays new (the
//    change had ended); any other gets its old bytes and length back. Its
//    mark (ChangeMark.h) goes.
// 5. A file that fails 2 or 3 (another program changed it since, or it is
//    another file) is left as it is: the record is set aside under a name
//    of its own in the journal folder ("aside-..."), for a person to look
//    at, and logged once (standard error and the program's own log).
// 6. A record whose file cannot be reached or written now (its folder or
//    drive gone, read-only, held by a living writer) is kept and tried
//    again at the next start (or the next write of the file); a record is
//    never dropped without being applied or set aside.
// 7. A new file a killed writer made beside a real one goes when its name
//    still holds the file with the identity on record (judged by the record
//    that knows the most of it); never anything else. A replaced file left
//    at that name (its writer was stopped between the exchange and the
//    removal) goes too, unless another program wrote into it since: then it
//    takes its name back from the replacement.
// 8. A journal or record this program cannot read (another user's, another
//    format) is set aside where it stands in the way of a write, never
//    taken as a reason to refuse it.
#include "platform/fileid/FileId.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tvl::safewrite {

// Where the notices of recovery go besides standard error: each program
// hands them to its own log. Notices made before a sink is set (at the
// first start's recovery) wait for it. Each notice is told once.
void setJournalNotices(std::function<void(const QString &notice)> sink);
void noteJournal(const QString &notice);

// Makes folder the journal folder and recovers its journals, and those
// written before (in the early folder, WriteJournal.h).
void setJournalFolder(const QString &folder);

// Recovers every journal of the journal folder and of the early folder that
// no living writer holds.
void recoverJournals();

// Before the open file fd (locked by the caller, with the identity file) is
// changed: a change of it that a killed writer left is made whole or set
// aside. False, with the reason, when that must wait: also where the file's
// mark (ChangeMark.h) says a change is under way that no record here tells
// of (a writer of another station, whose journal folder is not this one)
// and the file is neither wholly old nor wholly new: it may be torn.
bool recoverFile(int fd, const fileid::FileId &file, QString *why);
// The same; found tells whether any record or mark of the file was met (where
// none was, the file was not touched).
bool recoverFile(int fd, const fileid::FileId &file, QString *why, bool &found);

} // namespace tvl::safewrite
