#pragma once
// The wait overlay: laid over its owner window, two rings turning in opposite
// directions and a percentage.
#include "platform/skin/Skin.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

namespace tvl {

class ProgramContext;

class FormWait : public QWidget {
    Q_OBJECT
public:
    explicit FormWait(ProgramContext &context, QWidget *parent = nullptr);
    ~FormWait() override;

    // Lays the overlay exactly over fr and shows it, owned by fr.
    void ShowMe(QWidget *fr);
    // 0 to 100, followed by " %".
    void SetProzent(int prozent);
    void CloseMe();
    // The cancel flag; nothing sets it.
    bool exitWait() const { return m_cancel; }

    int innerAngle() const { return m_innerAngle; }
    int outerAngle() const { return m_outerAngle; }
    skin::SkinObject *skinForm() const { return m_form; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void Timer1Tick();
    void centreObjects();
    void showTurned(const QString &object, const QString &picture, const QImage &source, int degrees);

    skin::Skin skinWait;
    skin::SkinObject *m_form = nullptr;
    QTimer Timer1; // turns the rings
    bool m_cancel = false;
    int m_innerAngle = 0;
    int m_outerAngle = 0;
    int m_innerStep = 12;
    int m_outerStep = 3;
    QImage m_inner;
    QImage m_outer;
};

} // namespace tvl
