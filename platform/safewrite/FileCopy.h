#pragma once
// Copies of files and folders, written through the safe-write layer: a copy
// is on the disk, whole, when the call returns, and a kill leaves the target
// as it was.
#include <QString>

#include <functional>

namespace tvl::safewrite {

// What a copy does with a file that stands at its target already.
enum class Existing {
    Replace, // the copy takes its place
    Keep,    // it stays, and the copy is not made (false, "exists")
};

// Copies the file source to target. False, with the reason in *error, when
// target is not the copy.
bool copyFile(const QString &source, const QString &target, Existing existing = Existing::Replace,
              QString *error = nullptr);

// Copies a folder with everything in it into target (created when missing);
// its files are synced together.
bool copyFolder(const QString &source, const QString &target);

// Test seam: while set, a copy whose target makes the function return true
// fails as a refused write or a full disk would.
void setCopyFault(std::function<bool(const QString &target)> fault);

} // namespace tvl::safewrite
