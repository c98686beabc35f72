/*
 * Shows a frameless wait overlay built from the skin form "Form.Wait", which holds a percentage
 * text and two ring pictures. A 100 ms timer turns the inner ring 12 degrees per tick and the
 * outer ring 3 degrees the other way. Each tick adds the turned copy to the skin's pictures and
 * points the ring's object at it. centreObjects keeps all three objects in the middle on every
 * resize.
 */
#include "coverwall/FormWait.h"

#include "foundation/ProgramContext.h"
#include "foundation/StepGuard.h"
#include "platform/widgets/Units.h"

#include <QPainter>

namespace tvl {

namespace {

const QString kInnerPicture = QStringLiteral("wait-rot-innen-64px");
const QString kOuterPicture = QStringLiteral("wait-rot-aussen-64px");

QImage turned(const QImage &source, int degrees)
{
    // The picture is turned about its centre onto a canvas of the same size, so corners that turn
    // out past it are cut off and the uncovered area stays transparent.
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(source.width() / 2.0, source.height() / 2.0);
    p.rotate(degrees);
    p.translate(-source.width() / 2.0, -source.height() / 2.0);
    p.drawImage(0, 0, source);
    return out;
}

} // namespace

FormWait::FormWait(ProgramContext &context, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("FormWait"));
    resize(widgets::twipsToPixelsX(8400), widgets::twipsToPixelsY(5610));
    skinWait.LoadSkin(context.skinFilePath());
    // The form and both pictures are read before centreObjects, which needs the picture sizes; a
    // missing form leaves m_form null, and every later step checks for that.
    tryStep([&] { m_form = skinWait.ApplySkinForm(this, QStringLiteral("Form.Wait")); });
    tryStep([&] { m_inner = skinWait.SkinPictures().Item(kInnerPicture).Image(); });
    tryStep([&] { m_outer = skinWait.SkinPictures().Item(kOuterPicture).Image(); });
    centreObjects();
    Timer1.setInterval(100);
    connect(&Timer1, &QTimer::timeout, this, &FormWait::Timer1Tick);
    Timer1.start();
}

FormWait::~FormWait() = default;

void FormWait::ShowMe(QWidget *fr)
{
    if (fr) {
        // Passing the current flags keeps the overlay a frameless tool window; the mapped global
        // point places it over fr's client area.
        setParent(fr, windowFlags());
        setGeometry(QRect(fr->mapToGlobal(QPoint(0, 0)), fr->size()));
    }
    show();
}

void FormWait::SetProzent(int prozent)
{
    const int value = qBound(0, prozent, 100);
    if (skin::SkinObject *text = m_form ? m_form->find(QStringLiteral("Wait.Prozent")) : nullptr)
        text->setText(QString::number(value) + QStringLiteral(" %"));
}

void FormWait::CloseMe()
{
    Timer1.stop();
    close();
}

void FormWait::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    centreObjects();
}

void FormWait::centreObjects()
{
    if (!m_form)
        return;
    const auto centre = [this](const QString &name, const QSize &size) {
        if (skin::SkinObject *object = m_form->find(name)) {
            const QRect r(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
            object->setRect(skin::SkinRect::fromQRect(r));
        }
    };
    centre(QStringLiteral("Wait.Prozent"), m_inner.size());
    centre(QStringLiteral("Wait.Image.Innen"), m_inner.size());
    centre(QStringLiteral("Wait.Image.Aussen"), m_outer.size());
}

void FormWait::showTurned(const QString &object, const QString &picture, const QImage &source, int degrees)
{
    if (source.isNull() || !m_form)
        return;
    const int index = skinWait.SkinPictures().Add(picture, turned(source, degrees));
    if (skin::SkinObject *target = m_form->find(object)) {
        target->setPicture({index, skin::SkinRect{0, 0, source.width(), source.height()}});
        target->Redraw();
    }
}

void FormWait::Timer1Tick()
{
    showTurned(QStringLiteral("Wait.Image.Innen"), QStringLiteral("wait.img.innen"), m_inner, m_innerAngle);
    showTurned(QStringLiteral("Wait.Image.Aussen"), QStringLiteral("wait.img.aussen"), m_outer,
               360 - m_outerAngle);
    // The inner angle runs 0, 12, …, 348 and back to 0, one turn every 30 ticks (3 s); the outer
    // runs 0 to 357 in 120 ticks and is drawn at 360 minus its angle, so it turns the other way.
    m_innerAngle += m_innerStep;
    if (m_innerAngle > 360 - m_innerStep)
        m_innerAngle = 0;
    m_outerAngle += m_outerStep;
    if (m_outerAngle > 360 - m_outerStep)
        m_outerAngle = 0;
}

} // namespace tvl
