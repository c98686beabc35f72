#pragma once
// Profile (INI) files with the Windows profile functions' rules: section and
// key names compare without regard to case; every call reads the file anew,
// so a read sees what another program wrote a moment before; comments, blank
// lines and order are kept. A write is a read-modify-write under a lock file
// ("<file>.lock"), replacing the file atomically, so programs writing one
// file at the same time lose nothing and a reader never sees half a file.
// Files are read as UTF-8, or as Windows-1252 when they are not valid UTF-8,
// and rewritten in the encoding and line ends they were read with (a value
// the code page cannot hold, or Windows-1252 bytes that would then read as
// UTF-8, turn a Windows-1252 file into UTF-8 rather than losing or changing
// characters). New files are UTF-8 with LF line ends.
//
// A profile file is opened as every file from outside is (shell's
// OutsideFile): without waiting, only a regular file of at most
// MaxProfileBytes. Anything else (a pipe, a device, a folder, a file too
// large) is read as a missing file is, said once per program on standard
// error with its name and the reason, and never written over. So is a file
// that was read but is no text (a NUL byte or another control character
// no settings file holds, as in a binary file): it holds no values, and no
// key is ever added to it. Text in UTF-8 or Windows-1252 reads as ever.
//
// A file name is used as given (a relative name is relative to the current
// directory); an empty file name reads as a missing file and is never written.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tvl::ini {

// The largest profile file read. Settings files hold a few kilobytes, a
// language file some tens; every read of a value reads the whole file again.
constexpr qint64 MaxProfileBytes = qint64(1) << 20;

// The value of a key, or defaultValue when the key is missing. Blanks around
// the value and one pair of matching quotes around it are removed; at most
// size - 1 characters are returned, as a buffer of size characters holds.
QString GetPrivateProfileString(const QString &section, const QString &key, const QString &defaultValue,
                                const QString &fileName, int size = 260);

// The lines of a section as the Windows function fills its buffer: each line
// (key=value, blanks around both removed; comment and blank lines left out)
// followed by a '\0'. When that text and the final '\0' do not fit into size
// characters, the first size - 2 characters are returned. Empty when the
// section is missing or empty.
QString GetPrivateProfileSection(const QString &section, const QString &fileName, int size = 32767);

// Writes key=value into the section, creating file and section when missing.
// A null value (std::nullopt) deletes the key; an empty text writes "key=".
// Line breaks inside a value are written as blanks. A section or key the
// file cannot hold (a line break in either; a key with "=" or a leading ";";
// a key that starts with "[" with a value holding "]") is refused.
// False when the file could not be written (nothing changed then).
bool WritePrivateProfileString(const QString &section, const QString &key,
                               const std::optional<QString> &value, const QString &fileName);

// Deletes a section with all its lines (the Windows function with a null key).
bool DeletePrivateProfileSection(const QString &section, const QString &fileName);

// Beyond the Windows functions: the whole value (no length limit, no quote
// removal), or nullopt when the key is missing.
std::optional<QString> readValue(const QString &fileName, const QString &section, const QString &key);

// One reading of a profile file for many lookups in a row (all texts of a
// catalogue): the answers GetPrivateProfileString gives for the file as it
// was when the snapshot was made.
class ProfileSnapshot {
public:
    explicit ProfileSnapshot(const QString &fileName);
    ~ProfileSnapshot();
    ProfileSnapshot(const ProfileSnapshot &) = delete;
    ProfileSnapshot &operator=(const ProfileSnapshot &) = delete;
    QString GetPrivateProfileString(const QString &section, const QString &key, const QString &defaultValue,
                                    int size = 260) const;
    // Why the file is there but could not be read, as readFailure says it;
    // empty when it was read or is missing.
    QString failure() const;

private:
    struct Data;
    std::unique_ptr<Data> m_data;
};

// Why the file cannot be read as a profile (its name is not part of it:
// "es ist eine Pipe, keine Datei", "Keine Berechtigung"); empty when it can,
// when it is missing, and when it was read but holds no text (that is said
// once on standard error, and the file reads as holding no values).
QString readFailure(const QString &fileName);

// Why the last write or delete of this thread failed: the file and the
// reason ("<file>.lock: ein anderes Programm hält sie", "<file>: es ist eine
// Pipe, keine Datei", the safe-write layer's text); empty after one that worked.
QString lastWriteFailure();

// Section names and the key names of one section, in file order.
QStringList sectionNames(const QString &fileName);
QStringList keyNames(const QString &fileName, const QString &section);

// Test seam: while set, a write whose target path makes the function return
// true fails as a refused or full disk would (the file stays unchanged).
// Test seam: makes reading the given files fail as an unreadable file would.
void setReadFault(std::function<bool(const QString &path)> fault);
void setWriteFault(std::function<bool(const QString &path)> fault);

} // namespace tvl::ini
