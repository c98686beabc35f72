#include "beatfinder/frmBPM.h"

#include "foundation/SetWindowOrder.h"
#include "platform/widgets/ElasticOne.h"
#include "platform/widgets/Units.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QVBoxLayout>

#include <stdexcept>

namespace tvl {

frmBPM::frmBPM(ProgramContext &context, PulsemeterProgram &program, BeatFinderPrompts &prompts,
               std::unique_ptr<PlayerControl> player, QWidget *parent)
    : QWidget(parent), m_context(context), m_program(program), m_prompts(prompts),
      ElasticOne1(new widgets::ElasticOne(Qt::Vertical, this)),
      m_panelModel(program.Settings, program.MessageBus(), true), BPMPanel1(new BPMPanel(m_panelModel)),
      GXMPlay1(player ? std::move(player) : std::make_unique<GXMPlayControl>()),
      m_finder(context, program, m_panelModel, *GXMPlay1, prompts)
{
    setObjectName(QStringLiteral("frmBPM"));
    setWindowTitle(program.ProgramTitle);
    resize(440, 330);
    ElasticOne1->AddPane(0, BPMPanel1, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(ElasticOne1);
    connect(&m_finder, &BPMFinder::captionChanged, this, &QWidget::setWindowTitle);
}

bool frmBPM::Form_Load()
{
    try {
        const QString skinFile =
            m_context.dataPath() + QStringLiteral("/Skin/") + m_context.settings().SkinFileName;
        // A skin file that cannot be read ends the program with the reason;
        // without a skin file, or with one that lacks a form the window puts
        // on, the built-in look (which has them all) stands in, said once.
        // A link at the name that leads nowhere or round in a loop is a file
        // that cannot be read, as a pipe there is, not a missing one.
        const QFileInfo named(skinFile);
        if (!Skin1.LoadSkin(skinFile, {QStringLiteral("form.tools"), QStringLiteral("Pulsemeter")}) &&
            Skin1.MissingForm().isEmpty() && (named.exists() || named.isSymLink()))
            throw std::runtime_error(Skin1.LastError().toStdString());
        Skin1.ApplySkin(this);
        Skin1.ApplySkinForm(this, QStringLiteral("form.tools"));
        ElasticOne1->raise();
        BPMPanel1->InitSkin(skinFile);
        if (m_finder.LoadTrack() != BPMFinder::LoadResult::Show)
            return !m_finder.HasEnded();
        placeAtMousePointer();
        SetWindowOrder(this, HWND_TOPMOST);
    } catch (const std::exception &e) {
        m_prompts.showMessage(QString::fromUtf8(e.what()), m_program.ProgramTitle,
                              BeatFinderPrompts::Icon::Error);
        m_finder.EndAtOnce(BPMFinder::ExitFailed);
        return false;
    }
    return true;
}

void frmBPM::placeAtMousePointer()
{
    // Centred on the pointer; a window that would start above or left of the
    // screen starts 255 twips in from that edge instead.
    const QPoint pointer = QCursor::pos();
    const int inset = widgets::twipsToPixelsX(255);
    int top = pointer.y() - height() / 2;
    int left = pointer.x() - width() / 2;
    if (top < 0)
        top = widgets::twipsToPixelsY(255);
    if (left < 0)
        left = inset;
    move(left, top);
}

void frmBPM::closeEvent(QCloseEvent *event)
{
    m_finder.Unload();
    QWidget::closeEvent(event);
}

} // namespace tvl
