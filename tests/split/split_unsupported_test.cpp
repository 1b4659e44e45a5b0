// The splitter's refusing operation under its three names, and the no-op.
#include <gtest/gtest.h>

#include "tarvok.h"

TEST(SplitUnsupported, OneFunctionThreeNamesAlwaysRefuses) {
  tarvokInfo info;
  tarvokInfoInit(&info);
  EXPECT_EQ(1, mpegSplitOpenStream(&info, nullptr));
  EXPECT_EQ(1, mpegSplitSeekFrame(&info, 10));
  // Passes a null info, which must be refused with the same status as an initialised one.
  EXPECT_EQ(1, mpegSplitSeekSample(nullptr, 1000u, 5));
  EXPECT_EQ(0, mpegSplit(&info));
  EXPECT_EQ(0, mpegSplit(nullptr, 1, 2, 3));
  // Equal return values could come from three separate functions; equal addresses show that the
  // names share one.
  EXPECT_EQ(reinterpret_cast<void *>(&mpegSplitOpenStream),
            reinterpret_cast<void *>(&mpegSplitSeekFrame));
  EXPECT_EQ(reinterpret_cast<void *>(&mpegSplitOpenStream),
            reinterpret_cast<void *>(&mpegSplitSeekSample));
}
