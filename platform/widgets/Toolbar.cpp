/*
 * Keeps an ordered list of buttons, each owning a QAction added to the bar, found by key or by
 * 1-based position. Icons are fetched from the attached image list by image key when a button is
 * added or its image changes, and all are fetched again when the list reports a change. Without a
 * list a non-empty image key is an error, while refreshIcons shows a blank icon for a key the list
 * lacks.
 */
#include "platform/widgets/Toolbar.h"

#include "platform/widgets/Error.h"

#include <QAction>

namespace tvl::widgets {

// find counts from 0 and Item(int) from 1, so adding one gives the position Item(int) accepts.
int ToolbarButton::Index() const
{
    return m_bar->find(m_key) + 1;
}

// The icon is looked up before the key is stored, so a refused key leaves the button's image and
// icon as they were.
void ToolbarButton::setImage(const QString &imageKey)
{
    const QIcon icon = m_bar->iconFor(imageKey);
    m_image = imageKey;
    m_action->setIcon(icon);
}

void ToolbarButton::setToolTipText(const QString &text)
{
    m_toolTip = text;
    m_action->setToolTip(text);
}

Toolbar::Toolbar(QWidget *parent) : QToolBar(parent)
{
    setMovable(false);
    setFloatable(false);
}

Toolbar::~Toolbar() = default;

void Toolbar::setImageList(tvl::widgets::ImageList *list)
{
    // Disconnecting the old list keeps its change signal from refreshing this bar after it is
    // replaced.
    if (m_imageList)
        disconnect(m_imageList, nullptr, this, nullptr);
    m_imageList = list;
    if (list) {
        // expandedTo keeps the icon size at least 1×1 when the list reports a zero size.
        setIconSize(QSize(list->ImageWidth(), list->ImageHeight()).expandedTo(QSize(1, 1)));
        connect(list, &ImageList::changed, this, &Toolbar::refreshIcons);
    }
    refreshIcons();
}

QIcon Toolbar::iconFor(const QString &imageKey) const
{
    if (imageKey.isEmpty())
        return {};
    if (!m_imageList)
        throw Error(Error::ElementNotFound, QStringLiteral("Element not found"));
    return QIcon(m_imageList->Item(imageKey).Picture);
}

void Toolbar::refreshIcons()
{
    if (m_imageList && m_imageList->ImageWidth() > 0)
        setIconSize(QSize(m_imageList->ImageWidth(), m_imageList->ImageHeight()));
    for (const auto &button : m_buttons) {
        // No list, or a key the list lacks, gives an empty icon here rather than an error.
        const bool present = m_imageList && m_imageList->Exists(button->m_image);
        button->m_action->setIcon(present ? QIcon(m_imageList->Item(button->m_image).Picture) : QIcon());
    }
}

int Toolbar::find(const QString &key) const
{
    for (size_t i = 0; i < m_buttons.size(); ++i)
        if (m_buttons[i]->m_key == key)
            return int(i);
    return -1;
}

ToolbarButton &Toolbar::Add(const QString &key, const QString &imageKey)
{
    // Empty keys skip the check, so several unkeyed buttons can exist; lookups by the empty key
    // reach the first of them.
    if (!key.isEmpty() && find(key) >= 0)
        throw Error(Error::KeyNotUnique, QStringLiteral("Key is not unique in collection"));
    // Looked up before the action is created, so a refused image key adds nothing to the bar.
    const QIcon icon = iconFor(imageKey);
    auto *action = addAction(icon, QString());
    action->setObjectName(key);
    // The button's constructor is private with Toolbar as its friend, so make_unique could not
    // call it.
    auto button = std::unique_ptr<ToolbarButton>(new ToolbarButton(this, key, action));
    button->m_image = imageKey;
    ToolbarButton *raw = button.get();
    connect(action, &QAction::triggered, this, [this, raw] { emit ButtonClick(*raw); });
    m_buttons.push_back(std::move(button));
    return *raw;
}

void Toolbar::Remove(const QString &key)
{
    const int i = find(key);
    if (i < 0)
        throw Error(Error::ElementNotFound, QStringLiteral("Element not found"));
    QAction *action = m_buttons[size_t(i)]->m_action;
    // Erasing destroys the button; deleting its action afterwards also drops the triggered
    // connection whose lambda holds the button's pointer.
    m_buttons.erase(m_buttons.begin() + i);
    removeAction(action);
    delete action;
}

ToolbarButton &Toolbar::Item(const QString &key) const
{
    const int i = find(key);
    if (i < 0)
        throw Error(Error::ElementNotFound, QStringLiteral("Element not found"));
    return *m_buttons[size_t(i)];
}

ToolbarButton &Toolbar::Item(int index) const
{
    if (index < 1 || index > Count())
        throw Error(Error::ElementNotFound, QStringLiteral("Element not found"));
    return *m_buttons[size_t(index - 1)];
}

} // namespace tvl::widgets
