#include "platform/skin/SkinCanvas.h"

#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tvl::skin {

namespace {

// Rows filled in one go: few enough that the rasteriser's cells of a band
// mostly fit its memory, so it seldom splits a band and starts over.
constexpr int BandRows = 32;
// A shape within a box of this many pixels is small.
constexpr double SmallArea = 256 * 256;
// What a cell of an edge and a covered pixel cost beside the crossing of two
// edges in one row (measured on the raster engine).
constexpr double CellSteps = 50;
constexpr double PixelsPerStep = 8;

enum class Side { Left, Right, Top, Bottom };

bool inside(const QPointF &p, Side side, double edge)
{
    switch (side) {
    case Side::Left:
        return p.x() >= edge;
    case Side::Right:
        return p.x() <= edge;
    case Side::Top:
        return p.y() >= edge;
    case Side::Bottom:
        return p.y() <= edge;
    }
    return true;
}

// Where the segment from a to b crosses the edge (a and b lie on either side
// of it, so the division is never by zero).
QPointF crossing(const QPointF &a, const QPointF &b, Side side, double edge)
{
    if (side == Side::Left || side == Side::Right)
        return {edge, a.y() + (edge - a.x()) / (b.x() - a.x()) * (b.y() - a.y())};
    return {a.x() + (edge - a.y()) / (b.y() - a.y()) * (b.x() - a.x()), edge};
}

// The part of a closed polygon on the inner side of one edge: the parts
// outside are replaced by pieces of the edge, which keeps the winding number
// of every point on the inner side, so either fill rule fills the same there.
QPolygonF clipSide(const QPolygonF &polygon, Side side, double edge)
{
    QPolygonF out;
    if (polygon.isEmpty())
        return out;
    QPointF previous = polygon.last();
    bool previousInside = inside(previous, side, edge);
    for (const QPointF &point : polygon) {
        const bool pointInside = inside(point, side, edge);
        if (pointInside != previousInside)
            out << crossing(previous, point, side, edge);
        if (pointInside)
            out << point;
        previous = point;
        previousInside = pointInside;
    }
    return out;
}

QPolygonF clipToRect(const QPolygonF &polygon, const QRectF &rect)
{
    if (rect.contains(polygon.boundingRect()))
        return polygon;
    QPolygonF out = clipSide(polygon, Side::Left, rect.left());
    out = clipSide(out, Side::Right, rect.right());
    out = clipSide(out, Side::Top, rect.top());
    return clipSide(out, Side::Bottom, rect.bottom());
}

// The segment from a to b cut to rect (Liang-Barsky); false when no part of
// it lies within.
bool clipSegment(QPointF &a, QPointF &b, const QRectF &rect)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    double from = 0;
    double to = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - rect.left(), rect.right() - a.x(), a.y() - rect.top(),
                         rect.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            from = std::max(from, t);
        else
            to = std::min(to, t);
    }
    if (from > to)
        return false;
    const QPointF start = a;
    if (to < 1)
        b = start + QPointF(dx, dy) * to;
    if (from > 0)
        a = start + QPointF(dx, dy) * from;
    return true;
}

// The pieces of an open line within rect, each a run of the line's
// segments that meet within it.
QList<QPolygonF> runsWithin(const QPolygonF &line, const QRectF &rect)
{
    QList<QPolygonF> runs;
    QPolygonF run;
    auto endRun = [&] {
        if (run.size() > 1)
            runs << run;
        run.clear();
    };
    for (qsizetype i = 1; i < line.size(); ++i) {
        QPointF a = line[i - 1];
        QPointF b = line[i];
        if (!clipSegment(a, b, rect)) {
            endRun();
            continue;
        }
        if (run.isEmpty() || run.last() != a) {
            endRun();
            run << a;
        }
        run << b;
        if (b != line[i])
            endRun();
    }
    endRun();
    return runs;
}

} // namespace

SkinCanvas::Layer SkinCanvas::fillLayer(const QList<QPolygonF> &outline, Qt::FillRule rule,
                                        const QBrush &brush) const
{
    Layer layer;
    layer.rule = rule;
    layer.brush = brush;
    const QRectF area = QRectF(QPointF(0, 0), QSizeF(m_size)).adjusted(-1, -1, 1, 1);
    for (const QPolygonF &polygon : outline) {
        const QPolygonF clipped = clipToRect(polygon, area);
        if (clipped.size() > 2)
            layer.polygons << clipped;
    }
    return layer;
}

SkinCanvas::Layer SkinCanvas::strokeLayer(const QList<QPolygonF> &outline, bool closed, const QPen &pen) const
{
    // The line is cut where it leaves the picture by more than the pen
    // reaches (half its width, round caps and joins included), so the ends
    // made by the cut never show.
    const double width = pen.widthF() > 0 ? pen.widthF() : 1.0;
    const double margin = width / 2 + 2;
    const QRectF reach = QRectF(QPointF(0, 0), QSizeF(m_size)).adjusted(-margin, -margin, margin, margin);
    QPainterPath line;
    for (QPolygonF part : outline) {
        if (closed && part.size() > 1 && part.first() == part.last())
            part.removeLast();
        if (part.size() < 2)
            continue;
        if (closed && reach.contains(part.boundingRect())) {
            line.addPolygon(part);
            line.closeSubpath();
            continue;
        }
        if (closed)
            part << part.first();
        QList<QPolygonF> runs = runsWithin(part, reach);
        // A ring cut somewhere else than at its first point: the runs
        // through that point are one, so its join is drawn.
        if (closed && runs.size() > 1 && runs.first().first() == part.first() &&
            runs.last().last() == part.last()) {
            runs.last() += runs.first().mid(1);
            runs.removeFirst();
        }
        for (const QPolygonF &run : runs)
            line.addPolygon(run);
    }
    QPainterPathStroker stroker(pen);
    stroker.setWidth(width);
    Layer layer;
    layer.rule = Qt::WindingFill;
    layer.brush = pen.brush();
    const QRectF area = QRectF(QPointF(0, 0), QSizeF(m_size)).adjusted(-1, -1, 1, 1);
    for (const QPolygonF &polygon : stroker.createStroke(line).toSubpathPolygons()) {
        const QPolygonF clipped = clipToRect(polygon, area);
        if (clipped.size() > 2)
            layer.polygons << clipped;
    }
    return layer;
}

qint64 SkinCanvas::work(const Layer &layer) const
{
    if (layer.polygons.isEmpty())
        return 0;
    const QRect rows = layerRows(layer);
    if (rows.isEmpty())
        return 0;
    // Per row the layer reaches: the edges that cross it and the cells they
    // leave there (a flat edge leaves many in few rows).
    const int top = rows.top();
    const int bottom = rows.bottom();
    std::vector<double> edgesFrom(size_t(rows.height()) + 1, 0.0);
    std::vector<double> cellsFrom(size_t(rows.height()) + 1, 0.0);
    double bandPoints = 0;
    for (const QPolygonF &polygon : layer.polygons) {
        const QRectF box = polygon.boundingRect();
        bandPoints += double(polygon.size()) *
                      (std::floor(box.bottom() / BandRows) - std::floor(box.top() / BandRows) + 1);
        for (qsizetype i = 0; i < polygon.size(); ++i) {
            const QPointF a = polygon[i];
            const QPointF b = polygon[(i + 1) % polygon.size()];
            const int first = std::clamp(int(std::floor(std::min(a.y(), b.y()))), top, bottom) - top;
            const int last = std::clamp(int(std::floor(std::max(a.y(), b.y()))), top, bottom) - top;
            const double cells = 1 + std::abs(b.x() - a.x()) / (last - first + 1);
            edgesFrom[size_t(first)] += 1;
            edgesFrom[size_t(last) + 1] -= 1;
            cellsFrom[size_t(first)] += cells;
            cellsFrom[size_t(last) + 1] -= cells;
        }
    }
    // The rasteriser sorts the crossings of each row among themselves and
    // walks each cell; both cost more than a covered pixel.
    double edges = 0;
    double cells = 0;
    double steps = 0;
    for (int y = 0; y < rows.height(); ++y) {
        edges += edgesFrom[size_t(y)];
        cells += cellsFrom[size_t(y)];
        steps += edges * edges + CellSteps * cells;
    }
    steps += double(rows.width()) * rows.height() / PixelsPerStep + bandPoints;
    return qint64(std::min(steps, 1e18));
}

QRect SkinCanvas::layerRows(const Layer &layer) const
{
    QRectF bounds;
    for (const QPolygonF &polygon : layer.polygons)
        bounds |= polygon.boundingRect();
    return bounds.toAlignedRect() & QRect(QPoint(0, 0), m_size);
}

qint64 SkinCanvas::prepare(const QPainterPath &outline, bool closed, const QBrush &brush, const QPen &pen)
{
    m_layers.clear();
    m_small = {};
    const QList<QPolygonF> flat = outline.toSubpathPolygons();
    const bool filled = closed && brush.style() != Qt::NoBrush;
    const bool stroked = pen.style() != Qt::NoPen;
    // A small shape wholly within the picture (an icon, a spinner) is drawn
    // as it stands: there is nothing to clip, and few rows to fill.
    const double reach = stroked ? std::max(1.0, pen.widthF()) / 2 + 2 : 1;
    const QRectF box = outline.controlPointRect().adjusted(-reach, -reach, reach, reach);
    if (QRectF(QPointF(0, 0), QSizeF(m_size)).contains(box) && box.width() * box.height() <= SmallArea) {
        m_small.path = outline;
        m_small.pen = pen;
        m_small.brush = filled ? brush : QBrush(Qt::NoBrush);
        Layer layer;
        layer.polygons = flat;
        // A stroke has two sides, each an outline of its own.
        return work(layer) * ((filled ? 1 : 0) + (stroked ? 2 : 0));
    }
    if (filled)
        m_layers << fillLayer(flat, outline.fillRule(), brush);
    if (stroked)
        m_layers << strokeLayer(flat, closed, pen);
    qint64 total = 0;
    for (const Layer &layer : m_layers)
        total = std::min<qint64>(total + work(layer), qint64(1e18));
    return total;
}

void SkinCanvas::fill(QPainter &painter, const Layer &layer) const
{
    const QRect rows = layerRows(layer);
    if (rows.height() <= BandRows) { // one band: clipped to the picture already
        QPainterPath path;
        path.setFillRule(layer.rule);
        for (const QPolygonF &polygon : layer.polygons)
            path.addPolygon(polygon);
        painter.setClipping(false);
        painter.fillPath(path, layer.brush);
        return;
    }
    for (int top = rows.top(); top <= rows.bottom(); top += BandRows) {
        const QRectF band(-1, top - 1, m_size.width() + 2, BandRows + 2);
        QPainterPath path;
        path.setFillRule(layer.rule);
        for (const QPolygonF &polygon : layer.polygons) {
            if (!polygon.boundingRect().intersects(band))
                continue;
            const QPolygonF clipped = clipToRect(polygon, band);
            if (clipped.size() > 2)
                path.addPolygon(clipped);
        }
        painter.setClipRect(QRect(0, top, m_size.width(), BandRows));
        painter.fillPath(path, layer.brush);
    }
}

QImage SkinCanvas::image()
{
    if (m_painter.isActive())
        m_painter.end();
    if (m_image.isNull()) {
        m_image = QImage(m_size, QImage::Format_ARGB32_Premultiplied);
        m_image.fill(m_background);
    }
    return m_image;
}

void SkinCanvas::draw()
{
    if (!m_painter.isActive()) {
        if (m_image.isNull())
            image();
        m_painter.begin(&m_image);
        m_painter.setRenderHint(QPainter::Antialiasing);
    }
    if (!m_small.path.isEmpty()) {
        m_painter.setClipping(false);
        m_painter.setPen(m_small.pen);
        m_painter.setBrush(m_small.brush);
        m_painter.drawPath(m_small.path);
    }
    for (const Layer &layer : m_layers)
        fill(m_painter, layer);
}

} // namespace tvl::skin
