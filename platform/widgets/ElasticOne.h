#pragma once
// The sizer container: fills its place, raises SizeChanged when resized and
// lays its numbered panes side by side (or one above the other) along a
// splitter. A pane's values are read and set in twips through PaneValue:
// setting 0 is the position of the pane's bar, setting 1 the pane's length;
// a length of 0 hides the pane.
#include "platform/widgets/PaneLayout.h"

#include <QWidget>

class QSplitter;

namespace tvl::widgets {

class ElasticOne : public QWidget {
    Q_OBJECT
public:
    enum PaneSetting { PanePosition = 0, PaneSize = 1 };

    explicit ElasticOne(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);

    // Puts a widget into the container as pane `pane`, after the panes added
    // before it. A stretching pane takes up changes of the container's size.
    void AddPane(int pane, QWidget *widget, bool stretch = false);
    QWidget *Pane(int pane) const;

    int PaneValue(int pane, int setting) const;
    void setPaneValue(int pane, int setting, int twips);

    Qt::Orientation orientation() const { return m_orientation; }
    const PaneLayout &layoutModel() const;

signals:
    void SizeChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int toPixels(int twips) const;
    int toTwips(int pixels) const;
    void applySizes();
    void syncExtent() const;

    Qt::Orientation m_orientation;
    QSplitter *m_splitter;
    mutable PaneLayout m_layout;
    std::vector<std::pair<int, QWidget *>> m_panes;
};

} // namespace tvl::widgets
