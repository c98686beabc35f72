/* A FUSE driver for tests: a folder shown as a FAT stick through fusefat
 * shows it (its type names that driver, so the suite's writers take the
 * same ways there), whose driver reports a write's error only when the
 * file is closed, as drivers that keep writes until then do (a full or
 * failing device found at the flush). While the switch file exists, the
 * close of every file opened for writing only fails with EIO; its bytes
 * stay as written.
 *
 *   late_error_fs <folder> <switch file> <mount point> [FUSE options]
 */
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

static int source = -1;
static const char *switchFile;

/* A path of the mount as a name in the folder ("/" is the folder itself). */
static const char *inSource(const char *path)
{
    return path[1] ? path + 1 : ".";
}

/* A file's descriptor, kept with whether it was opened for writing only
 * (a flush is not told how the file was opened). */
static int fdOf(const struct fuse_file_info *fi)
{
    return (int)(fi->fh & 0xffffffffu);
}

static uint64_t handleOf(int fd, int flags)
{
    return (uint64_t)fd | ((uint64_t)((flags & O_ACCMODE) == O_WRONLY) << 32);
}

static int result(int done)
{
    return done < 0 ? -errno : 0;
}

static void *start(struct fuse_conn_info *conn, struct fuse_config *config)
{
    (void)conn;
    /* Every look asks the folder: what a test sets is what it sees. */
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    return NULL;
}

static int getAttributes(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    if (fi)
        return result(fstat(fdOf(fi), st));
    return result(fstatat(source, inSource(path), st, AT_SYMLINK_NOFOLLOW));
}

static int readFolder(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags)
{
    (void)offset, (void)fi, (void)flags;
    const int fd = openat(source, inSource(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *folder = fd >= 0 ? fdopendir(fd) : NULL;
    if (!folder) {
        const int error = errno;
        if (fd >= 0)
            close(fd);
        return -error;
    }
    for (struct dirent *entry; (entry = readdir(folder));)
        fill(buffer, entry->d_name, NULL, 0, 0);
    closedir(folder);
    return 0;
}

static int makeFolder(const char *path, mode_t mode)
{
    return result(mkdirat(source, inSource(path), mode));
}

static int removeFile(const char *path)
{
    return result(unlinkat(source, inSource(path), 0));
}

static int removeFolder(const char *path)
{
    return result(unlinkat(source, inSource(path), AT_REMOVEDIR));
}

/* No rename flags, as fusefat. */
static int renameFile(const char *from, const char *to, unsigned int flags)
{
    if (flags)
        return -EINVAL;
    return result(renameat(source, inSource(from), source, inSource(to)));
}

static int setLength(const char *path, off_t length, struct fuse_file_info *fi)
{
    if (fi)
        return result(ftruncate(fdOf(fi), length));
    const int fd = openat(source, inSource(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int done = result(ftruncate(fd, length));
    close(fd);
    return done;
}

static int setTimes(const char *path, const struct timespec times[2], struct fuse_file_info *fi)
{
    if (fi)
        return result(futimens(fdOf(fi), times));
    return result(utimensat(source, inSource(path), times, AT_SYMLINK_NOFOLLOW));
}

static int setMode(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    if (fi)
        return result(fchmod(fdOf(fi), mode));
    return result(fchmodat(source, inSource(path), mode, 0));
}

static int setOwner(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi)
{
    if (fi)
        return result(fchown(fdOf(fi), uid, gid));
    return result(fchownat(source, inSource(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int openFile(const char *path, struct fuse_file_info *fi)
{
    const int fd = openat(source, inSource(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = handleOf(fd, fi->flags);
    return 0;
}

static int makeFile(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    const int fd = openat(source, inSource(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        return -errno;
    fi->fh = handleOf(fd, fi->flags);
    return 0;
}

static int readFile(const char *path, char *buffer, size_t size, off_t offset, struct fuse_file_info *fi)
{
    (void)path;
    const ssize_t n = pread(fdOf(fi), buffer, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int writeFile(const char *path, const char *buffer, size_t size, off_t offset,
                     struct fuse_file_info *fi)
{
    (void)path;
    const ssize_t n = pwrite(fdOf(fi), buffer, size, offset);
    return n < 0 ? -errno : (int)n;
}

/* Called at every close of a descriptor: where it fails, the close does. */
static int flushFile(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    if ((fi->fh >> 32) && access(switchFile, F_OK) == 0)
        return -EIO;
    return 0;
}

static int releaseFile(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    close(fdOf(fi));
    return 0;
}

static int syncFile(const char *path, int dataOnly, struct fuse_file_info *fi)
{
    (void)path;
    return result(dataOnly ? fdatasync(fdOf(fi)) : fsync(fdOf(fi)));
}

static int fileSystemAttributes(const char *path, struct statvfs *st)
{
    (void)path;
    return result(fstatvfs(source, st));
}

static const struct fuse_operations operations = {
    .getattr = getAttributes,
    .mkdir = makeFolder,
    .unlink = removeFile,
    .rmdir = removeFolder,
    .rename = renameFile,
    .chmod = setMode,
    .chown = setOwner,
    .truncate = setLength,
    .open = openFile,
    .read = readFile,
    .write = writeFile,
    .statfs = fileSystemAttributes,
    .flush = flushFile,
    .release = releaseFile,
    .fsync = syncFile,
    .readdir = readFolder,
    .init = start,
    .create = makeFile,
    .utimens = setTimes,
};

int main(int argc, char *argv[])
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s <folder> <switch file> <mount point> [FUSE options]\n", argv[0]);
        return 2;
    }
    source = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (source < 0) {
        perror(argv[1]);
        return 1;
    }
    switchFile = argv[2];
    /* The program's name, then the mount point and the options. */
    argv[2] = argv[0];
    return fuse_main(argc - 2, argv + 2, &operations, NULL);
}
