/*
 * Both constructors forward to QLabel unchanged; the class adds no state.
 */
#include "platform/skin/SkinLabel.h"

namespace tvl::skin {

SkinLabel::SkinLabel(QWidget *parent) : QLabel(parent) {}

SkinLabel::SkinLabel(const QString &caption, QWidget *parent) : QLabel(caption, parent) {}

} // namespace tvl::skin
