/*
 * Lays a second SQLite VFS over the process default, whose open gives main-database and
 * write-ahead-log files a copied method table with write and flush replaced. Each replacement
 * finds its slot in the static Layer through the file's own method pointer and reports its step
 * name to the hook. For writes it then asks the refusal callback and then the failure callback
 * before passing the call to the base methods. The first setter call installs the layer, and
 * callbacks stay set until replaced.
 */
#include "tests/jet/FileStepVfs.h"

#include <array>
#include <mutex>
#include <sqlite3.h>

namespace tvl::test {

namespace {

// The system layer's file methods of one kind of file (SQLite gives a log
// other methods than a main file), copied with a write and a flush that call
// the hook first. The copy comes first, so a file's methods lead back to
// their entry.
struct Methods {
    sqlite3_io_methods hooked{};
    const sqlite3_io_methods *base = nullptr;
    const char *write = nullptr;
    const char *sync = nullptr;
};

struct Layer {
    sqlite3_vfs *base = nullptr;
    sqlite3_vfs vfs{};
    std::array<Methods, 8> methods{};
    std::function<void(const char *)> hook;
    std::function<bool(const char *)> refuse;
    std::function<int(const char *)> failure;
};

Layer &layer()
{
    static Layer l;
    return l;
}

const Methods &methodsOf(sqlite3_file *file)
{
    return *reinterpret_cast<const Methods *>(file->pMethods);
}

int hookedWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    const Methods &m = methodsOf(file);
    if (layer().hook)
        layer().hook(m.write);
    // Order matters: the hook sees every write, even one then refused or failed, and a refusal
    // returns before the failure callback is asked at all.
    if (layer().refuse && layer().refuse(m.write))
        return SQLITE_FULL;
    if (layer().failure) {
        if (const int code = layer().failure(m.write); code != SQLITE_OK)
            return code;
    }
    return m.base->xWrite(file, data, amount, offset);
}

int hookedSync(sqlite3_file *file, int flags)
{
    const Methods &m = methodsOf(file);
    if (layer().hook)
        layer().hook(m.sync);
    return m.base->xSync(file, flags);
}

// Slots fill front to back, so an empty slot is reached only after every filled one was compared;
// a slot just filled matches on the next check. Each pair of base table and kind gets its own
// slot.
const sqlite3_io_methods *hooked(const sqlite3_io_methods *base, bool log)
{
    const char *write = log ? "wal.write" : "db.write";
    for (Methods &m : layer().methods) {
        if (!m.base) {
            m.base = base;
            m.write = write;
            m.sync = log ? "wal.sync" : "db.sync";
            m.hooked = *base;
            m.hooked.xWrite = &hookedWrite;
            m.hooked.xSync = &hookedSync;
        }
        if (m.base == base && m.write == write)
            return &m.hooked;
    }
    return base; // more kinds than foreseen: passed on unhooked
}

int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    Layer &l = layer();
    const int rc = l.base->xOpen(l.base, name, file, flags, outFlags);
    // Only a successful open that set a method table is rewrapped; journals, temp files and other
    // kinds keep their own methods.
    if (rc == SQLITE_OK && file->pMethods && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)))
        file->pMethods = hooked(file->pMethods, flags & SQLITE_OPEN_WAL);
    return rc;
}

} // namespace

namespace {

void install()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        Layer &l = layer();
        l.base = sqlite3_vfs_find(nullptr);
        // Copying the whole struct keeps every other method of the base, so only opening differs.
        l.vfs = *l.base;
        l.vfs.zName = "tvl-file-steps";
        l.vfs.xOpen = &open;
        // The 1 makes it the default, so connections opened later without naming a VFS go through
        // it.
        sqlite3_vfs_register(&l.vfs, 1);
    });
}

} // namespace

void setFileStepHook(std::function<void(const char *step)> hook)
{
    install();
    layer().hook = std::move(hook);
}

void setFileStepRefusal(std::function<bool(const char *step)> refuse)
{
    install();
    layer().refuse = std::move(refuse);
}

void setFileStepFailure(std::function<int(const char *step)> failure)
{
    install();
    layer().failure = std::move(failure);
}

} // namespace tvl::test
