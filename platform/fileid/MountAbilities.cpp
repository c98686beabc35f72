#include "platform/fileid/MountAbilities.h"

#include "platform/shell/Drives.h"

#include <QList>

#include <atomic>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace tvl::fileid {

namespace {

using Key = std::pair<quint64, quint64>; // device, mount id

// Kept beside what a mount lacks: its type was read.
constexpr unsigned kTyped = 1u << 31;
// What is learned from the mount's type, not from the file system's answers.
constexpr unsigned kByType = unsigned(Ability::PlacedWrites) | unsigned(Ability::RenameKeepsTimes) |
                             unsigned(Ability::RenameOpenFiles) | unsigned(Ability::ExtendedAttributes) |
                             unsigned(Ability::LastingInodes) | unsigned(Ability::FolderRenames) |
                             unsigned(Ability::PromptTimes);

bool keyFrom(const struct statx &st, Key &key)
{
    if (!(st.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)))
        return false;
    key = {quint64(::makedev(st.stx_dev_major, st.stx_dev_minor)), quint64(st.stx_mnt_id)};
    return true;
}

bool keyOf(int dir, const QByteArray &name, Key &key)
{
    struct statx st {};
    const int flags = AT_SYMLINK_NOFOLLOW | (name.isEmpty() ? AT_EMPTY_PATH : 0);
    return ::statx(dir, name.constData(), flags, STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &st) == 0 &&
           keyFrom(st, key);
}

// What /proc/self/mountinfo says of the mount of the name `name` in dir:
// its type ("ext4", "fuse.fusefat"), the folder of its file system at its
// top ("/" unless a folder was bound there) and where it is mounted; empty
// where it is not found.
struct MountLine {
    QByteArray type;
    QByteArray root;
    QByteArray point;
};

MountLine mountLine(int dir, const QByteArray &name)
{
    struct statx st {};
    const int flags = AT_SYMLINK_NOFOLLOW | (name.isEmpty() ? AT_EMPTY_PATH : 0);
    // The id mountinfo lists, not the unique one.
    if (::statx(dir, name.constData(), flags, STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID))
        return {};
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray info;
    char buffer[16384];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        info.append(buffer, n);
    }
    ::close(fd);
    // "<id> <parent> <major:minor> <root> <mount point> <options> [<tags>] - <type> <source> <options>"
    const QByteArray id = QByteArray::number(st.stx_mnt_id) + ' ';
    for (const QByteArray &line : info.split('\n')) {
        if (!line.startsWith(id))
            continue;
        const qsizetype dash = line.indexOf(" - ");
        if (dash < 0)
            return {};
        const QByteArrayList fields = line.left(dash).split(' ');
        const QByteArray rest = line.mid(dash + 3);
        if (fields.size() < 5)
            return {};
        return {rest.left(rest.indexOf(' ')), shell::unescapeMountField(fields[3]),
                shell::unescapeMountField(fields[4])};
    }
    return {};
}

// The file systems whose inode numbers stay from one mount to the next.
bool keepsInodes(const QByteArray &type)
{
    static const QByteArrayList kKeeping{"ext2",    "ext3",     "ext4", "xfs",    "btrfs", "f2fs",
                                         "jfs",     "reiserfs", "zfs",  "nilfs2", "ntfs3", "ntfs",
                                         "hfsplus", "nfs",      "nfs4", "ceph",   "ocfs2", "gfs2"};
    return kKeeping.contains(type);
}

// What a mount of that kind is known to do wrongly, or not at all.
unsigned lacksByType(const MountLine &mount)
{
    unsigned lacks = mount.type == "fuse.fusefat"
                         ? unsigned(Ability::PlacedWrites) | unsigned(Ability::RenameKeepsTimes) |
                               unsigned(Ability::FolderRenames)
                         : 0;
    if (mount.type == "fuse.smbnetfs")
        lacks |= unsigned(Ability::RenameOpenFiles) | unsigned(Ability::ExtendedAttributes) |
                 unsigned(Ability::PromptTimes);
    // The FUSE library numbers the nodes it meets from 1, its top folder;
    // a driver that numbers its files itself gives its top folder the
    // number its file system has. (A folder bound in place of the top
    // tells neither.)
    const bool fuse = mount.type == "fuse" || mount.type == "fuseblk" || mount.type.startsWith("fuse.");
    struct stat top {};
    const bool keeps =
        fuse ? mount.root == "/" && ::stat(mount.point.constData(), &top) == 0 && top.st_ino != 1
             : keepsInodes(mount.type);
    if (!keeps)
        lacks |= unsigned(Ability::LastingInodes);
    return lacks;
}

class Mounts {
public:
    unsigned lacking(const Key &key)
    {
        std::lock_guard lock(m_mutex);
        forgetWhereMountsChanged();
        for (const auto &[known, lacks] : m_known)
            if (known == key)
                return lacks;
        return 0;
    }
    void note(const Key &key, unsigned lacks)
    {
        std::lock_guard lock(m_mutex);
        forgetWhereMountsChanged();
        for (auto &[known, kept] : m_known)
            if (known == key) {
                kept |= lacks;
                return;
            }
        // Mounts come and go: the oldest are forgotten, and asked again where met again.
        if (m_known.size() >= kKept)
            m_known.erase(m_known.begin(), m_known.begin() + kKept / 2);
        m_known.emplace_back(key, lacks);
    }

private:
    // A mount that replaced another may have its device number and mount id
    // (kernels before 6.8 hand both out again once they are free): where
    // any mount of this process's namespace came or went since the last
    // look, what was learned is forgotten, and each mount asked again. The
    // kernel tells of such a change to whoever watches the mount table.
    void forgetWhereMountsChanged()
    {
        if (m_watch == kUnwatched)
            m_watch = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (m_watch < 0) {
            m_known.clear(); // nothing tells of a change: nothing is kept
            return;
        }
        pollfd changed{m_watch, POLLPRI, 0};
        if (::poll(&changed, 1, 0) > 0 && (changed.revents & (POLLPRI | POLLERR)))
            m_known.clear();
    }

    static constexpr size_t kKept = 64;
    static constexpr int kUnwatched = -2;
    std::mutex m_mutex;
    std::vector<std::pair<Key, unsigned>> m_known;
    int m_watch = kUnwatched; // the mount table, watched for changes
};

Mounts &mounts()
{
    static Mounts known;
    return known;
}

bool lacksOn(const Key &key, int dir, const QByteArray &name, Ability ability)
{
    unsigned lacks = mounts().lacking(key);
    if ((unsigned(ability) & kByType) && !(lacks & kTyped)) {
        lacks |= kTyped | lacksByType(mountLine(dir, name));
        mounts().note(key, lacks);
    }
    return lacks & unsigned(ability);
}

} // namespace

bool mountLacks(int dir, const QByteArray &name, Ability ability)
{
    Key key;
    return keyOf(dir, name, key) && lacksOn(key, dir, name, ability);
}

void noteMountLacks(int dir, const QByteArray &name, Ability ability)
{
    Key key;
    if (keyOf(dir, name, key))
        mounts().note(key, unsigned(ability));
}

unsigned mountIdFields()
{
    return STATX_MNT_ID | STATX_MNT_ID_UNIQUE;
}

std::optional<MountKey> mountKeyOf(const struct statx &seen)
{
    Key key;
    if (!keyFrom(seen, key))
        return std::nullopt;
    return MountKey{key.first, key.second};
}

bool mountLacksOn(int fd, const MountKey &key, Ability ability)
{
    return lacksOn({key.device, key.mount}, fd, {}, ability);
}

void noteMountLacksOn(const MountKey &key, Ability ability)
{
    mounts().note({key.device, key.mount}, unsigned(ability));
}

namespace {
std::atomic<unsigned> withheldAbilities{0};
} // namespace

void withholdAbilities(unsigned withheld)
{
    withheldAbilities = withheld;
}

bool abilityWithheld(Ability ability)
{
    return (withheldAbilities.load(std::memory_order_relaxed) & unsigned(ability)) != 0;
}

} // namespace tvl::fileid
