#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#include "support/headless.h"

int main(int argc, char** argv) {
  // The tests never need a screen.
  testsupport::UseOffscreenPlatform();
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
