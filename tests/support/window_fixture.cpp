/*
 * Gives each test a real main window and removes it afterwards. SetUp routes message boxes into
 * the messages list, then loads the window. TearDown destroys the windows, drops the dialog
 * answers and resets the program state. The helpers find a control's widget, decode the panel's
 * 24-bit BMP capture and render a widget. HangGuard arms a one-shot timer that fails a stalled
 * wait and closes what is open.
 */
#include "support/window_fixture.h"

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include "frame/program.h"
#include "observe.h"
#include "platform/controls.h"
#include "platform/picture.h"
#include "platform/runtime.h"
#include "support/headless.h"
#include "window/names.h"

namespace testsupport {

void MainWindowTest::SetUp() {
  answers.messageBox = [this](std::string_view text) { messages.emplace_back(text); };
  LoadMainWindow(answers);
}

void MainWindowTest::TearDown() {
  platform::DestroyWindows();
  platform::SetDialogAnswers(nullptr);
  // Resetting the state keeps a folder chosen in this test from reaching the next SetUp.
  frame::State() = {};
}

QWidget* Widget(std::string_view control) { return platform::ControlWidget(control); }
QWidget* MainWindowWidget() { return platform::MainWindowWidget(); }

testpictures::Image PanelImage() {
  const common::ByteBlock block = platform::TakeImage(window::画板1, 0, 0);
  return testpictures::DecodeBmp24(
      testpictures::Bytes(block.bytes.get(), block.bytes.get() + block.size));
}

QImage Render(QWidget& widget) {
  widget.ensurePolished();
  QImage image(widget.size(), QImage::Format_RGB32);
  // Black shows wherever the widget paints nothing, so unpainted areas are predictable.
  image.fill(Qt::black);
  widget.render(&image);
  return image;
}

HangGuard::HangGuard(int seconds) : timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, [seconds] {
    ADD_FAILURE() << "still waiting for a window to close after " << seconds << " s";
    // Dialogs first, each closing ends its own event loop; then the windows.
    while (QWidget* modal = QApplication::activeModalWidget()) {
      // A dialog that refuses to close ends the loop, which would otherwise ask it again forever.
      if (!modal->close()) break;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
  });
  timer_->start(seconds * 1000);
}

HangGuard::~HangGuard() = default;

}  // namespace testsupport
