#pragma once
// A change made by a new file beside the real one (FileChange.h): the new
// file made (NewFile.h), written whole with the real file's owner,
// permissions, extended attributes and (where kept) time, then put in the
// real file's place. A replacement gets its name beside first and is
// exchanged with the real file where the file system can (the replaced
// file, still named, then looked at once more); elsewhere it is renamed
// over it, and the replaced file, which this writer still holds, tells
// whether another program wrote into it in the moment between the last
// look and the rename. A file that did not exist takes its name, never
// over one another program made meanwhile.
#include "platform/fileid/FileId.h"
#include "platform/safewrite/NewFile.h"

#include <QByteArray>

#include <ctime>
#include <memory>

struct stat;

namespace tvl::safewrite {

class ChangeStatus;
class HeldFile;
class NewContent;
class WriteJournal;

class BesideChange {
public:
    BesideChange(HeldFile &file, const NewContent &content, ChangeStatus &status)
        : m_file(file), m_content(content), m_status(status)
    {
    }
    BesideChange(const BesideChange &) = delete;
    BesideChange &operator=(const BesideChange &) = delete;

    // InPlace: the new file cannot be made, or cannot carry the real one's
    // owner and attributes, so the change is made in place (nothing of the
    // new file stays).
    enum class Made { Done, InPlace, Failed };
    // The new file, made and on record in journal where a kill could leave it.
    Made make(const std::shared_ptr<WriteJournal> &journal);
    // Its content, owner, permissions, attributes and (keepTime) the real
    // file's time.
    Made write(bool keepTime);

    // A replacement: its name beside the real one.
    bool nameBeside();
    // The real name still holds the file its writer locked, as it read it.
    bool realAsRead();
    // The replacement takes the real file's place; false when it did not
    // (the real file stands as it was, or as another program left it).
    bool replace();
    // A file that did not exist takes its name.
    bool takeName();
    // Its folder could not be synced once it was placed (errno error).
    void folderNotSynced(int error);

    bool placed() const { return m_placed; }
    bool recorded() const { return m_new.recorded(); }
    int handle() const { return m_new.handle(); }
    const QByteArray &path() const { return m_new.path(); }
    // Not placed: it goes.
    void drop() { m_new.drop(); }
    // As a kill leaves it.
    void abandon() { m_new.abandon(); }

private:
    bool copyAttributes();
    // The new file is closed and the real file let go, for a mount that
    // refuses to rename an open file or over one; false (the change failed)
    // where the close reports an error, or the real file's name no longer
    // leads to what this writer read.
    bool letGoForPlacing();
    // Placed: the change is told.
    void nowPlaced();
    // After a rename without the exchange: true where the real file was not
    // written into since the look before the rename; else its bytes take
    // the name back and the change fails. before: the moment before the
    // rename; madeBefore: the replacement as seen then.
    bool replacedUnchanged(const timespec &before, const struct stat *madeBefore);
    // A time the rename stamped on the replaced file, as its writer read it
    // otherwise.
    bool onlyStamped(const struct stat &held, const timespec &before, bool madeStamped) const;

    HeldFile &m_file;
    const NewContent &m_content;
    ChangeStatus &m_status;
    NewFile m_new;
    bool m_placed = false;
};

} // namespace tvl::safewrite
