#include "platform/skin/Skin.h"

#include "platform/shell/FileNames.h"
#include "platform/shell/OutsideFile.h"
#include "platform/skin/SkinFiles.h"
#include "platform/skin/SkinLabel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTextDocument>

#include <algorithm>
#include <mutex>

namespace tvl::skin {

namespace {

// The background of a form: painted under the form's objects, never taking
// the mouse, always as large as its host.
class SkinSurface : public QWidget {
public:
    SkinSurface(QWidget *host, const SkinFormLook &look) : QWidget(host), m_look(look)
    {
        setObjectName(QStringLiteral("skin.surface"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(host->rect());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QBrush brush;
        if (m_look.background.size() > 1) {
            QLinearGradient gradient(0, 0, 0, height());
            gradient.setColorAt(0, m_look.background.at(0));
            gradient.setColorAt(1, m_look.background.at(1));
            brush = QBrush(gradient);
        } else {
            brush = QBrush(m_look.background.value(0));
        }
        QRectF area = rect();
        if (m_look.border.isValid()) {
            painter.setPen(QPen(m_look.border, 1));
            area.adjust(0.5, 0.5, -0.5, -0.5);
        } else {
            painter.setPen(Qt::NoPen);
        }
        painter.setBrush(brush);
        painter.drawRoundedRect(area, m_look.radius, m_look.radius);
    }

private:
    SkinFormLook m_look;
};

QString groupBoxStyle(const SkinFormLook &look)
{
    QString background = look.background.at(0).name(QColor::HexArgb);
    if (look.background.size() > 1)
        background = QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2)")
                         .arg(look.background.at(0).name(QColor::HexArgb),
                              look.background.at(1).name(QColor::HexArgb));
    QString style =
        QStringLiteral("QGroupBox { background: %1; border-radius: %2px;").arg(background).arg(look.radius);
    if (look.border.isValid())
        style += QStringLiteral(" border: 1px solid %1;").arg(look.border.name(QColor::HexArgb));
    return style + QStringLiteral(" }");
}

int vbButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::RightButton:
        return 2;
    case Qt::MiddleButton:
        return 4;
    default:
        return 0;
    }
}

int vbButtons(Qt::MouseButtons buttons)
{
    return (buttons & Qt::LeftButton ? 1 : 0) | (buttons & Qt::RightButton ? 2 : 0) |
           (buttons & Qt::MiddleButton ? 4 : 0);
}

// Where an anchored object goes when its container is not at its design size:
// anchored to both sides it stretches, to the far side it moves along, to
// neither it stays centred.
int placeAlong(bool nearSide, bool farSide, int start, int &length, int delta)
{
    if (nearSide && farSide) {
        length = std::max(0, length + delta);
        return start;
    }
    if (farSide)
        return start + delta;
    if (!nearSide)
        return start + delta / 2;
    return start;
}

} // namespace

Skin::Skin(QObject *parent) : QObject(parent)
{
    useDocument(SkinDocument::builtIn(), SkinDocument::builtInPath(), true);
}

Skin::~Skin() = default;

void Skin::useDocument(SkinDocument doc, const QString &fileName, bool isDefault)
{
    m_doc = std::move(doc);
    m_fileName = fileName;
    m_isDefault = isDefault;
}

bool Skin::LoadSkin(const QString &path)
{
    return LoadSkin(path, {});
}

bool Skin::LoadSkin(const QString &path, const QStringList &requiredForms)
{
    m_lastError.clear();
    m_missingForm.clear();
    if (path == SkinDocument::builtInPath()) {
        useDocument(SkinDocument::builtIn(), path, true);
        return true;
    }
    const SkinFiles::Reading reading = SkinFiles::read(path);
    bool logged = reading.known; // every window of the program meets the same failure: one line says it
    if (reading.document) {
        const auto missing =
            std::find_if(requiredForms.begin(), requiredForms.end(),
                         [&](const QString &form) { return !reading.document->forms.find(form); });
        if (missing == requiredForms.end()) {
            useDocument(*reading.document, path, false);
            return true;
        }
        m_missingForm = *missing;
        m_lastError = QStringLiteral("Der Skin-Datei %1 fehlt das Formular \"%2\"").arg(path, *missing);
        // Windows needing other forms read the same file: one line per missing form.
        static std::mutex mutex;
        static QSet<QString> said;
        std::lock_guard lock(mutex);
        logged = said.contains(m_lastError);
        said.insert(m_lastError);
    } else {
        m_lastError = reading.error;
    }
    // A file the program said it cannot use (the settings' look at it,
    // another window) is not said again.
    if (!logged && (!m_missingForm.isEmpty() || shell::firstFailureOf(path)))
        qWarning("%s: %s; das eingebaute Skin wird verwendet",
                 qUtf8Printable(QCoreApplication::applicationName()),
                 qUtf8Printable(shell::escapedText(m_lastError)));
    useDocument(SkinDocument::builtIn(), SkinDocument::builtInPath(), true);
    return false;
}

void Skin::ApplySkin(QWidget *window)
{
    if (!window)
        return;
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, m_doc.windowColor);
    palette.setColor(QPalette::WindowText, m_doc.windowTextColor);
    palette.setColor(QPalette::Base, m_doc.editBackColor);
    palette.setColor(QPalette::Text, m_doc.editForeColor);
    palette.setColor(QPalette::Button, m_doc.windowColor);
    palette.setColor(QPalette::ButtonText, m_doc.windowTextColor);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    keepStylePicturesCached();
    window->setStyleSheet(sheetWithDialogs());
}

QString Skin::sheetWithDialogs() const
{
    // A dialog a skinned widget opens (a message box) takes the style
    // sheet's text colour but not the window's palette: it gets the
    // window's colours too, so its text is never light on light or dark on
    // dark. The skin's own rules come after and may give dialogs another
    // look.
    if (m_doc.styleSheet.isEmpty())
        return QString();
    return QStringLiteral("QDialog { background-color: %1; color: %2; }\n")
               .arg(m_doc.windowColor.name(QColor::HexArgb), m_doc.windowTextColor.name(QColor::HexArgb)) +
           m_doc.styleSheet;
}

SkinObject *Skin::ApplySkinForm(QWidget *host, const QString &formName)
{
    if (!host)
        throw Error(QStringLiteral("skin form \"%1\" needs a widget to go on").arg(formName));
    const SkinObject *form = m_doc.forms.Item(formName);
    dropInstance(host);

    Instance instance;
    instance.root = form->clone();
    SkinObject *root = instance.root.get();
    root->m_host = host;
    root->m_owner = this;

    const SkinFormLook &look = form->formLook();
    // The form's sheet takes the place of the window's: it keeps the rule
    // for the dialogs its host opens.
    QString sheet = sheetWithDialogs();
    if (!look.styleSheet.isEmpty())
        sheet += QLatin1Char('\n') + look.styleSheet;
    // A group box keeps its caption: it takes the form's background through
    // its own style instead of a surface painted over it.
    const bool groupBox = qobject_cast<QGroupBox *>(host) != nullptr;
    if (groupBox && !look.background.isEmpty())
        sheet += QLatin1Char('\n') + groupBoxStyle(look);
    keepStylePicturesCached();
    host->setStyleSheet(sheet);
    if (!look.background.isEmpty() && !groupBox) {
        auto *surface = new SkinSurface(host, look);
        surface->lower();
        surface->show();
        instance.surface = surface;
    }
    buildWidgets(root, host, host);
    layoutChildren(root, host->size());

    instance.window = host->window();
    host->installEventFilter(this);
    watchClass(host);
    if (instance.window && instance.window != host) {
        instance.window->installEventFilter(this);
        watchClass(instance.window);
    }
    instance.hostGone = connect(host, &QObject::destroyed, this, [this, host]() { m_instances.erase(host); });
    m_instances[host] = std::move(instance);
    return root;
}

SkinObject *Skin::SkinObjects(QWidget *host) const
{
    const auto it = m_instances.find(host);
    return it == m_instances.end() ? nullptr : it->second.root.get();
}

void Skin::PopupMenu(QMenu *menu, const QPoint &globalPos)
{
    if (!menu)
        return;
    keepStylePicturesCached();
    menu->setStyleSheet(m_doc.styleSheet);
    menu->popup(globalPos);
}

QImage Skin::pictureImage(const SkinPictureRef &ref) const
{
    return m_doc.pictures.cut(ref.picture, ref.source.toQRect());
}

void Skin::buildWidgets(SkinObject *container, QWidget *parentWidget, QWidget *host)
{
    for (int i = 0; i < container->Count(); ++i) {
        SkinObject *object = container->ItemAt(i);
        object->m_owner = this;
        QWidget *widget = createWidget(object, parentWidget, host);
        if (widget && object->Kind() == SkinKind::Panel)
            buildWidgets(object, widget, host);
    }
}

QWidget *Skin::createWidget(SkinObject *object, QWidget *parentWidget, QWidget *host)
{
    QWidget *widget = nullptr;
    switch (object->Kind()) {
    case SkinKind::Panel: {
        auto *frame = new QFrame(parentWidget);
        widget = frame;
        break;
    }
    case SkinKind::Button: {
        auto *button = new QPushButton(object->Text(), parentWidget);
        connect(button, &QPushButton::clicked, this, [this, object]() { emit ButtonClick(object); });
        widget = button;
        break;
    }
    case SkinKind::CheckBox: {
        QAbstractButton *box =
            object->toggle() ? static_cast<QAbstractButton *>(new QPushButton(object->Text(), parentWidget))
                             : new QCheckBox(object->Text(), parentWidget);
        box->setCheckable(true);
        box->setChecked(object->m_checkValue == 1);
        // clicked is raised for the user's changes only, never for setChecked.
        connect(box, &QAbstractButton::clicked, this, [this, object]() { emit CheckBoxChange(object); });
        widget = box;
        break;
    }
    case SkinKind::Slider: {
        auto *slider = new QSlider(object->orientation(), parentWidget);
        slider->setRange(object->SliderMin(), object->SliderMax());
        slider->setPageStep(object->m_sliderPage);
        slider->setSingleStep(std::max(1, object->m_sliderPage / 10));
        slider->setValue(object->m_sliderPos);
        slider->setInvertedAppearance(object->inverted());
        slider->setInvertedControls(object->inverted());
        connect(slider, &QSlider::valueChanged, this, [this, object, slider](int value) {
            if (slider->isSliderDown())
                emit SliderScrollTrack(object, value);
            else
                emit SliderScroll(object, value);
        });
        connect(slider, &QSlider::sliderReleased, this,
                [this, object, slider]() { emit SliderScroll(object, slider->value()); });
        widget = slider;
        break;
    }
    case SkinKind::Text:
    case SkinKind::Label:
    case SkinKind::Picture: {
        auto *label =
            object->Kind() == SkinKind::Label ? new SkinLabel(parentWidget) : new QLabel(parentWidget);
        if (object->Kind() != SkinKind::Picture) {
            // A skin's text is shown as written: as rich text it could name
            // a file (an image) that Qt would open, pipes included.
            if (Qt::mightBeRichText(object->Text()))
                label->setTextFormat(Qt::PlainText);
            label->setText(object->Text());
        }
        label->setAlignment(object->Kind() == SkinKind::Picture ? Qt::AlignCenter : object->alignment());
        widget = label;
        break;
    }
    case SkinKind::Form:
    case SkinKind::Color:
    case SkinKind::State:
        return nullptr;
    }

    widget->setObjectName(object->Name());
    widget->setProperty("skinKind", kindName(object->Kind()));
    if (!object->styleClass().isEmpty())
        widget->setProperty("skinClass", object->styleClass());
    widget->setFocusPolicy(Qt::NoFocus); // keys stay with the program's window
    widget->setMouseTracking(true);
    // A tool tip is rich text when it looks like it: the skin's is shown as
    // written, never as markup that could name a file.
    widget->setToolTip(Qt::mightBeRichText(object->ToolTip())
                           ? Qt::convertFromPlainText(object->ToolTip(), Qt::WhiteSpaceNormal)
                           : object->ToolTip());
    widget->setGeometry(object->Rect().toQRect());
    widget->installEventFilter(this);
    m_objectOfWidget.insert(widget, {object, host});
    connect(widget, &QObject::destroyed, this, [this, widget]() { m_objectOfWidget.remove(widget); });
    object->m_widget = widget;
    object->applyStyle();
    object->showPicture();
    widget->setVisible(object->visible());
    return widget;
}

void Skin::layoutChildren(SkinObject *container, const QSize &actual)
{
    const SkinRect design = container->Rect();
    const int dx = design.width() > 0 ? actual.width() - design.width() : 0;
    const int dy = design.height() > 0 ? actual.height() - design.height() : 0;
    for (int i = 0; i < container->Count(); ++i) {
        SkinObject *child = container->ItemAt(i);
        if (!child->widget())
            continue;
        const SkinRect r = child->Rect();
        const QString anchor = child->anchor();
        int width = r.width();
        int height = r.height();
        const int x = placeAlong(anchor.contains(QLatin1Char('l')), anchor.contains(QLatin1Char('r')), r.left,
                                 width, dx);
        const int y = placeAlong(anchor.contains(QLatin1Char('t')), anchor.contains(QLatin1Char('b')), r.top,
                                 height, dy);
        child->widget()->setGeometry(x, y, width, height);
        if (child->Kind() == SkinKind::Panel)
            layoutChildren(child, QSize(width, height));
    }
}

void Skin::forgetWidgets(SkinObject *object)
{
    if (QWidget *widget = object->widget()) {
        m_objectOfWidget.remove(widget);
        widget->removeEventFilter(this);
        widget->disconnect(this); // its signals name an object that is gone
        widget->hide();
        widget->deleteLater();
    }
    for (int i = 0; i < object->Count(); ++i)
        forgetWidgets(object->ItemAt(i));
}

void Skin::watchClass(QObject *object)
{
    const QMetaObject *now = object->metaObject();
    const auto it = m_classOf.find(object);
    if (it == m_classOf.end()) {
        m_classOf.insert(object, now);
        connect(object, &QObject::destroyed, this, [this, object]() { m_classOf.remove(object); });
    } else if (now->inherits(*it)) {
        // A form skinned from a base class's constructor is seen as that
        // base first: the most derived class seen is the one that counts.
        *it = now;
    }
}

bool Skin::beingDestroyed(QObject *object)
{
    const auto it = m_classOf.constFind(object);
    if (it == m_classOf.constEnd())
        return false;
    const QMetaObject *now = object->metaObject();
    if (now == *it)
        return false;
    if (now->inherits(*it)) {
        m_classOf[object] = now;
        return false;
    }
    return true;
}

bool Skin::formGoing(QWidget *host)
{
    return beingDestroyed(host) || beingDestroyed(host->window());
}

void Skin::dropInstance(QWidget *host)
{
    const auto it = m_instances.find(host);
    if (it == m_instances.end())
        return;
    forgetWidgets(it->second.root.get());
    if (it->second.surface)
        it->second.surface->deleteLater();
    disconnect(it->second.hostGone);
    m_instances.erase(it);
}

bool Skin::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        const ObjectWidget entry = m_objectOfWidget.value(watched);
        SkinObject *object = entry.object;
        if (!object || formGoing(entry.host))
            break;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        if (event->type() == QEvent::MouseButtonPress)
            emit MouseDown(object, vbButton(mouse->button()), pos.x(), pos.y());
        else if (event->type() == QEvent::MouseButtonRelease)
            emit MouseUp(object, vbButton(mouse->button()), pos.x(), pos.y());
        else
            emit MouseMove(object, vbButtons(mouse->buttons()), pos.x(), pos.y());
        break;
    }
    case QEvent::Enter: {
        const ObjectWidget entry = m_objectOfWidget.value(watched);
        if (entry.object && !formGoing(entry.host))
            emit MouseEnter(entry.object);
        break;
    }
    case QEvent::Resize: {
        const auto it = m_instances.find(static_cast<QWidget *>(watched));
        if (it != m_instances.end() && watched->isWidgetType()) {
            auto *host = static_cast<QWidget *>(watched);
            if (it->second.surface)
                it->second.surface->setGeometry(host->rect());
            layoutChildren(it->second.root.get(), host->size());
        }
        break;
    }
    case QEvent::ParentChange: {
        // A panel skinned before it was put into its window reports the
        // activation of the window it lives in now.
        const auto it = m_instances.find(static_cast<QWidget *>(watched));
        if (it != m_instances.end() && watched->isWidgetType()) {
            QWidget *window = static_cast<QWidget *>(watched)->window();
            if (window != watched && window != it->second.window) {
                window->installEventFilter(this);
                watchClass(window);
            }
            it->second.window = window;
        }
        break;
    }
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate: {
        // A window on its way out is deactivated from its base class's
        // destructor: its forms' handlers are gone by then.
        if (beingDestroyed(watched))
            break;
        const QString name = event->type() == QEvent::WindowActivate ? QStringLiteral("OnActivate")
                                                                     : QStringLiteral("OnDeactivate");
        // A handler may apply forms again, so the hosts are collected first
        // and looked up afresh before each event.
        QList<QPointer<QWidget>> hosts;
        for (const auto &[host, instance] : m_instances)
            if (instance.window == watched || host == watched || host->window() == watched)
                hosts << host;
        for (const QPointer<QWidget> &host : hosts)
            if (host && !formGoing(host))
                if (SkinObject *root = SkinObjects(host))
                    emit FormEvent(root, name);
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tvl::skin
