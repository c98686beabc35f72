/*
 * Holds one track's level codes, markers and positions and draws them into the off-screen QImage
 * that ViewSample shows. DrawDetail, DrawOverview and DrawLevelBars each clear the buffer, paint
 * one column per pixel from m_viewStart on with columnStep frames per column, draw the markers on
 * top and emit changed. The codes must come through SetCuesmithImage or LoadSoundImageFile first;
 * before that every draw returns at once. A zoom of exactly 1.0 is the overview, and any other
 * zoom is the detail.
 */
#include "cueeditor/ViewSampleModel.h"

#include "cueeditor/TrackFrames.h"
#include "platform/vbrt/Conversion.h"

#include <QFile>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tvl {

namespace {

constexpr int kTail = 100; // zero codes after the picture, so the last frames scroll into view

int nearest(double v)
{
    return int(vbrt::roundHalfEven(v));
}

// Positions and columns are worked out in doubles and 64 bits: the markers
// and the play position may lie anywhere a frame number can, far outside
// the picture, and must never overflow on their way into a column.
qint64 whole(double v)
{
    if (!(v == v)) // not a number
        return 0;
    return qint64(std::clamp(v, -1e15, 1e15));
}

// A pixel column for x: columns far outside the picture all count as just
// outside it, so drawing a marker there stays within int.
int column(double x, int width)
{
    // For example, at width 600, x = 1e9 gives 664 and x = -5.3 gives -6.
    return int(std::clamp<qint64>(whole(std::floor(x)), -64, qint64(width) + 64));
}

const QColor kStartColour(0, 0, 255);
const QColor kStopColour(255, 0, 0);
const QColor kClickColour(255, 255, 0);

} // namespace

ViewSampleModel::ViewSampleModel(QObject *parent) : QObject(parent)
{
    m_buffer = QImage(m_width, m_height, QImage::Format_RGB32);
    m_buffer.fill(Qt::black);
}

void ViewSampleModel::resize(int width, int height)
{
    m_width = std::max(1, width);
    // At least 12 rows keep the divisors h - 10 and h - 4 of the draw methods positive.
    m_height = std::max(12, height);
    m_buffer = QImage(m_width, m_height, QImage::Format_RGB32);
    m_buffer.fill(Qt::black);
    if (detailMode())
        DrawDetail();
    else
        DrawOverview();
}

double ViewSampleModel::columnStep(bool roundToOne) const
{
    // Loading sets m_zoom to framesTotal / width, which makes a equal to 1. At zoom 1.0, 60000
    // frames over 600 columns give 100. With roundToOne, a step that rounds to 1, such as 1.2,
    // becomes exactly 1.
    const double a = double(m_framesTotal) / m_zoom / m_width;
    return roundToOne && nearest(a) == 1 ? 1.0 : a;
}

int ViewSampleModel::level(qint64 position) const
{
    if (position < 1 || position > m_image.size())
        return 0;
    return quint8(m_image.at(position - 1));
}

void ViewSampleModel::Zoom(qint32 lFaktor)
{
    // Factors below 1 count as 1. The zoom is a multiple of m_baseZoom, so factor 2 halves the
    // frames per column.
    m_zoom = std::max(1, lFaktor) * m_baseZoom;
}

void ViewSampleModel::setViewStart(qint64 position)
{
    m_viewStart = qint32(std::clamp<qint64>(position, 1, std::max(1, m_framesTotal)));
}

void ViewSampleModel::SetClickPosFrame(qint32 lStep)
{
    const qint64 moved = qint64(m_clickPos) + lStep;
    // The step is applied only if the 64-bit sum is positive and the click position lies before
    // the last frame, and the result is capped at TrackFrames::MaxFrame.
    if (moved > 0 && m_clickPos < m_framesTotal) {
        m_clickPos = qint32(std::min<qint64>(moved, TrackFrames::MaxFrame));
        DrawDetail();
    }
}

void ViewSampleModel::SetPosition(const QString &sName, bool bMode)
{
    if (sName == QLatin1String("start")) {
        // A marker may meet the other one but not pass it; a refused move neither redraws nor
        // emits NewPosition.
        if (m_clickPos > m_stopPos)
            return;
        m_startPos = m_clickPos;
    } else {
        if (m_clickPos < m_startPos)
            return;
        m_stopPos = m_clickPos;
    }
    if (bMode)
        DrawDetail();
    else
        DrawLevelBars();
    emit NewPosition(m_startPos, m_stopPos);
}

void ViewSampleModel::SetNewPosition(const QString &sName, qint32 newPosi)
{
    if (sName == QLatin1String("start")) {
        if (newPosi > m_stopPos)
            return;
        m_startPos = newPosi;
    } else {
        if (newPosi < m_startPos)
            return;
        m_stopPos = newPosi;
    }
    DrawDetail();
    emit NewPosition(m_startPos, m_stopPos);
}

void ViewSampleModel::SetCuesmithImage(const QByteArray &sImage, bool bMode)
{
    m_image = sImage + QByteArray(kTail, '\0');
    if (bMode) {
        // For example, 5000 codes give 5100 frames and, at width 600, a zoom of 8.5, so detail
        // mode shows one frame per column.
        m_framesTotal = qint32(std::min<qint64>(sImage.size(), TrackFrames::MaxFrame)) + kTail;
        m_imageLoaded = true;
        m_zoom = double(m_framesTotal) / m_width;
        m_baseZoom = m_zoom;
    }
}

void ViewSampleModel::setNotice(const QString &text)
{
    if (m_notice == text)
        return;
    m_notice = text;
    emit changed();
}

void ViewSampleModel::MinusStep(qint32 lStep)
{
    setViewStart(qint64(m_viewStart) - lStep);
    DrawDetail();
}

void ViewSampleModel::PlusStep(qint32 lStep, bool bMode)
{
    // The view scrolls only while a full width of frames follows the new start. With 5100 frames
    // at width 600, starts below 4500 are allowed; otherwise the view jumps to 4500. With bMode, a
    // play position past the new start moves the view there.
    if (qint64(m_framesTotal) - m_width > qint64(m_viewStart) + lStep) {
        setViewStart(qint64(m_viewStart) + lStep);
        if (bMode && m_playPos > m_viewStart)
            setViewStart(m_playPos);
    } else {
        // Never before the first column, also for pictures narrower than the view.
        m_viewStart = std::max(1, nearest(double(m_framesTotal) - m_width));
    }
    DrawDetail();
}

void ViewSampleModel::ShowSample()
{
    // A stop of 0 counts as unset and becomes framesTotal - 1, the last frame a column can show.
    if (m_stopPos == 0)
        m_stopPos = m_framesTotal - 1;
    DrawDetail();
}

void ViewSampleModel::ShowAllSample()
{
    m_zoom = 1.0;
    if (m_stopPos == 0)
        m_stopPos = m_framesTotal - 1;
    DrawOverview();
}

void ViewSampleModel::clear()
{
    if (m_buffer.width() != m_width || m_buffer.height() != m_height)
        m_buffer = QImage(m_width, m_height, QImage::Format_RGB32);
    m_buffer.fill(Qt::black);
}

void ViewSampleModel::DrawDetail()
{
    if (!m_imageLoaded)
        return;
    const int h = m_height;
    // Code 255 reaches about half the height: at h 120, d is about 4.65, and 255 draws 55 pixels
    // on each side of the centre row 60.
    const double d = 512.0 / (h - 10);
    const double a = columnStep(true);
    clear();
    QPainter p(&m_buffer);
    p.setPen(m_foreground);
    const int c = nearest(h / 2.0);
    p.drawLine(0, c, m_width, c);
    qint64 prev = m_viewStart;
    int stopCol = 0;
    int startCol = 0;
    int clickCol = 0;
    for (int i = 1; i <= m_width; ++i) {
        // e is the last frame of column i. The column covers prev..e, so it shares prev with the
        // column before.
        const qint64 e = whole(std::floor(i * a)) + m_viewStart;
        if (e <= 0 || e >= m_framesTotal)
            continue;
        int m = 0;
        // Only every second code is looked at for the column's peak.
        for (qint64 pos = prev; pos <= e; pos += 2)
            m = std::max(m, nearest(level(pos) / d));
        prev = e;
        if (m > 0)
            p.drawLine(i, c + m, i, c - m - 1);
        // A marker shows only if its frame is exactly some column's e. When markers share a
        // column, stop wins over start and start wins over click.
        if (e == m_stopPos)
            stopCol = i;
        else if (e == m_startPos)
            startCol = i;
        else if (e == m_clickPos)
            clickCol = i;
    }
    if (stopCol > 0)
        drawDetailMarker(p, stopCol, 1);
    if (startCol > 0)
        drawDetailMarker(p, startCol, 0);
    if (clickCol > 0)
        drawDetailMarker(p, clickCol, 2);
    p.end();
    emit changed();
}

void ViewSampleModel::DrawOverview()
{
    if (!m_imageLoaded)
        return;
    const int h = m_height;
    const double d = 512.0 / (h - 10);
    const double a = columnStep(false);
    clear();
    QPainter p(&m_buffer);
    p.setPen(m_foreground);
    const int c = nearest(h / 2.0);
    p.drawLine(0, c, m_width, c);
    qint64 prev = m_viewStart;
    for (int i = 1; i <= m_width; ++i) {
        const qint64 e = whole(std::floor(i * a)) + m_viewStart;
        if (e <= 0 || e >= m_framesTotal)
            continue;
        int m = 0;
        for (qint64 pos = prev; pos <= e; pos += 2)
            m = std::max(m, nearest(level(pos) / d));
        prev = e;
        if (m > 0)
            p.drawLine(i, c + m, i, c - m - 1);
    }
    // Overview markers take their column from the frame alone, without m_viewStart: stop 30000 at
    // 100 frames per column lands on column 300.
    drawOverviewMarker(p, column(m_stopPos / a, m_width), 1);
    drawOverviewMarker(p, column(m_startPos / a, m_width), 0);
    p.end();
    emit changed();
}

void ViewSampleModel::DrawLevelBars()
{
    if (!m_imageLoaded)
        return;
    const int h = m_height;
    // Bars rise from the bottom line: at h 120, d is about 2.2, and code 255 draws 116 pixels up
    // from row 118.
    const double d = 256.0 / (h - 4);
    const double a = columnStep(false);
    clear();
    QPainter p(&m_buffer);
    p.setPen(m_foreground);
    p.drawLine(0, h - 1, m_width, h - 1);
    qint64 prev = m_viewStart;
    for (int i = 1; i <= m_width; ++i) {
        const qint64 e = whole(std::floor(i * a)) + m_viewStart;
        if (e <= 0 || e >= m_framesTotal)
            continue;
        int sum = 0;
        int count = 0;
        int hi = 0;
        int lo = 300;
        std::vector<int> values;
        for (qint64 pos = prev; pos <= e; ++pos) {
            const int v = nearest(level(pos) / d);
            values.push_back(v);
            sum += v;
            ++count;
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
        const int avg = count ? nearest(double(sum) / count) : 0;
        int above = 0;
        int below = 0;
        // Each value above the average weighs 4 and each other value weighs 1; the heavier side
        // picks the peak or the minimum. For 10,10,10,40 the average is 18, the weights are 4 to
        // 3, and 40 is shown. For 10,10,10,10,10,40 the average is 15, the weights are 4 to 5, and
        // 10 is shown.
        for (int v : values) {
            if (v > avg)
                above += 4;
            else
                below += 1;
        }
        const int value = above > below ? hi : lo;
        prev = e;
        p.drawLine(i, h - 2, i, h - 2 - value);
    }
    drawOverviewMarker(p, column(m_stopPos / a, m_width), 1);
    drawOverviewMarker(p, column(m_startPos / a, m_width), 0);
    p.end();
    emit changed();
}

void ViewSampleModel::drawDetailMarker(QPainter &p, int x, int kind)
{
    const int h = m_height;
    QPolygon poly;
    // Kind 0 is the start flag with tabs to the right of x, and kind 1 is the stop flag mirrored
    // to the left. Any other kind is a click pointer: a wedge at the top with a stem down.
    switch (kind) {
    case 0:
        poly << QPoint(x, 1) << QPoint(x + 10, 1) << QPoint(x + 1, 11) << QPoint(x + 1, h - 11)
             << QPoint(x + 10, h - 1) << QPoint(x, h - 1);
        break;
    case 1:
        poly << QPoint(x, 1) << QPoint(x - 10, 1) << QPoint(x - 1, 11) << QPoint(x - 1, h - 11)
             << QPoint(x - 10, h - 1) << QPoint(x, h - 1);
        break;
    default:
        poly << QPoint(x - 5, 1) << QPoint(x, 11) << QPoint(x, h) << QPoint(x + 1, 11) << QPoint(x + 6, 1);
        break;
    }
    const QColor colour = kind == 0 ? kStartColour : kind == 1 ? kStopColour : kClickColour;
    p.save();
    p.setPen(colour);
    p.setBrush(colour);
    p.drawPolygon(poly, Qt::WindingFill);
    p.restore();
}

void ViewSampleModel::drawOverviewMarker(QPainter &p, int x, int kind)
{
    const int h = m_height;
    QPolygon poly;
    if (kind == 0)
        poly << QPoint(x, 1) << QPoint(x + 6, 1) << QPoint(x + 1, 7) << QPoint(x + 1, h) << QPoint(x + 6, h)
             << QPoint(x, h);
    else
        poly << QPoint(x, 1) << QPoint(x - 6, 1) << QPoint(x - 1, 7) << QPoint(x - 1, h) << QPoint(x - 6, h)
             << QPoint(x, h);
    const QColor colour = kind == 0 ? kStartColour : kStopColour;
    p.save();
    p.setPen(colour);
    p.setBrush(colour);
    p.drawPolygon(poly, Qt::WindingFill);
    p.restore();
}

void ViewSampleModel::LoadSoundImageFile(const QString &sFileName, bool bSetStartStop)
{
    QFile file(sFileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // At most TrackFrames::MaxFrame codes are read. 10010 zeros follow, of which 10000 count as
    // frames, so 5000 codes give 15000 frames; m_baseZoom stays as it was.
    const QByteArray bytes = file.read(TrackFrames::MaxFrame);
    m_image = bytes + QByteArray(10010, '\0');
    m_framesTotal = qint32(bytes.size()) + 10000;
    m_imageLoaded = true;
    m_zoom = double(m_framesTotal) / m_width;
    if (!bSetStartStop)
        return;
    qint32 first = 0;
    qint32 last = 0;
    // The first and last non-zero codes become the markers; a picture without any non-zero code
    // keeps the old markers.
    for (qint32 pos = 1; pos <= m_framesTotal; ++pos)
        if (level(pos) > 0) {
            if (first == 0)
                first = pos;
            last = pos;
        }
    if (first > 0) {
        m_startPos = first;
        m_stopPos = last;
    }
}

void ViewSampleModel::Position(qint32 Frame)
{
    if (!m_imageLoaded || Frame == 0)
        return;
    m_playPos = Frame;
    if (detailMode()) {
        // m_lastLineX is the column from the previous call. A line past the right edge pages
        // forward a full width; a line before the left edge restarts the view 50 frames before the
        // play position.
        if (m_lastLineX > m_width) {
            PlusStep(m_width, true);
        } else if (m_lastLineX < 0) {
            setViewStart(Frame > 50 ? qint64(Frame) - 50 : Frame);
            DrawDetail();
        }
    }
    const double a = columnStep(true);
    // The column is offset by 3: start 1000, one frame per column and frame 1200 give 203. Only a
    // changed column emits changed.
    const int x = column(vbrt::roundHalfEven((double(Frame) - m_viewStart) / a + 3), m_width);
    if (x == m_lastLineX)
        return;
    m_lastLineX = x;
    emit changed();
}

void ViewSampleModel::SetPositionClick(qint32 lNewPos)
{
    m_clickPos = lNewPos;
    // Centres the click: frame 2000 at width 600 starts the view at 1700, and setViewStart clamps
    // the start into the picture.
    qint64 s = whole(vbrt::roundHalfEven(lNewPos - m_width / 2.0));
    if (s > m_framesTotal)
        s = nearest(m_framesTotal - m_width / 2.0);
    setViewStart(s);
    DrawDetail();
    emit PositionClick(m_clickPos);
}

qint32 ViewSampleModel::XToFrame(int x) const
{
    return qint32(
        std::clamp<qint64>(whole(vbrt::roundHalfEven(m_viewStart + x * columnStep(true))), INT_MIN, INT_MAX));
}

void ViewSampleModel::mousePress(int x, Qt::KeyboardModifiers modifiers)
{
    const qint32 f = XToFrame(x);
    m_mouseFrame = f;
    m_clickPos = f;
    if (detailMode())
        DrawDetail();
    // Only Ctrl, Shift and Alt are compared, so Ctrl with Shift, or either of them with Alt, sets
    // no marker.
    const Qt::KeyboardModifiers keys =
        modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    if (keys == Qt::ControlModifier) {
        SetPosition(QStringLiteral("start"), true);
        emit MarkerSetByMouse(QStringLiteral("start"));
    } else if (keys == Qt::ShiftModifier) {
        SetPosition(QStringLiteral("stop"), true);
        emit MarkerSetByMouse(QStringLiteral("stop"));
    }
}

void ViewSampleModel::mouseClick()
{
    // Sends the frame of the press, wherever the button was released.
    emit PositionClick(m_mouseFrame);
}

} // namespace tvl
