#pragma once
// The files whose change waits in a batch of this program (SyncBatch.h),
// each with what makes its batch durable: another writer of such a file in
// this program has that done first, so it never waits for itself, and the
// change it waited for has ended before its own begins.
#include "platform/fileid/FileId.h"

#include <functional>
#include <memory>

namespace tvl::safewrite {

class PendingBatch {
public:
    virtual ~PendingBatch() = default;
    // Makes every change handed to the batch so far durable.
    virtual void settle() = 0;
};

void addPending(const fileid::FileId &file, const std::weak_ptr<PendingBatch> &batch);
// The file's change in batch has ended.
void removePending(const fileid::FileId &file, const PendingBatch *batch);
// When a change of file waits in a batch: beforeWaiting is asked first
// (false gives up, and so does this), then the batch is made durable.
bool settlePending(const fileid::FileId &file, const std::function<bool()> &beforeWaiting);
// Makes every batch of this program that holds a file's lock durable, so
// its files are let go: before a writer waits for another program's lock.
void settleAllPending();

} // namespace tvl::safewrite
