#pragma once
// Draws the shapes of a skin's drawn picture so that a shape costs what it
// draws on the picture, not what its numbers reach. Each shape is flattened
// into polygons once (curves, round joins and caps included) and clipped to
// the picture, so a part far outside it costs nothing; what is left is
// filled a band of rows at a time, which keeps the rasteriser's memory of a
// band small. A small shape wholly within the picture (an icon) needs
// neither and is drawn as it stands. Before a shape is drawn its work is
// reckoned from its polygons (per row of the picture: the edges crossing it,
// squared, and the cells they leave; the area it covers; its points once
// per band), so a caller can refuse a shape that would keep the program busy.
#include <QBrush>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

namespace tvl::skin {

class SkinCanvas {
public:
    // A picture of size filled with background; its memory is taken when
    // the first shape is drawn (or the picture asked for), so a shape
    // refused before costs none.
    SkinCanvas(const QSize &size, const QColor &background) : m_size(size), m_background(background) {}

    // Makes a shape ready: its outline filled with brush (when closed is
    // true: rectangles, ellipses, polygons with their own fill rule) and
    // pen drawn along it (a pen width of 0 draws a line of one pixel).
    // Returns the work drawing it takes, in steps of the rasteriser.
    qint64 prepare(const QPainterPath &outline, bool closed, const QBrush &brush, const QPen &pen);
    // Draws the shape prepared last.
    void draw();
    // The picture with the shapes drawn so far.
    QImage image();

private:
    struct Layer {
        QList<QPolygonF> polygons; // clipped to the picture
        Qt::FillRule rule = Qt::WindingFill;
        QBrush brush;
    };

    // outline: the shape flattened into polygons.
    Layer fillLayer(const QList<QPolygonF> &outline, Qt::FillRule rule, const QBrush &brush) const;
    Layer strokeLayer(const QList<QPolygonF> &outline, bool closed, const QPen &pen) const;
    qint64 work(const Layer &layer) const;
    // The rows and columns of the picture the layer reaches.
    QRect layerRows(const Layer &layer) const;
    void fill(QPainter &painter, const Layer &layer) const;

    QSize m_size;
    QColor m_background;
    QImage m_image;
    QPainter m_painter; // on m_image from the first shape drawn until image()
    QList<Layer> m_layers;
    struct {
        QPainterPath path; // empty: the shape prepared is drawn in layers
        QPen pen;
        QBrush brush;
    } m_small;
};

} // namespace tvl::skin
