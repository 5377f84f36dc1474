#pragma once

#include <QSplitter>

class QToolButton;

namespace widgets {

// A splitter between a side panel (the first widget) and the rest, with a small button on its
// handle that hides the side panel and brings it back at a given width. The handle stays while
// the panel is hidden, so that its button can bring the panel back.
class CollapseSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit CollapseSplitter(QWidget* parent = nullptr);

    void setRestoredWidth(int width) { restoredWidth_ = width; }
    bool collapsed() const { return collapsed_; }
    void setCollapsed(bool collapsed);
    QToolButton* collapseButton() const;

protected:
    QSplitterHandle* createHandle() override;

private:
    void showCollapsed(bool collapsed);

    int restoredWidth_ = 426;
    bool collapsed_ = false;
};

} // namespace widgets
