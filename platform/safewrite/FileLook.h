#pragma once
// What a writer compares of a file between the steps of its change: the
// length and the times a look at it shows (its identity is known already).
#include "platform/fileid/FileId.h"

#include <sys/stat.h>

namespace tvl::safewrite {

inline fileid::FileVersion seenAs(const struct stat &st)
{
    fileid::FileVersion seen;
    seen.size = st.st_size;
    seen.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    seen.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return seen;
}

// The same of the open file fd; false when it cannot be looked at.
inline bool lookAt(int fd, fileid::FileVersion &seen)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    seen = seenAs(st);
    return true;
}

// What shows that another program wrote into a file: its length and its
// modification time (a rename moves the change time of the file renamed,
// so where this writer renamed it only these two tell).
inline bool sameBytesStamp(const struct stat &st, const fileid::FileVersion &v)
{
    return st.st_size == v.size &&
           qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == v.modifiedNs;
}

} // namespace tvl::safewrite
