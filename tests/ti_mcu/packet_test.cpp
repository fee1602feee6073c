// The boot loader's packets, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mcu/ti/ti_mcu_ctrl.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct PacketCase {
  uint8_t command;
  Bytes payload;
  Bytes packet;
};

TEST(TiMcuPacket, FramesEveryCommandWithItsCrc) {
  Bytes data(16);
  for (uint8_t i = 0; i < 16; ++i) data[i] = i;
  Bytes write{0x00, 0x44, 0x00};
  write.insert(write.end(), data.begin(), data.end());
  Bytes written{0x80, 0x14, 0x10};
  written.insert(written.end(), write.begin(), write.end());
  written.insert(written.end(), {0xEE, 0xC7});

  const PacketCase cases[] = {
      {0xAA, {}, {0x80, 0x01, 0xAA, 0x50, 0xF5}},
      {0x1C, {}, {0x80, 0x01, 0x1C, 0x4D, 0x32}},
      {0x1A, {}, {0x80, 0x01, 0x1A, 0x8B, 0x52}},
      {0x30, {}, {0x80, 0x01, 0x30, 0xA3, 0xD7}},
      {0x32, {}, {0x80, 0x01, 0x32, 0xE1, 0xF7}},
      {0x34, {}, {0x80, 0x01, 0x34, 0x27, 0x97}},
      {0x36, {}, {0x80, 0x01, 0x36, 0x65, 0xB7}},
      {0x38, {}, {0x80, 0x01, 0x38, 0xAB, 0x56}},
      {0x3A, {}, {0x80, 0x01, 0x3A, 0xE9, 0x76}},
      {0x33, {0x78, 0x56, 0x34, 0x12}, {0x80, 0x05, 0x33, 0x78, 0x56, 0x34, 0x12, 0xCA, 0x23}},
      {0x10, write, written},
  };
  for (const PacketCase& c : cases) {
    EXPECT_EQ(zqi::MakeTiMcuPacket(c.command, c.payload), c.packet) << std::hex << int(c.command);
  }
}

TEST(TiMcuPacket, CrcIsTheUnreflectedCcittOneStartingAtAllOnes) {
  const std::string check = "123456789";
  EXPECT_EQ(zqi::TiMcuCrc16({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0x29B1);
  EXPECT_EQ(zqi::TiMcuCrc16({}), 0xFFFF);
  // A payload that N cannot count is not framed at all.
  EXPECT_TRUE(zqi::MakeTiMcuPacket(0x10, Bytes(251)).empty());
  EXPECT_EQ(zqi::MakeTiMcuPacket(0x10, Bytes(250)).size(), 255u);
}

}  // namespace
