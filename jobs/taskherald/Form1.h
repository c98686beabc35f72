#pragma once
// The scheduler's window "Tavolier Job": the about text and the job list, the
// tray icon with its animation frames and its menu. With a system tray the
// window stays hidden except as the about window (5 s); without one it is
// shown and carries the menu itself, so the scheduler is never unreachable.
#include "jobs/taskherald/JobScheduler.h"

#include <QIcon>
#include <QList>
#include <QTimer>
#include <QWidget>

class QLabel;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QTableWidget;

namespace tvl {

class Form1 : public QWidget {
    Q_OBJECT
public:
    // useTray: show an icon in the system tray (when one is available).
    Form1(JobScheduler &scheduler, bool useTray, QWidget *parent = nullptr);
    ~Form1() override;

    bool hasTray() const { return m_tray != nullptr; }
    // Shows the about window for 5 s ("Über Tavolier Job").
    void showAbout();
    // Fills the job list from the scheduler's jobs.
    void refreshJobs();

    // The eight 16x16 tray frames (frame 0 rests) and the 32x32 window icon.
    static QList<QIcon> trayFrames();
    static QIcon aboutIcon();

signals:
    // "Protokoll": the job log should be opened for the user.
    void openLogRequested(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QMenu *buildMenu(QWidget *owner);
    void setFrame(int frame);
    void end();

    JobScheduler &m_scheduler;
    QList<QIcon> m_frames;      // Image1(0..7)
    QLabel *m_label1 = nullptr; // Label1: the about text
    QTableWidget *m_list = nullptr;
    QMenuBar *m_menuBar = nullptr; // mnBar, shown only without a tray
    QMenu *m_menu = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QTimer m_timer3; // hides the about window again
    bool m_ending = false;
};

} // namespace tvl
