#pragma once
// The waveform view without its window: one track's peak picture (one level
// code 0..255 per frame), the start and stop markers, the click position and
// the play position, with the zoom and scroll arithmetic, drawn into an
// off-screen picture that the widget ViewSample only shows.
//
// Positions are 1-based positions in the picture and stand for the track's
// frames. Detail mode shows one frame per pixel column and scrolls; overview
// mode (zoom 1.0) shows the whole picture across the width.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>

namespace tvl {

class ViewSampleModel : public QObject {
    Q_OBJECT
public:
    explicit ViewSampleModel(QObject *parent = nullptr);

    // The size of the picture in pixels (the widget's size); redraws.
    void resize(int width, int height);
    int width() const { return m_width; }
    int height() const { return m_height; }

    // The picture as last drawn, and where the play-position line stands
    // (pixel column; negative or beyond the width when outside).
    const QImage &picture() const { return m_buffer; }
    int lineX() const { return m_lastLineX; }

    void Zoom(qint32 lFaktor);
    void FarmeTotal(qint32 lFrames) { m_framesTotal = lFrames; }
    qint32 GetClickPosFrame() const { return m_clickPos; }
    void SetClickPosFrame(qint32 lStep);
    // Moves the marker named "start" (exactly; any other name is the stop
    // marker) to the click position unless it would pass the other one.
    // bMode false draws the level bars instead of the detail.
    void SetPosition(const QString &sName, bool bMode = true);
    void SetNewPosition(const QString &sName, qint32 newPosi);
    // bMode true takes the picture's length and zoom; false swaps only the
    // codes (the other picture kind of the same track).
    void SetCuesmithImage(const QByteArray &sImage, bool bMode = true);
    void MinusStep(qint32 lStep);
    void PlusStep(qint32 lStep, bool bMode = true);
    void ShowSample();
    void ShowAllSample();
    void LoadSoundImageFile(const QString &sFileName, bool bSetStartStop = true);
    void SampleColor(const QColor &color) { m_foreground = color; }
    void Position(qint32 Frame);
    void SetPositionClick(qint32 lNewPos);

    qint32 SoundStartPos() const { return m_startPos; }
    void setSoundStartPos(qint32 v) { m_startPos = v; }
    qint32 SoundStopPos() const { return m_stopPos; }
    void setSoundStopPos(qint32 v) { m_stopPos = v; }
    qint32 lCenterLevel = 0; // kept for the panel; the view never reads it

    // Mouse: a press at pixel x (Ctrl sets the start marker, Shift the
    // stop marker, both together neither) and the click that follows it.
    void mousePress(int x, Qt::KeyboardModifiers modifiers);
    void mouseClick();
    qint32 XToFrame(int x) const;

    qint32 framesTotal() const { return m_framesTotal; }
    qint32 viewStart() const { return m_viewStart; }
    double zoom() const { return m_zoom; }
    bool imageLoaded() const { return m_imageLoaded; }
    // A text shown across the view in place of a picture that cannot be had
    // (why the track or its picture cannot be read); empty for none.
    void setNotice(const QString &text);
    const QString &notice() const { return m_notice; }
    bool detailMode() const { return m_zoom != 1.0; }

signals:
    void PositionClick(qint32 NewPosition);
    void NewPosition(qint32 lPosStart, qint32 lPosStop);
    // A Ctrl- or Shift-click set a marker ("start" or "stop").
    void MarkerSetByMouse(const QString &sName);
    // The picture or the line changed: the widget repaints.
    void changed();

private:
    double columnStep(bool roundToOne) const;
    int level(qint64 position) const;
    // The first frame shown, kept within the picture.
    void setViewStart(qint64 position);
    void DrawDetail();
    void DrawOverview();
    void DrawLevelBars();
    void drawDetailMarker(class QPainter &p, int x, int kind);
    void drawOverviewMarker(class QPainter &p, int x, int kind);
    void clear();

    QByteArray m_image; // the given picture and 100 zero codes
    qint32 m_framesTotal = 0;
    bool m_imageLoaded = false;
    QString m_notice;
    double m_zoom = 1.0;
    double m_baseZoom = 1.0;
    qint32 m_viewStart = 1;
    qint32 m_clickPos = 0;
    qint32 m_playPos = 0;
    qint32 m_mouseFrame = 0;
    int m_lastLineX = 0;
    qint32 m_startPos = 0;
    qint32 m_stopPos = 0;
    int m_width = 600;
    int m_height = 120;
    QColor m_foreground = QColor(0, 255, 0);
    QImage m_buffer;
};

} // namespace tvl
