#pragma once
// A disk as the FUSE drivers a station's USB sticks and shares are mounted
// with show it: a folder passed through bindfs, a FAT (fusefat), exFAT
// (exfat-fuse) or NTFS (ntfs-3g) file system in an image file, or a folder
// shared by a server on localhost (ShareServer.h) and mounted through sshfs
// or, as an SMB share, through smbnetfs (path() is then the share's folder
// below the mount, as smbnetfs shows every server and share). These lack
// much that the kernel's own file systems have (files without a name,
// rename flags, hard links, extended attributes, birth times, an identity
// of their own, inode numbers that stay across mounts). Mounted in the test
// process's own mount namespace (MountNamespace.h), by a driver that runs
// as the test's child. It can be mounted again by a new driver, which puts
// it under another device number (exfat-fuse: through another loop device),
// as a stick plugged into another port, or again under the same number, as
// the same stick back in the same port. Without the driver, /dev/fuse or
// the rights for mounts, mounted() is false and reason() says why, for the
// test to skip with.
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QProcess;

namespace tvl::test {

class ShareServer;

class FuseFileSystem {
public:
    // LateErrors: a folder shown as fusefat shows a FAT stick, by a driver
    // of the tests' own whose closes of files opened for writing fail on
    // demand (failCloses), as a driver that keeps writes till the close.
    enum class Kind { Bindfs, Fat, Exfat, Ntfs, Sshfs, Smb, LateErrors };
    // The disks a station plugs in, and the shares it mounts.
    static constexpr Kind kKinds[] = {Kind::Bindfs, Kind::Fat, Kind::Exfat, Kind::Ntfs};
    static constexpr Kind kShareKinds[] = {Kind::Sshfs, Kind::Smb};
    static const char *nameOf(Kind kind);
    // Every kind: the disks, then the shares.
    static std::vector<Kind> disksAndShares();

    explicit FuseFileSystem(Kind kind);
    ~FuseFileSystem();
    FuseFileSystem(const FuseFileSystem &) = delete;
    FuseFileSystem &operator=(const FuseFileSystem &) = delete;

    bool mounted() const { return m_mounted; }
    QString reason() const { return m_reason; }
    QString path() const { return m_path; }
    // Mounted; or not, and then the test's output says which disk and why
    // (for a test that goes on with the next kind).
    bool mountedOrSaid() const;

    // Unmounts it and mounts the same disk at the same place by a new
    // driver, under another device number; false (reason() says why) when
    // that could not be done.
    bool mountThroughAnotherDevice();
    // Unmounts it (where it is mounted) and mounts the same disk again at
    // the same place under the device number it had, as the same stick put
    // back into the same port (exfat-fuse: through the same loop device).
    // Then looks up the paths of lookFirst (below path()) in their order,
    // as a person's file manager looks at what it shows first: a driver
    // that numbers the nodes it meets in that order numbers them anew.
    // False (reason() says why) when that could not be done.
    bool mountInSamePort(const QStringList &lookFirst = {});
    // Unmounts it, as a stick unplugged or a share gone: the empty folder it
    // was mounted on stays; false (reason() says why) when that could not be
    // done. mountInSamePort or mountThroughAnotherDevice bring it back.
    bool unmount();
    // LateErrors: from now on every close of a file opened for writing
    // only fails (EIO), or none does; false where that could not be set.
    bool failCloses(bool fail);

private:
    bool mountHere();
    // False (reason() says why) where the mount stood and could not be undone
    // at once (it goes once nothing uses it).
    bool unmountHere(bool keepLoop = false);
    // A small mount that takes the lowest free device number, for the disk
    // not to get it; kept till the end.
    bool holdDeviceNumber();

    Kind m_kind;
    QString m_source;     // the image file, or the folder bindfs or a share server passes on
    QString m_mountPoint; // where the driver mounts it
    QString m_path;       // the disk's top folder: the mount point, or an SMB share's folder below it
    QString m_reason;
    QString m_switch; // LateErrors: closes fail while this file exists
    std::unique_ptr<QProcess> m_driver;
    int m_loop = -1;      // exfat-fuse's block device
    QStringList m_held;   // mounts that hold device numbers the disk should not get
    quint64 m_device = 0; // the device number it was last mounted under
    std::unique_ptr<ShareServer> m_server;
    bool m_mounted = false;
};

} // namespace tvl::test
