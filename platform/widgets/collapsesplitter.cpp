#include "platform/widgets/collapsesplitter.h"

#include <QSplitterHandle>
#include <QToolButton>
#include <QVBoxLayout>

namespace widgets {

namespace {

class Handle : public QSplitterHandle {
public:
    Handle(Qt::Orientation orientation, CollapseSplitter* parent) : QSplitterHandle(orientation, parent)
    {
        button = new QToolButton(this);
        button->setObjectName(QStringLiteral("btnCollapse"));
        button->setAutoRaise(true);
        button->setFixedSize(6, 40);
        button->setArrowType(Qt::LeftArrow);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch();
        layout->addWidget(button);
        layout->addStretch();
        connect(button, &QToolButton::clicked, parent, [parent] { parent->setCollapsed(!parent->collapsed()); });
    }
    QToolButton* button;
};

} // namespace

CollapseSplitter::CollapseSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent)
{
    setOpaqueResize(false); // the panel is resized when the drag ends
    setChildrenCollapsible(false);
    setHandleWidth(6);
}

QSplitterHandle* CollapseSplitter::createHandle()
{
    return new Handle(orientation(), this);
}

QToolButton* CollapseSplitter::collapseButton() const
{
    return count() > 1 ? static_cast<Handle*>(handle(1))->button : nullptr;
}

bool CollapseSplitter::collapsed() const
{
    return count() > 0 && widget(0)->isHidden();
}

void CollapseSplitter::setCollapsed(bool collapse)
{
    if (count() < 2 || collapse == collapsed())
        return;
    QWidget* side = widget(0);
    if (collapse) {
        side->hide();
    } else {
        side->show();
        const int total = sizes().value(0) + sizes().value(1);
        setSizes({restoredWidth_, qMax(0, total - restoredWidth_)});
    }
    if (QToolButton* b = collapseButton())
        b->setArrowType(collapse ? Qt::RightArrow : Qt::LeftArrow);
}

} // namespace widgets
