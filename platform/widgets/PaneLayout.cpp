#include "platform/widgets/PaneLayout.h"

#include "platform/widgets/Error.h"

#include <algorithm>
#include <numeric>

namespace tvl::widgets {

int PaneLayout::indexOf(int pane) const
{
    for (size_t i = 0; i < m_panes.size(); ++i)
        if (m_panes[i].number == pane)
            return int(i);
    return -1;
}

int PaneLayout::indexChecked(int pane) const
{
    const int i = indexOf(pane);
    if (i < 0)
        throw Error(Error::SubscriptOutOfRange, QStringLiteral("No pane %1").arg(pane));
    return i;
}

int PaneLayout::available() const
{
    return std::max(0, m_extent - std::max(0, paneCount() - 1) * m_handle);
}

void PaneLayout::addPane(int pane, int size, bool stretch)
{
    if (hasPane(pane))
        throw Error(Error::KeyNotUnique, QStringLiteral("Pane %1 exists").arg(pane));
    m_panes.push_back({pane, std::max(0, size), stretch});
    fit();
}

void PaneLayout::setExtent(int pixels)
{
    m_extent = std::max(0, pixels);
    fit();
}

void PaneLayout::setHandleWidth(int pixels)
{
    m_handle = std::max(0, pixels);
    fit();
}

// Makes the panes fill the available length exactly: the stretching pane
// takes the difference first, then panes from the last one backwards give up
// what it cannot.
void PaneLayout::fit()
{
    if (m_panes.empty() || m_extent == 0) // not laid out yet: keep the lengths asked for
        return;
    int total = 0;
    for (const Pane &p : m_panes)
        total += p.size;
    int delta = available() - total;
    if (delta == 0)
        return;
    auto stretch = std::find_if(m_panes.begin(), m_panes.end(), [](const Pane &p) { return p.stretch; });
    Pane &absorber = stretch != m_panes.end() ? *stretch : m_panes.back();
    const int taken = std::max(delta, -absorber.size);
    absorber.size += taken;
    delta -= taken;
    for (auto it = m_panes.rbegin(); delta < 0 && it != m_panes.rend(); ++it) {
        const int give = std::min(it->size, -delta);
        it->size -= give;
        delta += give;
    }
}

int PaneLayout::size(int pane) const
{
    return m_panes[size_t(indexChecked(pane))].size;
}

int PaneLayout::position(int pane) const
{
    const int i = indexChecked(pane);
    const int bar = i == 0 ? 1 : i; // the panes before the bar are 0 .. bar-1
    int pos = 0;
    for (int k = 0; k < bar && k < paneCount(); ++k)
        pos += m_panes[size_t(k)].size + (k > 0 ? m_handle : 0);
    return pos;
}

// Moves the bar in front of pane `index` (index >= 1) so that the pane before
// it gets `newSizeBefore`; the pane behind the bar takes up the difference.
void PaneLayout::moveBar(int index, int newSizeBefore)
{
    Pane &before = m_panes[size_t(index - 1)];
    Pane &after = m_panes[size_t(index)];
    const int pair = before.size + after.size;
    before.size = std::clamp(newSizeBefore, 0, pair);
    after.size = pair - before.size;
}

void PaneLayout::setSize(int pane, int pixels)
{
    const int i = indexChecked(pane);
    if (paneCount() < 2)
        return;
    if (i == 0) {
        moveBar(1, pixels);
    } else {
        const int pair = m_panes[size_t(i - 1)].size + m_panes[size_t(i)].size;
        moveBar(i, pair - std::clamp(pixels, 0, pair));
    }
}

void PaneLayout::setPosition(int pane, int pixels)
{
    const int i = indexChecked(pane);
    if (paneCount() < 2)
        return;
    const int bar = i == 0 ? 1 : i;
    // Where the pane before the bar starts.
    int start = 0;
    for (int k = 0; k < bar - 1; ++k)
        start += m_panes[size_t(k)].size + m_handle;
    moveBar(bar, pixels - start);
}

std::vector<int> PaneLayout::sizes() const
{
    std::vector<int> out;
    out.reserve(m_panes.size());
    for (const Pane &p : m_panes)
        out.push_back(p.size);
    return out;
}

void PaneLayout::takeSizes(const std::vector<int> &sizes)
{
    for (size_t i = 0; i < sizes.size() && i < m_panes.size(); ++i)
        m_panes[i].size = std::max(0, sizes[i]);
    fit();
}

} // namespace tvl::widgets
