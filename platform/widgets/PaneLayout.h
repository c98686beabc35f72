#pragma once
// How the sizer shares its length among its panes, without a window. Panes
// have numbers of the caller's choosing and stand in the order they were
// added, with a splitter bar between neighbours. Each pane has one bar it
// owns: the first pane the bar after it, every other pane the bar before it.
// Setting a pane's size or its bar's position moves that bar; the pane on the
// other side of the bar takes up the difference, as when the bar is dragged.
#include <vector>

namespace tvl::widgets {

class PaneLayout {
public:
    // Adds a pane at the end. When the whole length changes, the first pane
    // added with stretch takes up the change (the last pane when none has it).
    void addPane(int pane, int size, bool stretch);
    bool hasPane(int pane) const { return indexOf(pane) >= 0; }
    int paneCount() const { return int(m_panes.size()); }

    // The whole length along the split, and the width of a bar, in pixels.
    int extent() const { return m_extent; }
    void setExtent(int pixels);
    int handleWidth() const { return m_handle; }
    void setHandleWidth(int pixels);

    // A pane's length, and the position of its bar: where the panes before
    // the bar end.
    int size(int pane) const;
    void setSize(int pane, int pixels);
    int position(int pane) const;
    void setPosition(int pane, int pixels);

    std::vector<int> sizes() const;
    // Takes the lengths the panes ended up with (after a drag of a bar).
    void takeSizes(const std::vector<int> &sizes);

private:
    struct Pane {
        int number;
        int size;
        bool stretch;
    };
    int indexOf(int pane) const;
    int indexChecked(int pane) const;
    int available() const;
    void moveBar(int index, int newSizeBefore);
    void fit();

    std::vector<Pane> m_panes;
    int m_extent = 0;
    int m_handle = 0;
};

} // namespace tvl::widgets
