#pragma once
// A disk as the FUSE drivers a station's USB sticks and shares are mounted
// with show it: a folder passed through bindfs, or a FAT (fusefat), exFAT
// (exfat-fuse) or NTFS (ntfs-3g) file system in an image file. These lack
// much that the kernel's own file systems have (files without a name,
// rename flags, hard links, extended attributes, birth times, an identity
// of their own, inode numbers that stay across mounts). Mounted in the test
// process's own mount namespace (MountNamespace.h), by a driver that runs
// as the test's child. It can be mounted again by a new driver, which puts
// it under another device number (exfat-fuse: through another loop device),
// as a stick plugged into another port. Without the driver, /dev/fuse or
// the rights for mounts, mounted() is false and reason() says why, for the
// test to skip with.
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

namespace tvl::test {

class FuseFileSystem {
public:
    enum class Kind { Bindfs, Fat, Exfat, Ntfs };
    static constexpr Kind kKinds[] = {Kind::Bindfs, Kind::Fat, Kind::Exfat, Kind::Ntfs};
    static const char *nameOf(Kind kind);

    explicit FuseFileSystem(Kind kind);
    ~FuseFileSystem();
    FuseFileSystem(const FuseFileSystem &) = delete;
    FuseFileSystem &operator=(const FuseFileSystem &) = delete;

    bool mounted() const { return m_mounted; }
    QString reason() const { return m_reason; }
    QString path() const { return m_path; }

    // Unmounts it and mounts the same disk at the same place by a new
    // driver, under another device number; false (reason() says why) when
    // that could not be done.
    bool mountThroughAnotherDevice();

private:
    bool mountHere();
    void unmountHere();

    Kind m_kind;
    QString m_source; // the image file, or bindfs' folder
    QString m_path;
    QString m_reason;
    std::unique_ptr<QProcess> m_driver;
    int m_loop = -1;    // exfat-fuse's block device
    QStringList m_held; // mounts that hold device numbers the disk had before
    bool m_mounted = false;
};

} // namespace tvl::test
