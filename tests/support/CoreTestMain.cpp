#include <gtest/gtest.h>

#include <QCoreApplication>

// A test program of something without a window: an event loop of Qt Core alone.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
