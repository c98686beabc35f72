/*
 * Keeps one map for the whole process from a file's device and inode to the batch its change waits
 * in, guarded by a single mutex. Entries are weak, so a batch that is gone leaves an expired entry
 * that every lookup treats as absent. settlePending and settleAllPending take strong references
 * under the lock, then call settle only after letting the mutex go, so settle runs with the map
 * free.
 */
#include "platform/safewrite/PendingChanges.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace tvl::safewrite {

using fileid::FileId;

namespace {

using Key = std::pair<quint64, quint64>;

std::mutex mutex;
std::map<Key, std::weak_ptr<PendingBatch>> &pending()
{
    static std::map<Key, std::weak_ptr<PendingBatch>> files;
    return files;
}

// Only device and inode make the key: two identities that differ only in mark or file system share
// one entry.
Key keyOf(const FileId &file)
{
    return {file.device, file.inode};
}

} // namespace

void addPending(const FileId &file, const std::weak_ptr<PendingBatch> &batch)
{
    std::lock_guard lock(mutex);
    // A later batch for the same file takes the place of the earlier one's entry.
    pending()[keyOf(file)] = batch;
}

void removePending(const FileId &file, const PendingBatch *batch)
{
    std::lock_guard lock(mutex);
    const auto it = pending().find(keyOf(file));
    // Erased only when the entry is this batch's or expired, so a batch whose change ends late
    // never removes the entry a newer batch put there.
    if (it != pending().end() && (it->second.expired() || it->second.lock().get() == batch))
        pending().erase(it);
}

bool settlePending(const FileId &file, const std::function<bool()> &beforeWaiting)
{
    std::shared_ptr<PendingBatch> batch;
    {
        std::lock_guard lock(mutex);
        const auto it = pending().find(keyOf(file));
        if (it != pending().end())
            batch = it->second.lock();
    }
    if (!batch)
        return true;
    if (!beforeWaiting())
        return false;
    batch->settle();
    return true;
}

} // namespace tvl::safewrite

namespace tvl::safewrite {

void settleAllPending()
{
    std::vector<std::shared_ptr<PendingBatch>> batches;
    {
        std::lock_guard lock(mutex);
        // One batch may hold several files, so each is kept once and settled once.
        for (const auto &[file, batch] : pending())
            if (std::shared_ptr<PendingBatch> b = batch.lock();
                b && std::find(batches.begin(), batches.end(), b) == batches.end())
                batches.push_back(std::move(b));
    }
    for (const std::shared_ptr<PendingBatch> &batch : batches)
        batch->settle();
}

} // namespace tvl::safewrite
