// The I2C bus that chip models behind the hub attach to.
#include <gtest/gtest.h>

#include "sim/i2c.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(I2cBus, AMissingAddressNacksAndReadsTheIdleBus) {
  sim::I2cBus bus;
  Bytes in(3, 0);
  EXPECT_FALSE(bus.Write(0x50, Bytes{1, 2}));
  EXPECT_FALSE(bus.Read(0x51, in));
  EXPECT_EQ(in, Bytes(3, 0xFF));
  EXPECT_FALSE(bus.Probe(0x50));

  auto device = std::make_shared<sim::I2cMemoryDevice>(16);
  bus.Attach(0x51, device);  // the read form names the same device
  EXPECT_TRUE(bus.Probe(0x50));
  EXPECT_TRUE(bus.Write(0x50, Bytes{0x0F, 0xAA, 0xBB}));
  EXPECT_EQ(device->memory()[15], 0xAA);
  EXPECT_EQ(device->memory()[0], 0xBB) << "the register pointer wraps";
  bus.Detach(0x50);
  EXPECT_FALSE(bus.Probe(0x50));

  auto log = bus.Transfers();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].address, 0x50);
  EXPECT_TRUE(log[1].read);
  EXPECT_FALSE(log[1].acked);
  EXPECT_EQ(log[2].data, (Bytes{0x0F, 0xAA, 0xBB}));
  EXPECT_TRUE(log[2].acked);
}

TEST(I2cBus, ASixteenBitRegisterDeviceTakesItsPointerHighByteFirst) {
  sim::I2cBus bus;
  auto device = std::make_shared<sim::I2cMemoryDevice>(0x10000, 2);
  bus.Attach(0x90, device);
  ASSERT_TRUE(bus.Write(0x90, Bytes{0x12, 0x34, 0x01, 0x02}));
  EXPECT_EQ(device->memory()[0x1234], 0x01);
  Bytes in(2);
  ASSERT_TRUE(bus.WriteRead(0x90, Bytes{0x12, 0x35}, in));
  EXPECT_EQ(in, (Bytes{0x02, 0x00}));
}

}  // namespace
