// The Synaptics MCU controller's register requests through the dock's hub, answered by a small
// remote-control box of the suite that keeps its own flash, CRC and command state.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_fixtures.h"
#include "mcu/synaptics/synaptics_mcu_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace {

using namespace zqi;
using Bytes = std::vector<uint8_t>;

// The top byte is widened to unsigned before the shift, because as an int a value of 0x80 or more
// would reach the sign bit.
uint32_t U32(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }
void Put(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The chip's own CRC: polynomial 0x8005, start 0, MSB first.
uint16_t ChipCrc(const uint8_t* p, size_t n) {
  // Each byte enters at the top and is shifted out bit by bit. The single byte 0x01 starts as
  // 0x0100, reaches 0x8000 after seven shifts, and the eighth gives 0x8005.
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x8005) : crc << 1;
  }
  return crc;
}

// Stands in for the chip behind the hub. The handler passes OUT requests to Out, which fills the
// data window and registers and starts Run on the trigger value 0xF2; Run changes the flash and
// leaves its outcome in `status` and `data`, where later IN requests read it. A command may arrive
// as one block or register by register, and both ways end in the same Run.
struct RcBox {
  void Install(sim::usb::ZqHubChip& chip) {
    // The handler holds a pointer to this box, so the box must keep its address while the chip can
    // receive requests. Tests therefore assign a new RcBox into the same fixture member.
    chip.requests().OnVendor(0xC6, [this](const sim::usb::Request& r) {
      // The low byte of wValue is the device address and the high byte the register: 0x8039 reads
      // register 0x80 at address 0x39. Any other address stalls, as if nobody were there.
      if ((r.setup.wValue & 0xFF) != address) return sim::usb::Reply::Stall();
      const uint8_t reg = static_cast<uint8_t>(r.setup.wValue >> 8);
      if (r.setup.bmRequestType == 0x40) {
        ++outs;
        // 48 bytes are a full write block: 12 of command, offset and length, 32 of data and 4 of
        // trigger.
        blocks48 += reg == 0x04 && r.data.size() == 48;
        return Out(reg, r.data, r.setup.wIndex);
      }
      ++ins;
      Bytes answer(r.setup.wLength, 0);
      if (reg == 0x80) {
        ++polls;
        uint32_t word = status;
        // Bit 23 means busy and lies just above the command code in bits 16 to 22. Each poll uses
        // up one busy reading, so busyPerCommand = 3 gives three busy answers and the result on
        // the fourth.
        if (stuckBusy || busyLeft > 0) {
          word |= 0x800000;
          if (busyLeft > 0) --busyLeft;
        }
        Put(answer.data(), word);
      } else if (reg == 0x04) {
        std::memcpy(answer.data(), data, std::min<size_t>(answer.size(), sizeof(data)));
      } else if (reg >= 0x90 && reg < 0xB0 && answer.size() >= 4) {
        // Registers from 0x90 are a window onto the data bytes: 0x94 reads bytes 4 to 7.
        std::memcpy(answer.data(), data + (reg - 0x90), 4);
      } else if (reg == 0x30 && answer.size() >= 4) {
        std::memcpy(answer.data(), version, 4);
      }
      return sim::usb::Reply::Ack(answer);
    });
  }

  sim::usb::Reply Out(uint8_t reg, const Bytes& bytes, uint16_t index) {
    if (reg == 0x03) lowPower.push_back(index);
    if (reg == 0x00) ++resets;
    // Block form: command, offset and length words in bytes 0 to 11, data from 12, and the trigger
    // word last. A 16-byte block has no data and its trigger at 12; a 48-byte one has 32 data
    // bytes and the trigger at 44.
    if ((reg == 0x04 || reg == 0x05) && bytes.size() >= 16) {
      const size_t padded = bytes.size() - 16;
      // Cleared first, so a shorter block leaves no bytes of an earlier command behind.
      std::memset(data, 0, sizeof(data));
      std::memcpy(data, bytes.data() + 12, std::min(padded, sizeof(data)));
      if (U32(&bytes[12 + padded]) == 0xF2) Run(U32(&bytes[0]), U32(&bytes[4]), U32(&bytes[8]));
      return sim::usb::Reply::Ack();
    }
    if (bytes.size() != 4) return sim::usb::Reply::Ack();
    const uint32_t value = U32(bytes.data());
    if (reg >= 0x90 && reg < 0xB0) std::memcpy(data + (reg - 0x90), bytes.data(), 4);
    regs[reg] = value;
    // The trigger register has to be written last, since Run takes command, offset and length as
    // the registers hold them at that moment.
    if (reg == 0x1C && value == 0xF2) Run(regs[0x80], regs[0x84], regs[0x88]);
    return sim::usb::Reply::Ack();
  }

  // The order of the branches matters. An injected error comes first and replaces the command's
  // effect; enabling is handled next, as it must work while disabled; everything after that is
  // refused with error 4 until the box is enabled.
  void Run(uint32_t command, uint32_t offset, uint32_t length) {
    // The mask drops bit 23, so a command word of 0x00940000 still has the code 0x14.
    const uint8_t code = (command >> 16) & 0x7F;
    codes.push_back(code);
    busyLeft = busyPerCommand;
    uint8_t error = 0;
    if (auto it = inject.find(code); it != inject.end() && !it->second.empty()) {
      error = it->second.front();
      it->second.pop_front();
    } else if (code == 0x01) {
      // Answers 1 when already enabled, 3 when the first five data bytes differ from the expected
      // string, and 0 on a match.
      error = enabled ? 1 : (std::string(reinterpret_cast<char*>(data), 5) == enableString ? 0 : 3);
      if (error == 0) enabled = true;
    } else if (!enabled) {
      error = 4;
    } else if (code == 0x02) {
      enabled = false;
    } else if (code == 0x14) {
      // The first data byte is a block index: block 4 covers 0x40000 to 0x4FFFF, the last of the
      // flash. With eraseIgnored the command reports success but changes nothing, so only a CRC
      // can reveal it.
      if (!eraseIgnored && data[0] < 5) std::fill_n(flash.begin() + data[0] * 0x10000, 0x10000, 0xFF);
    } else if (code == 0x17) {
      std::memset(data, 0, sizeof(data));
      // The CRC runs from the start of the flash whatever the offset says, and its result replaces
      // the data window, from which the host reads it.
      Put(data, ChipCrc(flash.data(), std::min<size_t>(length, flash.size())));
    } else if (code == 0x20) {
      // Writing can only clear bits, as in real flash: 0x0F written over 0xF0 gives 0x00. An image
      // therefore reads back correctly only if its area was erased before.
      for (uint32_t i = 0; i < length && offset + i < flash.size(); ++i) flash[offset + i] &= data[i];
      writeLengths.push_back(length);
      // Spoils one byte after a write that still reports success. At 0x1000 the test image holds
      // 0x08, so the zero changes the CRC.
      if (dropWriteAt && offset == *dropWriteAt) flash[offset] = 0x00;
    } else if (code == 0x30) {
      std::memcpy(data, flash.data() + offset, length);
    } else if (code == 0x18) {
      // Activation carries the image size in the length word.
      activated = length;
    }
    // Set for failures too: error 4 on code 0x14 gives 0x04140000, with the busy bit added only
    // when the status is read.
    status = static_cast<uint32_t>(error) << 24 | (command & 0x7F0000);
  }

  size_t Count(uint8_t code) const { return std::count(codes.begin(), codes.end(), code); }

  uint8_t address = 0x39;
  std::string enableString = "KOALA";
  // Starts as zeros, not erased, so a write without an erase leaves zeros.
  Bytes flash = Bytes(0x50000, 0x00);
  std::map<uint8_t, uint32_t> regs;
  uint8_t data[32] = {};
  uint8_t version[4] = {};
  uint32_t status = 0;
  bool enabled = false;
  bool stuckBusy = false;
  bool eraseIgnored = false;
  int busyPerCommand = 0, busyLeft = 0;
  std::optional<uint32_t> dropWriteAt;
  std::map<uint8_t, std::deque<uint8_t>> inject;  // errors answered to the next commands of a code
  std::vector<uint8_t> codes;
  std::vector<uint32_t> writeLengths;
  std::vector<uint16_t> lowPower;
  uint32_t activated = 0;
  int polls = 0, resets = 0;
  size_t outs = 0, ins = 0, blocks48 = 0;  // every transfer, counted here: the log keeps only the latest
};

// The parameter selects the hub's way of sending commands: true for one burst block, false for
// register by register. Each case must give the same flash contents and results both ways.
class SynapticsMcuTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A derived fixture fills settings_ before it calls this SetUp, so the file exists before the
    // controller is created. Empty settings write no file.
    if (!settings_.empty()) dir_.Write("ZQHub.ini", settings_);
    devicetest::PlaceModulesIn(dir_.path());
    devicetest::FreshMachine();
    sim::usb::Tree& tree = sim::usb::Tree::Get();
    sim::usb::HubStringsBuilder strings("4796", 50);
    // Byte 18: bit 0 announces the MCU, bit 7 a hub that moves command blocks in one burst.
    strings.FormatLevel('8').VendorFormat("10").Vendor(18, Burst() ? 0x81 : 0x01).Bonding(105);
    sim::usb::ZqHubOptions options;
    options.name = "dock";
    options.pid3 = 0;
    options.strings = strings.Build();
    chip_ = &sim::AttachHubVendor(sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options))
                 .chip();
    box_.Install(*chip_);
    device_ = std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(chip_->usb2()));
    ctrl_ = std::make_unique<SynapticsMcuCtrl>();
    // Drops the requests made while the device record was read, so that Transfers() shows only
    // what the controller sends.
    tree.log().Clear();
  }
  bool Burst() const { return GetParam(); }
  uint64_t Now() const { return sim::Machine::Get().clock().NowMs(); }
  std::vector<sim::usb::TransferRecord> Transfers() const { return sim::usb::Tree::Get().log().With(0xC6); }

  static std::shared_ptr<FwImage> Image(size_t size) {
    auto image = std::make_shared<FwImage>();
    image->data.resize(size);
    // i * 13 alone repeats every 256 bytes; the added i >> 9 makes later stretches differ, so byte
    // 0 is 0x00 and byte 512 is 0x01. A chunk written to the wrong place can then be noticed.
    for (size_t i = 0; i < size; ++i) image->data[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    image->size = size;
    image->regions.push_back({0, size, {FW_KIND_MCU, FW_VENDOR_SYNAPTICS, 0, kFwVersionUnknown}});
    return image;
  }
  ResultCode Update(size_t size) {
    DevicePtr device = device_;
    return ctrl_->Isp(device, Image(size), 0);
  }

  std::string settings_;
  testsupport::TempDir dir_;
  RcBox box_;
  sim::usb::ZqHubChip* chip_ = nullptr;
  std::shared_ptr<IspDeviceInfo> device_;
  std::unique_ptr<SynapticsMcuCtrl> ctrl_;
};

TEST(SynapticsCrc, KnownValues) {
  const std::string check = "123456789";
  // The standard check value of this CRC for the digits 1 to 9. Empty input, tested below, returns
  // the start value 0.
  EXPECT_EQ(SynapticsCrc16({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0xFEE8);
  const Bytes erased(0x50000, 0xFF);
  EXPECT_EQ(SynapticsCrc16(erased), kSynapticsErasedCrc);
  EXPECT_EQ(SynapticsCrc16({}), 0);
}

TEST_P(SynapticsMcuTest, TheWholeFlashOrLessIsErasedByBlocksWrittenIn32ByteChunksAndActivated) {
  struct Case {
    size_t size;
    size_t writes;
  };
  // One write per 32 bytes: 0x50000 / 32 = 0x2800 and 0x48000 / 32 = 0x2400.
  for (const Case& c : {Case{0x50000, 0x2800}, Case{0x48000, 0x2400}}) {
    SCOPED_TRACE(c.size);
    box_ = RcBox{};
    box_.Install(*chip_);
    sim::usb::Tree::Get().log().Clear();
    ASSERT_EQ(Update(c.size), ISP_MSG_NEED_RESET);
    // All five blocks are erased for the smaller image as well.
    EXPECT_EQ(box_.Count(0x14), 5u);
    EXPECT_EQ(box_.Count(0x20), c.writes);
    // One CRC checks the erased flash before the first write, the other the written image before
    // activation.
    EXPECT_EQ(box_.Count(0x17), 2u);
    for (uint32_t length : box_.writeLengths) EXPECT_EQ(length, 32u);
    const Bytes image = Image(c.size)->data;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), box_.flash.begin()));
    EXPECT_EQ(box_.activated, c.size);
    EXPECT_EQ(box_.codes.front(), 0x01);
    EXPECT_EQ(box_.codes.back(), 0x02);
    EXPECT_FALSE(box_.enabled);
    EXPECT_TRUE(box_.lowPower.empty());
    // One poll per command, and per write either one block or twelve register writes.
    EXPECT_EQ(box_.ins, box_.codes.size() + 2u);  // and the two CRC results
    EXPECT_EQ(box_.blocks48, Burst() ? c.writes : 0u);
    // Writes, the five erases and the one enable carry data. What remains is four commands: two
    // CRCs, the activation and the disable.
    const size_t commandsWithoutData = box_.codes.size() - c.writes - 5 - 1;
    // Register by register, each command costs four writes (command, offset, length, trigger) plus
    // one per four data bytes: 8 + 4 = 12 for a write, 1 + 4 = 5 for an erase, and 2 + 4 = 6 for
    // the five-character enable string. The full image thus takes 122880 + 25 + 6 + 16 = 122927
    // requests.
    const size_t expectedOuts = Burst() ? box_.codes.size() : c.writes * 12 + 5 * 5 + 1 * 6 + commandsWithoutData * 4;
    EXPECT_EQ(box_.outs, expectedOuts);
  }
}

TEST_P(SynapticsMcuTest, ARemoteControlLeftEnabledIsDisabledAndEnabledOnceMore) {
  box_.enabled = true;  // an earlier run stopped half-way
  EXPECT_EQ(Update(0x10000), ISP_MSG_NEED_RESET);
  // The first enable is answered 1, already enabled; the controller disables, enables again and
  // goes on to the first erase.
  EXPECT_EQ(Bytes(box_.codes.begin(), box_.codes.begin() + 4), (Bytes{0x01, 0x02, 0x01, 0x14}));

  box_.codes.clear();
  // Both enables now report 1, and no third one follows. The disable in between is answered 4,
  // since the box is not enabled, yet the second enable is still sent.
  box_.inject[0x01] = {1, 1};
  EXPECT_EQ(Update(0x10000), ZQ_ERR_UNKNOWN);
  EXPECT_EQ(box_.codes, (Bytes{0x01, 0x02, 0x01}));
}

TEST_P(SynapticsMcuTest, ErrorCodesOfTheMcuFailTheUpdateAtOnce) {
  for (uint8_t error : {4, 5, 7, 9, 0x80}) {
    SCOPED_TRACE(error);
    box_.codes.clear();
    // A failed activation is the last command sent, with no disable after it, so the box would
    // otherwise stay enabled into the next round.
    box_.enabled = false;
    box_.inject[0x18] = {error};
    EXPECT_EQ(Update(0x10000), ZQ_ERR_UNKNOWN);
    EXPECT_EQ(box_.codes.back(), 0x18);
  }
}

TEST_P(SynapticsMcuTest, ACommandBusyOnAllHundredReadingsTimesOutAfterFiveSeconds) {
  box_.stuckBusy = true;
  const uint64_t start = Now();
  EXPECT_EQ(Update(0x10000), I2C_ERR_QUERY_TIMEOUT);
  // A hundred readings have 99 waits of 50 ms between them, 4950 ms on the simulated clock.
  EXPECT_EQ(Now() - start, 99u * 50u);
  EXPECT_EQ(box_.polls, 100);
  EXPECT_EQ(box_.codes, (Bytes{0x01}));

  // A command busy for a while is waited for.
  box_ = RcBox{};
  box_.Install(*chip_);
  box_.busyPerCommand = 3;
  EXPECT_EQ(Update(0x100), ISP_MSG_NEED_RESET);
  EXPECT_EQ(box_.flash[0xFF], Image(0x100)->data[0xFF]);
}

TEST_P(SynapticsMcuTest, ACrcThatDoesNotMatchActivatesNothing) {
  // A flash that did not erase fails the whole-image check before any write.
  box_.eraseIgnored = true;
  EXPECT_EQ(Update(0x50000), I2C_ERR_CRC_CHECK);
  EXPECT_EQ(box_.Count(0x20), 0u);
  EXPECT_EQ(box_.Count(0x18), 0u);

  box_ = RcBox{};
  box_.Install(*chip_);
  box_.dropWriteAt = 0x1000;
  EXPECT_EQ(Update(0x2000), I2C_ERR_CRC_CHECK);
  // 0x2000 / 32 = 0x100: every write was sent, and only the CRC afterwards found the spoiled byte.
  EXPECT_EQ(box_.Count(0x20), 0x100u);
  EXPECT_EQ(box_.Count(0x18), 0u);
}

TEST_P(SynapticsMcuTest, AnEmptyImageIsRefusedBeforeAnyRequest) {
  EXPECT_EQ(Update(0), FW_ERR_FILE_SIZE);
  EXPECT_TRUE(Transfers().empty());
}

TEST_P(SynapticsMcuTest, TheLowPowerDockEntersLowPowerAndLeavesItAtTheEnd) {
  device_->projectPart1 = "HVR";
  device_->projectPart2 = "DL7400";
  const uint64_t start = Now();
  EXPECT_EQ(Update(0x100), ISP_MSG_NEED_RESET);
  // The register's index value is 1 on entering low power and 0 on leaving it.
  EXPECT_EQ(box_.lowPower, (std::vector<uint16_t>{1, 0}));
  EXPECT_GE(Now() - start, 1000u);

  std::shared_ptr<FwImage> bank;
  box_.lowPower.clear();
  EXPECT_EQ(ctrl_->DumpFlash(device_, bank, 0), ZQ_NO_ERR);
  EXPECT_EQ(box_.lowPower, (std::vector<uint16_t>{1, 0}));

  // One differing character in the second project part is enough to leave low power out.
  device_->projectPart2 = "DL7401";
  box_.lowPower.clear();
  EXPECT_EQ(Update(0x100), ISP_MSG_NEED_RESET);
  EXPECT_TRUE(box_.lowPower.empty());
}

TEST_P(SynapticsMcuTest, TheDumpReadsTheWholeFlash) {
  for (size_t i = 0; i < box_.flash.size(); ++i) box_.flash[i] = static_cast<uint8_t>(i * 5 + (i >> 11));
  std::shared_ptr<FwImage> image;
  ASSERT_EQ(ctrl_->DumpFlash(device_, image, 0), ZQ_NO_ERR);
  auto* bank = dynamic_cast<FwBankInfo*>(image.get());
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(bank->size, kSynapticsFlashSize);
  EXPECT_EQ(bank->data, box_.flash);
  // The data window holds 32 bytes, so the dump needs one read command for each 32 bytes of flash.
  EXPECT_EQ(box_.Count(0x30), kSynapticsFlashSize / 32);
}

TEST_P(SynapticsMcuTest, TheChipVersionTakesItsBytesInItsOwnOrderAndResetWritesRegisterZero) {
  const uint8_t bytes[4] = {0x01, 0x02, 0x03, 0x00};
  std::memcpy(box_.version, bytes, 4);
  FwItem key{FW_KIND_MCU, FW_VENDOR_SYNAPTICS, 0, kFwVersionUnknown};
  uint32_t version = 0;
  ASSERT_EQ(ctrl_->GetFwVersion(device_, key, version), ZQ_NO_ERR);
  // The second byte read becomes the highest, the first the middle and the third the lowest: 01 02
  // 03 gives 0x020103.
  EXPECT_EQ(version, 0x020103u);
  EXPECT_EQ(ctrl_->Reset(device_, key), ZQ_NO_ERR);
  EXPECT_EQ(box_.resets, 1);
}

TEST_P(SynapticsMcuTest, TheConsoleHasSevenRowsAndRunsThem) {
  std::vector<I2cCmdRow> rows;
  ASSERT_EQ(ctrl_->GetCmdList(device_, rows), ZQ_NO_ERR);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_STREQ(rows[0].name, "FW version");
  EXPECT_EQ(rows[3].heading, 1);
  I2cConfig config;
  EXPECT_EQ(ctrl_->GetI2cConfig(device_, config), ZQ_NO_ERR);
  EXPECT_EQ(config.slaveAddress, 0x39);
  EXPECT_EQ(config.fieldMask, 4);

  const uint8_t v[4] = {0x11, 0x22, 0x33, 0x44};
  std::memcpy(box_.version, v, 4);
  uint8_t buffer[8] = {};
  // A raw register read: the value names register 0x30 and leaves the address byte 0. The box
  // answers only to 0x39, so success shows that the controller fills in the address.
  I2cCommand read{0xC0, 0xC6, 0x3000, 0, 4, buffer, sizeof(buffer), 0};
  ASSERT_EQ(ctrl_->SendCmd(device_, read), ZQ_NO_ERR);
  EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(v, v + 4));
  I2cCommand wrongType{0x21, 0xC6, 0x3000, 0, 4, buffer, sizeof(buffer), 0};
  EXPECT_EQ(ctrl_->SendCmd(device_, wrongType), ZQ_ERR_INVALID_PARAM);

  I2cCommand enable{0, 0x00, 0, 0, 0, buffer, sizeof(buffer), 0};
  ASSERT_EQ(ctrl_->SendCmd(device_, enable), ZQ_NO_ERR);
  EXPECT_TRUE(box_.enabled);
  // The buffer works both ways: it carries the length to check in, and the CRC comes back in the
  // same four bytes.
  Put(buffer, 0x50000);
  I2cCommand crc{0, 0x02, 0, 0, 4, buffer, sizeof(buffer), 0};
  ASSERT_EQ(ctrl_->SendCmd(device_, crc), ZQ_NO_ERR);
  EXPECT_EQ(U32(buffer), ChipCrc(box_.flash.data(), 0x50000));
  // The same command with a stated buffer size of 2, too small for its four bytes, is refused.
  I2cCommand small{0, 0x02, 0, 0, 4, buffer, 2, 0};
  EXPECT_EQ(ctrl_->SendCmd(device_, small), ZQ_ERR_INVALID_PARAM);
  I2cCommand disable{0, 0x01, 0, 0, 0, buffer, sizeof(buffer), 0};
  ASSERT_EQ(ctrl_->SendCmd(device_, disable), ZQ_NO_ERR);
  EXPECT_FALSE(box_.enabled);
}

TEST_P(SynapticsMcuTest, TheFileVersionIsTheThreeBytesAt0x4000) {
  const FwItem key{FW_KIND_MCU, FW_VENDOR_SYNAPTICS, 0, kFwVersionUnknown};
  const auto write = [&](const char* name, size_t size) {
    Bytes bytes(size, 0xFF);
    // Set only when the file reaches past the last version byte. The file of 0x4FFFF bytes has
    // them too, yet is refused for being one byte short of the full flash.
    if (size > 0x4002) bytes[0x4000] = 0x0A, bytes[0x4001] = 0x0B, bytes[0x4002] = 0x0C;
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  };
  uint32_t version = 0;
  EXPECT_EQ(ctrl_->GetBinFwVersion(device_, key, write("full.bin", 0x50000), version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x0A0B0Cu);
  EXPECT_EQ(ctrl_->GetBinFwVersion(device_, key, write("short.bin", 0x4FFFF), version), FW_ERR_FILE_FORMAT);
  EXPECT_EQ(ctrl_->GetBinFwVersion(device_, key, dir_.path() / "none.bin", version), ZQ_ERR_OPEN_FILE);
  EXPECT_EQ(ctrl_->GetBinFwVersion(device_, key, {}, version), ZQ_ERR_INVALID_PARAM);
}

class SynapticsSettingsTest : public SynapticsMcuTest {
 protected:
  void SetUp() override {
    // The address is read as hexadecimal without a prefix: 3A becomes 0x3A.
    settings_ = "[MCU]\nSlaveAddr=3A\nRcEnableString=ABCDE\n";
    SynapticsMcuTest::SetUp();
  }
};

TEST_P(SynapticsSettingsTest, TheAddressAndTheEnableStringComeFromTheSettings) {
  EXPECT_EQ(ctrl_->slaveAddress(), 0x3A);
  // The box at the default address does not see the requests.
  EXPECT_NE(Update(0x100), ISP_MSG_NEED_RESET);
  EXPECT_TRUE(box_.codes.empty());
  box_.address = 0x3A;
  box_.codes.clear();
  // The request now reaches the box, which answers the unexpected string with error 3, so the
  // enable is the only command recorded.
  EXPECT_EQ(Update(0x100), ZQ_ERR_UNKNOWN);  // the box still wants the default string
  EXPECT_EQ(box_.codes, (Bytes{0x01}));
  box_.enableString = "ABCDE";
  EXPECT_EQ(Update(0x100), ISP_MSG_NEED_RESET);
  EXPECT_EQ(box_.flash[0x80], Image(0x100)->data[0x80]);
}

// The derived fixture is a test suite of its own and needs its own instantiation; the one for the
// base fixture does not cover it.
INSTANTIATE_TEST_SUITE_P(Forms, SynapticsSettingsTest, ::testing::Bool());
INSTANTIATE_TEST_SUITE_P(Forms, SynapticsMcuTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Burst" : "RegisterByRegister"; });

}  // namespace
