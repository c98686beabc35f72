/*
 * Keeps a tree of skin objects whose nodes hold their properties and mirror them onto a bound
 * widget when one is set. Setters store first and then update the widget with its signals blocked;
 * check state and slider position are read from the live widget. Colours travel as 0xRRGGBB
 * integers, styles are rebuilt as one sheet from style, colours and state variant, and pictures
 * come through the owning skin, whose image cache key tells Redraw when to show them again.
 */
#include "platform/skin/SkinObject.h"

#include "platform/skin/Skin.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

namespace tvl::skin {

namespace {

struct KindEntry {
    SkinKind kind;
    const char *name;
};

// Maps each kind to its file name; kindName gives an empty string for a kind not listed here.
constexpr KindEntry kKinds[] = {
    {SkinKind::Form, "form"},         {SkinKind::Panel, "panel"},     {SkinKind::Button, "button"},
    {SkinKind::CheckBox, "checkbox"}, {SkinKind::Slider, "slider"},   {SkinKind::Text, "text"},
    {SkinKind::Label, "label"},       {SkinKind::Picture, "picture"}, {SkinKind::Color, "color"},
    {SkinKind::State, "state"},
};

QString colorText(qint32 color)
{
    return skinColorToQColor(color).name(QColor::HexRgb);
}

} // namespace

QString kindName(SkinKind kind)
{
    for (const auto &entry : kKinds)
        if (entry.kind == kind)
            return QString::fromLatin1(entry.name);
    return {};
}

std::optional<SkinKind> kindFromName(const QString &name)
{
    for (const auto &entry : kKinds)
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.kind;
    return std::nullopt;
}

QColor skinColorToQColor(qint32 color)
{
    // 0x336699 gives red 0x33, green 0x66, blue 0x99; bits above the low 24 are ignored and the
    // colour is opaque.
    return QColor((color >> 16) & 0xff, (color >> 8) & 0xff, color & 0xff);
}

qint32 qColorToSkinColor(const QColor &color)
{
    return (color.red() << 16) | (color.green() << 8) | color.blue();
}

SkinObject::SkinObject(SkinKind kind, const QString &name) : m_kind(kind), m_name(name) {}

SkinObject::~SkinObject() = default;

std::unique_ptr<SkinObject> SkinObject::clone() const
{
    // Built fresh from kind and name, so fields not copied below, such as the bound widget, keep
    // what the constructor gives them; children are cloned recursively.
    auto copy = std::make_unique<SkinObject>(m_kind, m_name);
    copy->m_text = m_text;
    copy->m_toolTip = m_toolTip;
    copy->m_tag = m_tag;
    copy->m_class = m_class;
    copy->m_style = m_style;
    copy->m_anchor = m_anchor;
    copy->m_alignment = m_alignment;
    copy->m_orientation = m_orientation;
    copy->m_inverted = m_inverted;
    copy->m_toggle = m_toggle;
    copy->m_visible = m_visible;
    copy->m_checkValue = m_checkValue;
    copy->m_sliderMin = m_sliderMin;
    copy->m_sliderMax = m_sliderMax;
    copy->m_sliderPos = m_sliderPos;
    copy->m_sliderPage = m_sliderPage;
    copy->m_state = m_state;
    copy->m_rect = m_rect;
    copy->m_color = m_color;
    copy->m_textColor = m_textColor;
    copy->m_hasColor = m_hasColor;
    copy->m_hasTextColor = m_hasTextColor;
    copy->m_picture = m_picture;
    copy->m_variants = m_variants;
    copy->m_look = m_look;
    for (const auto &child : m_children)
        copy->addChild(child->clone());
    return copy;
}

SkinObject *SkinObject::addChild(std::unique_ptr<SkinObject> child)
{
    child->m_parent = this;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

QString SkinObject::Text() const
{
    return m_text;
}

void SkinObject::setText(const QString &text)
{
    m_text = text;
    // Buttons and labels show the text at once; a Picture label is skipped so its pixmap is not
    // replaced.
    if (auto *button = qobject_cast<QAbstractButton *>(m_widget))
        button->setText(text);
    else if (auto *label = qobject_cast<QLabel *>(m_widget); label && m_kind != SkinKind::Picture)
        label->setText(text);
}

void SkinObject::setToolTip(const QString &toolTip)
{
    m_toolTip = toolTip;
    if (m_widget)
        m_widget->setToolTip(toolTip);
}

int SkinObject::CheckValue() const
{
    // A checkable button's own state wins, so a click by the user is reported without any sync
    // step.
    if (auto *button = qobject_cast<QAbstractButton *>(m_widget); button && button->isCheckable())
        return button->isChecked() ? 1 : 0;
    return m_checkValue;
}

void SkinObject::setCheckValue(int value)
{
    // Any nonzero value becomes 1, e.g. 5 gives 1; the blocker keeps the button from emitting
    // toggled for this change.
    m_checkValue = value != 0 ? 1 : 0;
    if (auto *button = qobject_cast<QAbstractButton *>(m_widget); button && button->isCheckable()) {
        const QSignalBlocker block(button);
        button->setChecked(m_checkValue == 1);
    }
}

int SkinObject::SliderPosition() const
{
    if (auto *slider = qobject_cast<QSlider *>(m_widget))
        return slider->value();
    return m_sliderPos;
}

void SkinObject::setSliderPosition(int position)
{
    // With min 0 and max 100, 150 becomes 100; std::clamp expects min not above max.
    m_sliderPos = std::clamp(position, m_sliderMin, m_sliderMax);
    if (auto *slider = qobject_cast<QSlider *>(m_widget)) {
        const QSignalBlocker block(slider);
        slider->setValue(m_sliderPos);
    }
}

void SkinObject::setState(const SkinState &state)
{
    m_state = state;
    applyStyle();
}

void SkinObject::setRect(const SkinRect &rect)
{
    m_rect = rect;
    if (m_widget && m_kind != SkinKind::Form)
        m_widget->setGeometry(rect.toQRect());
}

void SkinObject::setColor(qint32 color)
{
    m_color = color;
    // The flag marks the colour as set, so 0 (black) is applied rather than taken as none.
    m_hasColor = true;
    applyStyle();
}

void SkinObject::setTextColor(qint32 color)
{
    m_textColor = color;
    m_hasTextColor = true;
    applyStyle();
}

void SkinObject::setPicture(const SkinPictureRef &picture)
{
    m_picture = picture;
    showPicture();
}

SkinObject *SkinObject::ItemAt(int index) const
{
    if (index < 0 || index >= Count())
        throw Error(QStringLiteral("skin object \"%1\" has no item %2").arg(m_name).arg(index));
    return m_children[static_cast<size_t>(index)].get();
}

SkinObject *SkinObject::find(const QString &name) const
{
    for (const auto &child : m_children) {
        // Depth-first: a match deep under an earlier child wins over a later direct child of the
        // same name.
        if (child->m_name.compare(name, Qt::CaseInsensitive) == 0)
            return child.get();
        if (auto *found = child->find(name))
            return found;
    }
    return nullptr;
}

SkinObject *SkinObject::Item(const QString &name) const
{
    if (auto *found = find(name))
        return found;
    throw Error(QStringLiteral("skin object \"%1\" has no object \"%2\"").arg(m_name, name));
}

void SkinObject::Redraw()
{
    // The picture is set again only when its image's cache key differs from the one shown last.
    if (!m_picture.isNull() && pictureKey() != m_shownPictureKey)
        showPicture();
    if (m_widget)
        m_widget->update();
    if (m_kind == SkinKind::Form && m_host)
        m_host->update();
    for (const auto &child : m_children)
        child->Redraw();
}

void SkinObject::SetMinSize(int width, int height)
{
    if (m_kind == SkinKind::Form && m_host)
        m_host->setMinimumSize(width, height);
}

void SkinObject::applyStyle()
{
    if (!m_widget || m_kind == SkinKind::Form)
        return;
    // Plain declarations apply to the object's own widget; a part that brings
    // its own selectors (sub-controls of a slider, for instance) stays as it is.
    const QString widgetClass = QString::fromLatin1(m_widget->metaObject()->className());
    QStringList rules;
    auto add = [&](const QString &part) {
        if (part.trimmed().isEmpty())
            return;
        // A part without braces is wrapped for the widget's class, e.g. "border: none" on a
        // QPushButton gives "QPushButton { border: none }".
        rules << (part.contains(QLatin1Char('{'))
                      ? part
                      : widgetClass + QStringLiteral(" { ") + part + QStringLiteral(" }"));
    };
    add(m_style);
    QString colours;
    // A slider's background colour is not applied.
    if (m_hasColor && m_kind != SkinKind::Slider)
        colours += QStringLiteral("background-color: %1; ").arg(colorText(m_color));
    if (m_hasTextColor)
        colours += QStringLiteral("color: %1; ").arg(colorText(m_textColor));
    add(colours);
    // The first state value picks a variant; values outside the list add none. Added last, the
    // variant's rules follow the colours in the sheet.
    const int variant = m_state[0];
    if (variant >= 0 && variant < m_variants.size())
        add(m_variants[variant]);
    keepStylePicturesCached();
    // Replaces the whole sheet, so earlier styles of this object do not linger.
    m_widget->setStyleSheet(rules.join(QLatin1Char('\n')));
}

void SkinObject::showPicture()
{
    if (!m_widget || !m_owner)
        return;
    const QImage image = m_picture.isNull() ? QImage() : m_owner->pictureImage(m_picture);
    // Recorded even for an empty image, so Redraw does not redo it until the key changes.
    m_shownPictureKey = pictureKey();
    if (auto *label = qobject_cast<QLabel *>(m_widget); label && m_kind == SkinKind::Picture) {
        label->setPixmap(QPixmap::fromImage(image));
    } else if (auto *button = qobject_cast<QAbstractButton *>(m_widget)) {
        button->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
        if (!image.isNull())
            button->setIconSize(image.size());
    }
}

qint64 SkinObject::pictureKey() const
{
    if (!m_owner || m_picture.isNull())
        return 0;
    const SkinPictureSet &pictures = m_owner->document().pictures;
    // Gives 0 with no owner, no picture or a number past the skin's pictures; otherwise a changed
    // image is seen because a QImage's cacheKey changes when it is altered.
    return m_picture.picture < pictures.Count() ? pictures.Item(m_picture.picture).Image().cacheKey() : 0;
}

} // namespace tvl::skin
