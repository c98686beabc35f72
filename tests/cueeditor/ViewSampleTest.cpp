// The waveform view's arithmetic and drawing, without a window.
#include "cueeditor/ViewSampleModel.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tvl;

namespace {

QByteArray ramp(int frames, char code = char(200))
{
    return QByteArray(frames, code);
}

// A view of the given width (110 pixels high) with a picture of `frames` codes.
struct View {
    View(int width, int frames)
    {
        v.resize(width, 110);
        v.SetCuesmithImage(ramp(frames));
    }
    ViewSampleModel v;
};

} // namespace

TEST(ViewSample, PictureLengthZoomAndOverview)
{
    ViewSampleModel v;
    v.resize(200, 110);
    v.SetCuesmithImage(QByteArray());
    EXPECT_EQ(v.framesTotal(), 100);
    v.SetCuesmithImage(ramp(500));
    EXPECT_EQ(v.framesTotal(), 600);
    EXPECT_DOUBLE_EQ(v.zoom(), 3.0);
    EXPECT_TRUE(v.detailMode());
    v.ShowAllSample();
    EXPECT_FALSE(v.detailMode());
    EXPECT_EQ(v.SoundStopPos(), 599); // 0 stood for the end
    v.setSoundStopPos(300);
    v.ShowSample();
    EXPECT_EQ(v.SoundStopPos(), 300);
    // The other picture kind keeps length and zoom.
    v.SetCuesmithImage(ramp(20), false);
    EXPECT_EQ(v.framesTotal(), 600);
    EXPECT_FALSE(v.detailMode());
}

TEST(ViewSample, MarkersNeverPassEachOther)
{
    View w(200, 500);
    ViewSampleModel &v = w.v;
    v.setSoundStartPos(10);
    v.setSoundStopPos(50);
    QSignalSpy moved(&v, &ViewSampleModel::NewPosition);
    const struct {
        const char *name;
        qint32 click;
        qint32 start;
        qint32 stop;
        int events;
    } cases[] = {
        {"start", 60, 10, 50, 0},                           // beyond the stop marker: refused, no event
        {"start", 30, 30, 50, 1}, {"stop", 20, 30, 50, 1},  // before the start marker: refused
        {"stop", 40, 30, 40, 2},  {"START", 45, 30, 45, 3}, // any other name is the stop marker
    };
    for (const auto &c : cases) {
        v.SetPositionClick(c.click);
        v.SetPosition(c.name);
        EXPECT_EQ(v.SoundStartPos(), c.start) << c.name << c.click;
        EXPECT_EQ(v.SoundStopPos(), c.stop) << c.name << c.click;
        EXPECT_EQ(moved.count(), c.events) << c.name << c.click;
    }
    v.SetNewPosition("stop", 29); // before the start marker
    EXPECT_EQ(v.SoundStopPos(), 45);
    v.SetNewPosition("start", 45); // equal is allowed
    EXPECT_EQ(v.SoundStartPos(), 45);
}

TEST(ViewSample, ScrollingStaysWithinThePicture)
{
    View w(200, 1000); // 1100 positions
    ViewSampleModel &v = w.v;
    EXPECT_EQ(v.viewStart(), 1);
    v.PlusStep(50);
    EXPECT_EQ(v.viewStart(), 51);
    v.PlusStep(1000000);
    EXPECT_EQ(v.viewStart(), 900);
    v.MinusStep(100);
    EXPECT_EQ(v.viewStart(), 800);
    v.MinusStep(1000000);
    EXPECT_EQ(v.viewStart(), 1);
    v.SetPositionClick(50); // left of half the width: the view starts at 1
    EXPECT_EQ(v.viewStart(), 1);
    v.SetPositionClick(500);
    EXPECT_EQ(v.viewStart(), 400);
    EXPECT_EQ(v.GetClickPosFrame(), 500);

    // A picture narrower than the view never starts below its first column.
    View narrow(200, 50);
    narrow.v.PlusStep(5);
    EXPECT_EQ(narrow.v.viewStart(), 1);
    narrow.v.PlusStep(1000000);
    EXPECT_EQ(narrow.v.viewStart(), 1);
}

TEST(ViewSample, PlayPositionLineAndPaging)
{
    View w(200, 1000);
    ViewSampleModel &v = w.v;
    QSignalSpy changed(&v, &ViewSampleModel::changed);
    v.Position(0);
    EXPECT_EQ(changed.count(), 0);
    v.Position(100);
    EXPECT_EQ(v.lineX(), 102); // 3 pixels right of its column
    const int before = changed.count();
    v.Position(100); // the same pixel: nothing moves
    EXPECT_EQ(changed.count(), before);
    v.Position(260); // the line leaves the view ...
    EXPECT_EQ(v.lineX(), 262);
    v.Position(261); // ... so the next position pages on, not short of the play position
    EXPECT_EQ(v.viewStart(), 261);
    EXPECT_EQ(v.lineX(), 3);
}

TEST(ViewSample, MouseSetsClickAndMarkersByModifier)
{
    View w(200, 1000);
    ViewSampleModel &v = w.v;
    v.setSoundStartPos(0);
    v.setSoundStopPos(900);
    v.PlusStep(100); // view starts at 101
    QSignalSpy byMouse(&v, &ViewSampleModel::MarkerSetByMouse);
    QSignalSpy clicked(&v, &ViewSampleModel::PositionClick);
    v.mousePress(20, Qt::ControlModifier);
    EXPECT_EQ(v.SoundStartPos(), 121);
    v.mousePress(40, Qt::ShiftModifier);
    EXPECT_EQ(v.SoundStopPos(), 141);
    v.mousePress(60, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(v.GetClickPosFrame(), 161);
    EXPECT_EQ(v.SoundStartPos(), 121);
    EXPECT_EQ(v.SoundStopPos(), 141);
    EXPECT_EQ(byMouse.count(), 2);
    v.mouseClick();
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 161);
}

TEST(ViewSample, LevelsAreDrawnAroundTheCentreLine)
{
    ViewSampleModel v;
    v.resize(200, 110);
    QByteArray image(1000, '\0');
    image[8] = char(255); // position 9
    v.SetCuesmithImage(image);
    v.ShowSample();
    const QImage &p = v.picture();
    const QRgb green = qRgb(0, 255, 0);
    // Column 9 reads position 9 with a = 1: 255 / (512 / 100) = 50 above and below.
    EXPECT_EQ(p.pixel(9, 55 - 50), green);
    EXPECT_EQ(p.pixel(9, 55 + 50), green);
    EXPECT_NE(p.pixel(9, 55 - 53), green);
    EXPECT_EQ(p.pixel(30, 55), green); // the centre line
    EXPECT_EQ(p.pixel(30, 40), qRgb(0, 0, 0));

    // The overview always draws its markers, also at column 0.
    v.setSoundStartPos(0);
    v.ShowAllSample();
    EXPECT_EQ(v.picture().pixel(0, 50), qRgb(0, 0, 255));
}
