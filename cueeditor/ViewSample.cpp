/*
 * Shows the picture that ViewSampleModel draws, puts the red play-position line and any notice on
 * top, and passes size changes and mouse input to the model, which does all the drawing and frame
 * arithmetic. Each changed signal from the model schedules a repaint.
 */
#include "cueeditor/ViewSample.h"

#include "cueeditor/ViewSampleModel.h"

#include <QMouseEvent>
#include <QPainter>

namespace tvl {

ViewSample::ViewSample(ViewSampleModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    // Qt may skip clearing the background, because paintEvent fills the whole rect black first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(24);
    connect(&m_model, &ViewSampleModel::changed, this, qOverload<>(&QWidget::update));
}

void ViewSample::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.drawImage(0, 0, m_model.picture());
    const int x = m_model.lineX();
    if (m_model.imageLoaded() && x >= 0 && x <= width()) {
        p.setPen(QPen(QColor(255, 0, 0), 2));
        p.drawLine(x, 1, x, height() - 2);
    }
    if (!m_model.notice().isEmpty()) {
        p.setPen(QColor(255, 210, 90));
        p.drawText(rect().adjusted(6, 2, -6, -2), Qt::AlignCenter | Qt::TextWordWrap, m_model.notice());
    }
}

void ViewSample::resizeEvent(QResizeEvent *)
{
    m_model.resize(width(), height());
}

void ViewSample::mousePressEvent(QMouseEvent *event)
{
    m_pressed = true;
    m_model.mousePress(int(event->position().x()), event->modifiers());
}

void ViewSample::mouseReleaseEvent(QMouseEvent *event)
{
    // A click is reported only when the release lies inside the widget after a press here.
    if (m_pressed && rect().contains(event->position().toPoint()))
        m_model.mouseClick();
    m_pressed = false;
}

} // namespace tvl
