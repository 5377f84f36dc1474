#include "platform/widgets/collapsesplitter.h"

#include <QSplitterHandle>
#include <QToolButton>
#include <QVBoxLayout>

namespace widgets {

namespace {

class Handle : public QSplitterHandle {
public:
    Handle(Qt::Orientation orientation, CollapseSplitter* parent, bool withButton)
        : QSplitterHandle(orientation, parent)
    {
        if (!withButton)
            return;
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
    QToolButton* button = nullptr;
};

} // namespace

CollapseSplitter::CollapseSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent)
{
    setOpaqueResize(false); // the panel is resized when the drag ends
    setChildrenCollapsible(false);
    setHandleWidth(6);
    // Dragging the handle of a collapsed panel out opens it, as the button would.
    connect(this, &QSplitter::splitterMoved, this, [this] {
        if (collapsed_ && sizes().value(0) > 0)
            showCollapsed(false);
    });
}

QSplitterHandle* CollapseSplitter::createHandle()
{
    // The first widget's handle is never shown: the button goes on the side panel's own.
    return new Handle(orientation(), this, count() > 0);
}

QToolButton* CollapseSplitter::collapseButton() const
{
    return count() > 1 ? static_cast<Handle*>(handle(1))->button : nullptr;
}

void CollapseSplitter::setCollapsed(bool collapse)
{
    if (count() < 2 || collapse == collapsed_)
        return;
    const QList<int> now = sizes();
    const int total = now.value(0) + now.value(1);
    if (collapse) {
        // Collapsed the splitter's own way, which keeps the handle; a hidden panel would take
        // the handle and its button along. Collapsible for this call only: a drag never
        // collapses it.
        setCollapsible(0, true);
        setSizes({0, total});
        setCollapsible(0, false);
    } else {
        setSizes({restoredWidth_, qMax(0, total - restoredWidth_)});
    }
    showCollapsed(collapse);
}

void CollapseSplitter::showCollapsed(bool collapse)
{
    collapsed_ = collapse;
    // A collapsed panel is only out of sight: the keyboard must not reach its controls either.
    widget(0)->setEnabled(!collapse);
    if (QToolButton* b = collapseButton())
        b->setArrowType(collapse ? Qt::RightArrow : Qt::LeftArrow);
}

} // namespace widgets
