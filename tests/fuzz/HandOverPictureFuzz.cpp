// libFuzzer target: any bytes as the player's hand-over file, taken on as the
// editor takes a track: its frames as given (before the track, beyond it),
// the start and stop times the displays show, a marker stepped on from each,
// and the first detail and overview pictures drawn with the markers and the
// play position there. The track's length comes from the file too (the sound
// card line, which the editor carries but never uses), so the fuzzer also
// reaches short tracks and unknown lengths. Checks: no undefined behaviour,
// the times in their display form, the view within its picture.
#include "cueeditor/CuesmithInterface.h"
#include "cueeditor/TrackFrames.h"
#include "cueeditor/ViewSampleModel.h"

#include "tests/fuzz/FuzzSupport.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>

using tvl::CuesmithInterface;
using tvl::ViewSampleModel;
using tvl::fuzz::check;
namespace TrackFrames = tvl::TrackFrames;

namespace {

// A picture of one level code per frame, as the cache keeps it.
QByteArray picture(qint32 frames)
{
    QByteArray codes(frames, '\0');
    for (qint32 i = 0; i < frames; ++i)
        codes[i] = char((i * 37) % 256);
    return codes;
}

void checkView(const ViewSampleModel &view)
{
    check(view.viewStart() >= 1 && view.viewStart() <= std::max(1, view.framesTotal()),
          "the view starts within its picture");
    check(view.lineX() >= -64 && view.lineX() <= view.width() + 64,
          "the play line is a column near the view");
}

void show(ViewSampleModel &detail, ViewSampleModel &overview, const QByteArray &image, qint32 start,
          qint32 stop)
{
    for (ViewSampleModel *v : {&detail, &overview}) {
        v->setSoundStartPos(start);
        v->setSoundStopPos(stop);
        v->SetCuesmithImage(image);
    }
    overview.ShowAllSample();
    detail.ShowSample();
    detail.Position(start);
    overview.Position(start);
    detail.SetPositionClick(start);
    detail.PlusStep(detail.width(), true);
    detail.MinusStep(5);
    detail.Position(stop);
    for (int x : {0, detail.width() / 2, detail.width()})
        detail.mousePress(x, Qt::ControlModifier);
    checkView(detail);
    checkView(overview);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString folder = tvl::fuzz::scratchFolder();
    tvl::fuzz::writeInput(QStringLiteral("global.cuesmith"), data, size);
    CuesmithInterface record;
    if (!record.CuesmithLoad(folder))
        return 0;

    // 0: the track could not be opened, its length is unknown.
    const qint32 frames = qint32(std::abs(qint64(record.lSoundCardId)) % 3000);
    // The markers as handed over (they may lie anywhere); a stop of 0 is the
    // track's end once its length is known.
    const qint32 start = record.lStartFrame;
    const qint32 stop = record.lStopFrame == 0 && frames > 0 ? frames : record.lStopFrame;
    static const QRegularExpression display(QStringLiteral("^\\d{2,}:\\d{2}:\\d{2}$"));
    for (qint64 frame : {qint64(start), qint64(stop), qint64(TrackFrames::step(start, -1)),
                         qint64(TrackFrames::step(stop, 1))}) {
        const qint32 ms = TrackFrames::toMs(frame);
        check(ms >= 0 || frame < 0, "a frame's time is not negative");
        check(display.match(TrackFrames::text(std::max<qint64>(0, frame))).hasMatch(),
              "a time shows as MM:SS:hh");
    }

    ViewSampleModel detail, overview;
    detail.resize(440, 120);
    overview.resize(440, 60);
    const QByteArray image = picture(frames);
    show(detail, overview, image, start, stop);
    return 0;
}
