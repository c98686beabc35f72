#pragma once
// The waveform view's widget: shows the picture its model drew, the red
// play-position line, and hands mouse presses and clicks to the model.
#include <QWidget>

namespace tvl {

class ViewSampleModel;

class ViewSample : public QWidget {
    Q_OBJECT
public:
    explicit ViewSample(ViewSampleModel &model, QWidget *parent = nullptr);
    ViewSampleModel &model() const { return m_model; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ViewSampleModel &m_model;
    bool m_pressed = false;
};

} // namespace tvl
