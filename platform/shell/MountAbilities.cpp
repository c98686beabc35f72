/*
 * Remembers, for each mount, a bit set of abilities its file system was found to lack, keyed by
 * device number and mount id from statx. noteMountLacks ORs bits into the entry, and mountLacks
 * tests them. A single process-wide table behind a mutex holds up to 64 entries and drops the
 * oldest half when full. Where statx yields no mount id, nothing is noted and nothing is reported
 * as lacking.
 */
#include "platform/shell/MountAbilities.h"

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <utility>
#include <vector>

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace tvl::shell {

namespace {

using Key = std::pair<quint64, quint64>; // device, mount id

// An empty name makes statx describe dir itself through AT_EMPTY_PATH. Links are not followed, so
// a final link gives the link's own mount. On failure, or when neither mount id field is reported,
// it returns false and leaves key untouched.
bool keyOf(int dir, const QByteArray &name, Key &key)
{
    struct statx st {};
    const int flags = AT_SYMLINK_NOFOLLOW | (name.isEmpty() ? AT_EMPTY_PATH : 0);
    if (::statx(dir, name.constData(), flags, STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &st) != 0 ||
        !(st.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)))
        return false;
    key = {quint64(::makedev(st.stx_dev_major, st.stx_dev_minor)), quint64(st.stx_mnt_id)};
    return true;
}

class Mounts {
public:
    // Linear scan over at most kKept entries; an unknown key lacks nothing and returns 0.
    unsigned lacking(const Key &key)
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[known, lacks] : m_known)
            if (known == key)
                return lacks;
        return 0;
    }
    void note(const Key &key, unsigned lacks)
    {
        std::lock_guard lock(m_mutex);
        for (auto &[known, kept] : m_known)
            if (known == key) {
                // Bits only accumulate: a mount stays known to lack an ability until its entry is
                // evicted.
                kept |= lacks;
                return;
            }
        // Mounts come and go: the oldest are forgotten, and asked again where met again.
        if (m_known.size() >= kKept)
            m_known.erase(m_known.begin(), m_known.begin() + kKept / 2);
        m_known.emplace_back(key, lacks);
    }

private:
    // At 64 entries the first 32 are erased before the new one is added, leaving 33.
    static constexpr size_t kKept = 64;
    std::mutex m_mutex;
    std::vector<std::pair<Key, unsigned>> m_known;
};

Mounts &mounts()
{
    static Mounts known;
    return known;
}

} // namespace

bool mountLacks(int dir, const QByteArray &name, Ability ability)
{
    Key key;
    return keyOf(dir, name, key) && (mounts().lacking(key) & unsigned(ability));
}

void noteMountLacks(int dir, const QByteArray &name, Ability ability)
{
    Key key;
    if (keyOf(dir, name, key))
        mounts().note(key, unsigned(ability));
}

} // namespace tvl::shell
