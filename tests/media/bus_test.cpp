// The bus: the packed saturation against the plain loop, sums, and inputs attached and
// detached while the device's thread renders.
#include <gtest/gtest.h>

#include <thread>

#include "common/types.h"
#include "media/bus.h"

using namespace kest;

namespace {

struct TConst : TBusInput {
  int32_t l, r;
  TConst(int32_t a, int32_t b) : l(a), r(b) {}
  bool MixInto(int32_t* acc, int frames) override {
    for (int i = 0; i < frames; ++i) acc[2 * i] += l, acc[2 * i + 1] += r;
    return true;
  }
};

}  // namespace

TEST(Bus, PackedSaturationEqualsThePlainLoop) {
  std::vector<int32_t> acc(2 * 1027);
  uint32_t x = 99;
  for (auto& v : acc) v = int32_t((x = x * 1664525u + 1013904223u)) >> 12;
  acc[0] = 32768, acc[1] = -32769, acc[2] = INT32_MAX, acc[3] = INT32_MIN, acc[4] = 32767, acc[5] = -32768;
  std::vector<TStereoFrame> a(1027), b(1027);
  SaturateFrames(acc.data(), a.data(), 1027);
  SaturateFramesScalar(acc.data(), b.data(), 1027);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0], (TStereoFrame{32767, -32768}));
  EXPECT_EQ(a[1], (TStereoFrame{32767, -32768}));
  EXPECT_EQ(a[2], (TStereoFrame{32767, -32768}));
}

TEST(Bus, InputsSumAndSaturateOnce) {
  TAudioBus bus;
  TConst a(20000, -20000), b(20000, -20000), c(-15000, 15000);
  std::vector<TStereoFrame> out(5000);
  bus.Render(out.data(), 5000);
  EXPECT_EQ(out[4999], (TStereoFrame{}));
  bus.Attach(&a);
  bus.Attach(&b);
  bus.Attach(&c);
  EXPECT_EQ(bus.Inputs(), 3);
  bus.Render(out.data(), 5000);  // longer than one chunk
  EXPECT_EQ(out[4999], (TStereoFrame{25000, -25000}));  // the sum, held only at the end
  bus.Detach(&b);
  bus.Detach(&b);  // twice: ignored
  bus.Render(out.data(), 10);
  EXPECT_EQ(out[0], (TStereoFrame{5000, -5000}));
  EXPECT_EQ(bus.Inputs(), 2);
}

// Attach and Detach on the main thread while another thread renders: an input is never
// touched after Detach returns (ASan would see it), and the render never waits.
TEST(Bus, DetachWhileRendering) {
  TAudioBus bus;
  std::atomic<bool> stop{false};
  std::thread device([&] {
    std::vector<TStereoFrame> out(256);
    while (!stop) bus.Render(out.data(), 256);
  });
  for (int i = 0; i < 300; ++i) {
    auto in = std::make_unique<TConst>(i, -i);
    bus.Attach(in.get());
    if (i % 3 == 0) std::this_thread::yield();
    bus.Detach(in.get());
  }
  stop = true;
  device.join();
  EXPECT_EQ(bus.Inputs(), 0);
}

TEST(Bus, AFullBusRefusesMore) {
  TAudioBus bus;
  std::vector<std::unique_ptr<TConst>> ins;
  for (int i = 0; i < TAudioBus::kMaxInputs; ++i) {
    ins.push_back(std::make_unique<TConst>(0, 0));
    bus.Attach(ins.back().get());
  }
  TConst one(1, 1);
  EXPECT_THROW(bus.Attach(&one), EKest);
  bus.Detach(ins[5].get());
  EXPECT_NO_THROW(bus.Attach(&one));
}
