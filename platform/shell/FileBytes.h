#pragma once
// Bytes and attributes moved between open files, as the safe-write layer
// moves them, and the system's text for an error number.
#include <QString>

namespace tvl::shell {

// The system's text for errno value error.
QString systemText(int error);

// Copies length bytes of the open file in (from inAt) to the open file out
// (at outAt): in the kernel where the file system can, else through a
// buffer; each part goes on to the disk while the next is copied. False,
// with errno set, when not all of them could be copied.
bool copyRange(int in, qint64 inAt, int out, qint64 outAt, qint64 length);

// Copies every extended attribute (ACLs among them) of from to to, but the
// mark of a change under way (ChangeMark.h); false, with the reason in why,
// when one cannot be copied.
bool copyExtendedAttributes(int from, int to, QString &why);

} // namespace tvl::shell
