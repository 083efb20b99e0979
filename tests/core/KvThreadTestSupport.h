// What the tests of the job runner share.
#pragma once

#include <gtest/gtest.h>

#include "core/KvThreadJob.h"

// Once the workers that ran with the caller are back, every thread the pool
// made is idle.
inline void ExpectAllThreadsIdle() {
  KvWaitForIdleThreads();
  EXPECT_EQ(KvThreadPoolIdleCount(), KvThreadCreatedCount());
}
