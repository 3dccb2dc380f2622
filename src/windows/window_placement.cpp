#include "windows/window_placement.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <algorithm>
#include <utility>

namespace tremolynx {

namespace {

// Keeps a window at least its least size and what its layout needs, and its designed controls at
// their sizes or what they need; a fixed window is exactly that size. A font that changes while
// the window is shown makes its layout ask again (a layout request, which comes once every control
// has taken the font); one that changes while it is hidden shows at the next showing. A resize
// changes what word-wrapped labels need.
class WindowFit : public QObject {
 public:
  WindowFit(QWidget& window, QSize least, std::vector<DesignedSize> controls, bool fixed)
      : QObject(&window),
        window_(window),
        least_(least),
        controls_(std::move(controls)),
        fixed_(fixed) {
    window.installEventFilter(this);
    Fit();
  }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::LayoutRequest:
      case QEvent::Show:
      case QEvent::Resize:
        Fit();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Fit() {
    // A minimum size set on a control takes the place of the one it asks for: it asks again here.
    for (const DesignedSize& designed : controls_)
      designed.control->setMinimumSize(
          designed.size.expandedTo(designed.control->minimumSizeHint()));
    QLayout* layout = window_.layout();
    QSize size = least_;
    if (layout != nullptr) {
      size = size.expandedTo(layout->totalMinimumSize());
      // The least size leaves out how much taller word-wrapped lines grow as the window narrows.
      if (layout->hasHeightForWidth()) {
        const int width = fixed_ ? size.width() : std::max(size.width(), window_.width());
        size.setHeight(std::max(size.height(), layout->totalHeightForWidth(width)));
      }
    }
    if (fixed_)
      window_.setFixedSize(size);
    else
      window_.setMinimumSize(size);
    // The controls have their places at once, shown or not.
    if (layout != nullptr) layout->activate();
  }

  QWidget& window_;
  const QSize least_;
  const std::vector<DesignedSize> controls_;
  const bool fixed_;
};

}  // namespace

void KeepControlsWhole(QWidget& window, QSize least, std::vector<DesignedSize> controls) {
  new WindowFit(window, least, std::move(controls), false);
}

void SetDialogFrame(QDialog& dialog, const QString& caption, QSize client_size,
                    std::vector<DesignedSize> controls) {
  dialog.setWindowTitle(caption);
  dialog.setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                        Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  new WindowFit(dialog, client_size, std::move(controls), true);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    dialog.move(screen->availableGeometry().center() - dialog.rect().center());
}

void ShowWithoutWaiting(QWidget& window) {
  // A window being shown comes up in front by itself.
  if (window.isVisible())
    window.raise();
  else
    window.show();
  window.activateWindow();
}

}  // namespace tremolynx
