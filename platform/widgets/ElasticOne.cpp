/*
 * Implements the sizer container as a QSplitter that fills the widget, with a PaneLayout model
 * holding the pane lengths in pixels along the one axis. After each change the model drives the
 * splitter through applySizes, and splitter drags flow back into the model through takeSizes.
 * Public values are in twips and are converted on the orientation's own axis. The model's extent
 * is synced to the widget's length lazily, before each read or change, since a hidden widget gets
 * no resize event.
 */
#include "platform/widgets/ElasticOne.h"

#include "platform/widgets/Error.h"
#include "platform/widgets/Units.h"

#include <QResizeEvent>
#include <QSplitter>

namespace tvl::widgets {

ElasticOne::ElasticOne(Qt::Orientation orientation, QWidget *parent)
    : QWidget(parent), m_orientation(orientation), m_splitter(new QSplitter(orientation, this))
{
    m_splitter->setChildrenCollapsible(true);
    m_splitter->setGeometry(rect());
    m_layout.setHandleWidth(m_splitter->handleWidth());
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        const QList<int> sizes = m_splitter->sizes();
        // Dragging a bar stores the splitter's actual sizes in the model, so later PaneValue reads
        // match the screen.
        m_layout.takeSizes(std::vector<int>(sizes.begin(), sizes.end()));
    });
}

int ElasticOne::toPixels(int twips) const
{
    return m_orientation == Qt::Horizontal ? twipsToPixelsX(twips) : twipsToPixelsY(twips);
}

int ElasticOne::toTwips(int pixels) const
{
    return m_orientation == Qt::Horizontal ? pixelsToTwipsX(pixels) : pixelsToTwipsY(pixels);
}

// A hidden widget learns its size only when shown; the size it was given is
// taken as soon as it is asked for.
void ElasticOne::syncExtent() const
{
    // This is the length along the splitting axis; only a change is passed to the model.
    const int length = m_orientation == Qt::Horizontal ? width() : height();
    if (length != m_layout.extent())
        m_layout.setExtent(length);
}

const PaneLayout &ElasticOne::layoutModel() const
{
    syncExtent();
    return m_layout;
}

void ElasticOne::AddPane(int pane, QWidget *widget, bool stretch)
{
    syncExtent();
    // The widget's current length along the axis becomes its starting pane length.
    const QSize hint = widget->size();
    m_layout.addPane(pane, m_orientation == Qt::Horizontal ? hint.width() : hint.height(), stretch);
    m_splitter->addWidget(widget);
    m_splitter->setCollapsible(m_splitter->count() - 1, true);
    // Maps pane numbers to widgets; Pane returns the first entry for a number.
    m_panes.emplace_back(pane, widget);
    applySizes();
}

QWidget *ElasticOne::Pane(int pane) const
{
    for (const auto &[number, widget] : m_panes)
        if (number == pane)
            return widget;
    // Raises 381 for a number that was never added.
    throw Error(Error::SubscriptOutOfRange, QStringLiteral("No pane %1").arg(pane));
}

int ElasticOne::PaneValue(int pane, int setting) const
{
    syncExtent();
    switch (setting) {
    case PanePosition:
        // Setting 0 gives the pixel position converted to twips and setting 1 the length; any
        // other setting raises 380.
        return toTwips(m_layout.position(pane));
    case PaneSize:
        return toTwips(m_layout.size(pane));
    default:
        throw Error(Error::InvalidPropertyValue, QStringLiteral("Invalid pane setting %1").arg(setting));
    }
}

void ElasticOne::setPaneValue(int pane, int setting, int twips)
{
    syncExtent();
    switch (setting) {
    case PanePosition:
        m_layout.setPosition(pane, toPixels(twips));
        break;
    case PaneSize:
        m_layout.setSize(pane, toPixels(twips));
        break;
    default:
        throw Error(Error::InvalidPropertyValue, QStringLiteral("Invalid pane setting %1").arg(setting));
    }
    // Pushes the changed model to the splitter; an invalid setting throws before this and changes
    // nothing.
    applySizes();
}

void ElasticOne::applySizes()
{
    const std::vector<int> sizes = m_layout.sizes();
    m_splitter->setSizes(QList<int>(sizes.begin(), sizes.end()));
}

void ElasticOne::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The splitter is refitted and the extent synced before the sizes are reapplied, so
    // SizeChanged handlers see the new layout.
    m_splitter->setGeometry(rect());
    syncExtent();
    applySizes();
    emit SizeChanged();
}

} // namespace tvl::widgets
