/*
 * Builds the scheduler's window and tray icon and keeps them in step with the scheduler. The
 * constructor draws the icons and lays out the about text and a six-column job table. It wires
 * three scheduler signals: frameChanged swaps the tray icon, the job list's jobsChanged refills
 * the table, and finished closes the window and quits the application. The menu is built once for
 * the menu bar and, with a tray, once more without a parent as the tray's context menu, which the
 * destructor deletes. m_ending, set only by end, decides whether closing hides the window or ends
 * the scheduler.
 */
#include "jobs/taskherald/Form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace tvl {

namespace {

// Draws one icon frame: a filled circle with a dark rim, a white hand from the centre and a white
// hub. Pen widths scale with size, so a 16-pixel frame gets a 1.5-pixel rim and a 2-pixel hand.
QPixmap paintFrame(int size, int frame)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A radius one pixel under half the size keeps the rim inside the pixmap; for size 16, r is 7.
    const qreal r = size / 2.0 - 1;
    const QPointF centre(size / 2.0, size / 2.0);
    p.setPen(QPen(QColor(40, 70, 120), size / 16.0 + 0.5));
    p.setBrush(QColor(90, 140, 210));
    p.drawEllipse(centre, r, r);
    // The hand of a clock: up at rest, one eighth further on each frame.
    const double angle = frame * M_PI / 4.0;
    p.setPen(QPen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap));
    // Screen y grows downward, hence the negated cosine: frame 0 points straight up and frame 2
    // (angle π/2) points right. The hand reaches 70 percent of the radius.
    p.drawLine(centre, centre + QPointF(std::sin(angle) * r * 0.7, -std::cos(angle) * r * 0.7));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, size / 10.0, size / 10.0);
    return pixmap;
}

// Rounds a remaining time up to whole minutes and picks a unit; anything at or below zero reads as
// due.
QString minutesText(qint64 ms)
{
    if (ms <= 0)
        return QStringLiteral("fällig");
    // Rounding up: 1 ms and 60000 ms both give 1 min, and 60001 ms gives 2. Then 150 minutes shows
    // as 3 hours, and 3000 minutes (over 48 hours) as 3 days, each again rounded up.
    const qint64 minutes = (ms + 59999) / 60000;
    if (minutes < 120)
        return QStringLiteral("in %1 min").arg(minutes);
    if (minutes < 48 * 60)
        return QStringLiteral("in %1 Std.").arg((minutes + 59) / 60);
    return QStringLiteral("in %1 Tagen").arg((minutes + 1439) / 1440);
}

} // namespace

QList<QIcon> Form1::trayFrames()
{
    QList<QIcon> frames;
    // Frame i turns the hand i eighths, so eight frames make one full turn and index 0 is the
    // resting icon.
    for (int i = 0; i < 8; ++i)
        frames << QIcon(paintFrame(16, i));
    return frames;
}

QIcon Form1::aboutIcon()
{
    return QIcon(paintFrame(32, 0));
}

// m_frames is filled in the initialiser list, before the body, because the tray icon is created
// from m_frames.first().
Form1::Form1(JobScheduler &scheduler, bool useTray, QWidget *parent)
    : QWidget(parent), m_scheduler(scheduler), m_frames(trayFrames())
{
    setWindowTitle(QStringLiteral("Tavolier Job"));
    setWindowIcon(aboutIcon());
    resize(860, 300);

    auto *layout = new QVBoxLayout(this);
    m_menuBar = new QMenuBar(this);
    // This copy belongs to the window and sits in the menu bar; the tray gets its own copy below.
    m_menu = buildMenu(this);
    m_menu->setTitle(QStringLiteral("Menu"));
    m_menuBar->addMenu(m_menu);
    layout->setMenuBar(m_menuBar);

    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(aboutIcon().pixmap(32, 32));
    m_label1 = new QLabel(
        QStringLiteral("Tavolier Job – startet die Hintergrundjobs der Suite, solange die Station läuft."),
        this);
    m_label1->setWordWrap(true);
    head->addWidget(icon);
    head->addWidget(m_label1, 1);
    layout->addLayout(head);

    // Six columns match the six cells refreshJobs writes per row; column 5, the state, takes the
    // leftover width.
    m_list = new QTableWidget(0, 6, this);
    m_list->setHorizontalHeaderLabels({QStringLiteral("Job"), QStringLiteral("Programm"),
                                       QStringLiteral("Intervall"), QStringLiteral("Nächster Start"),
                                       QStringLiteral("Letzter Start"), QStringLiteral("Zustand")});
    m_list->verticalHeader()->hide();
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
    layout->addWidget(m_list, 1);

    m_timer3.setSingleShot(true);
    m_timer3.setInterval(5000);
    // Single-shot: it hides the window 5 s after showAbout starts it, which happens only with a
    // tray.
    connect(&m_timer3, &QTimer::timeout, this, &QWidget::hide);

    // frameChanged carries 0 to 7, jobsChanged follows every load and pass, and finished comes
    // from quit or the end of the exit run.
    connect(&m_scheduler, &JobScheduler::frameChanged, this, &Form1::setFrame);
    connect(&m_scheduler.jobs(), &Taskheralds::jobsChanged, this, &Form1::refreshJobs);
    connect(&m_scheduler, &JobScheduler::finished, this, &Form1::end);

    // Without a tray, whether not asked for or not available, m_tray stays null, the menu bar
    // stays visible and closing the window ends the scheduler.
    if (useTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(m_frames.first(), this);
        m_tray->setToolTip(QStringLiteral("Tavolier Job"));
        // A right click opens the menu; other clicks on the icon do nothing.
        m_tray->setContextMenu(buildMenu(nullptr));
        m_tray->show();
        m_menuBar->hide();
    }
    // Fills the table once at start rather than waiting for the first jobsChanged.
    refreshJobs();
}

Form1::~Form1()
{
    if (m_tray)
        delete m_tray->contextMenu();
}

QMenu *Form1::buildMenu(QWidget *owner)
{
    auto *menu = new QMenu(owner);
    menu->addAction(QStringLiteral("Über Tavolier Job"), this, &Form1::showAbout);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Protokoll"), this, [this] {
        // The scheduler returns an empty path when no log file exists, so nothing is emitted then.
        const QString path = m_scheduler.logFileToOpen();
        if (!path.isEmpty())
            emit openLogRequested(path);
    });
    menu->addAction(QStringLiteral("Protokolldatei löschen"), this, [this] { m_scheduler.deleteLog(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Ende"), &m_scheduler, &JobScheduler::quit);
    return menu;
}

void Form1::showAbout()
{
    // Refreshes first so the next-start column is measured from now, not from the last
    // jobsChanged.
    refreshJobs();
    show();
    raise();
    if (m_tray)
        m_timer3.start();
}

void Form1::refreshJobs()
{
    // The row count follows the list, so rows of one-shot jobs already removed disappear.
    const QList<Taskherald> &jobs = m_scheduler.jobs().ListJobs();
    // Read once so every row is measured against the same moment.
    const qint64 now = m_scheduler.jobs().now();
    m_list->setRowCount(int(jobs.size()));
    for (int row = 0; row < jobs.size(); ++row) {
        const Taskherald &job = jobs[row];
        QString state;
        // A recorded start failure takes precedence over the active flag.
        if (!job.sLastError.isEmpty())
            state = QStringLiteral("nicht gestartet: ") + job.sLastError;
        else
            state = job.lJobActive == 1 ? QStringLiteral("aktiv") : QStringLiteral("inaktiv");
        QString interval = QStringLiteral("%1 min").arg(job.lJobIntervall);
        // Whole days show as days, so 14400 minutes reads "10 Tage" while 90 reads "90 min".
        if (job.bOneShot)
            interval = QStringLiteral("einmal");
        else if (job.lJobIntervall % 1440 == 0)
            interval = QStringLiteral("%1 Tage").arg(job.lJobIntervall / 1440);
        // -1 reads as never. Each pass resets a one-shot job to due, so it shows the next tick
        // instead of a time.
        const QStringList cells{job.sJobName,
                                job.sJobExeName,
                                interval,
                                job.lNextRun == -1 ? QStringLiteral("nie")
                                                   : (job.bOneShot ? QStringLiteral("beim nächsten Takt")
                                                                   : minutesText(job.lNextRun - now)),
                                job.sLastRun,
                                state};
        for (int col = 0; col < cells.size(); ++col) {
            auto *item = new QTableWidgetItem(cells[col]);
            // The state column's tooltip repeats the full state; every other cell shows the job
            // description.
            item->setToolTip(col == 5 ? state : job.sJobDesc);
            m_list->setItem(row, col, item);
        }
    }
    // Only the first five columns fit their contents; the last one stretches.
    for (int col = 0; col < 5; ++col)
        m_list->resizeColumnToContents(col);
    m_list->clearSelection();
}

void Form1::setFrame(int frame)
{
    // Does nothing without a tray and ignores frames outside the eight prepared icons.
    if (m_tray && frame >= 0 && frame < m_frames.size())
        m_tray->setIcon(m_frames[frame]);
}

void Form1::end()
{
    // Set before close() so closeEvent accepts without calling the scheduler's quit, which would
    // emit finished and re-enter end.
    m_ending = true;
    if (m_tray)
        m_tray->hide();
    close();
    // Quits even while the window is hidden, which is its usual state with a tray.
    QCoreApplication::quit();
}

void Form1::closeEvent(QCloseEvent *event)
{
    // With a tray, closing the about window only hides it; without one the
    // window is the scheduler's only face, so closing it ends the scheduler.
    if (!m_ending && m_tray) {
        event->ignore();
        m_timer3.stop();
        hide();
        return;
    }
    event->accept();
    if (!m_ending)
        m_scheduler.quit();
}

} // namespace tvl
