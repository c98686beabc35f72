#pragma once
// What the file system of a mount cannot do, learned once per mount: a
// writer asks the file system the first time, and where it answers that it
// cannot, every later change on that mount takes its fallback at once.
// A file system mounted again (through another device too) is another
// mount and is asked anew.
#include <QByteArray>

namespace tvl::shell {

enum class Ability : unsigned {
    RenameFlags = 1,    // renameat2's RENAME_NOREPLACE and RENAME_EXCHANGE
    HardLinks = 2,      // a second name for a file
    UnnamedFiles = 4,   // files made without a name (O_TMPFILE)
    UserAttributes = 8, // extended attributes in the "user." name space
};

// Whether the mount of the name `name` in the open folder dir (AT_FDCWD:
// name is a path; an empty name: dir itself) is known to lack ability.
bool mountLacks(int dir, const QByteArray &name, Ability ability);
// Notes that the mount of that name lacks ability.
void noteMountLacks(int dir, const QByteArray &name, Ability ability);

} // namespace tvl::shell
