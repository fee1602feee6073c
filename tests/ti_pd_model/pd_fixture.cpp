#include "pd_fixture.h"

#include <algorithm>

#include "test_support.h"

namespace tipd_test {

Bytes Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

uint32_t Le32(const Bytes& bytes, size_t at) {
  return uint32_t{bytes.at(at)} | uint32_t{bytes.at(at + 1)} << 8 | uint32_t{bytes.at(at + 2)} << 16 |
         uint32_t{bytes.at(at + 3)} << 24;
}

Bytes Chunk(uint32_t seed) {
  Bytes chunk(64);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
  return chunk;
}

void PdTest::Build(sim::TiPdConfig config, const Bytes& flash) {
  vendor_ = &testsupport::FreshHubMachine("dock");
  chip_ = &vendor_->chip();
  pd_ = sim::AttachTiPd(*vendor_, config);
  if (!flash.empty()) pd_->LoadFlash(0, flash);
}

void PdTest::Adopt(const std::string& chip) {
  chip_ = dynamic_cast<usb::ZqHubChip*>(usb::Tree::Get().FindChip(chip));
  vendor_ = sim::FindHubVendor(chip);
  pd_ = sim::FindTiPd(chip);
  ASSERT_NE(chip_, nullptr);
  ASSERT_NE(vendor_, nullptr);
  ASSERT_NE(pd_, nullptr);
}

usb::TransferResult PdTest::Control(uint8_t type, uint16_t value, uint16_t index, const Bytes& out, uint16_t length) {
  return usb::Tree::Get().Transfer(usb::Transport::Filter, chip_->usb2(), usb::Setup{type, 0xAD, value, index, length},
                                   out);
}

Bytes PdTest::Ask(uint8_t number, const Bytes& parameters, uint16_t length, uint8_t dataRegister) {
  if (Run(number, parameters, dataRegister) != 0) return {};
  usb::TransferResult answer = ReadRegister(dataRegister, length);
  return answer.error ? Bytes{} : answer.data;
}

int PdTest::Status(uint8_t number, const Bytes& parameters, uint8_t dataRegister) {
  Bytes answer = Ask(number, parameters, 1, dataRegister);
  return answer.size() == 1 ? answer[0] : -1;
}

std::string PdTest::Mode() {
  usb::TransferResult mode = ReadRegister(0x03, 4);
  return mode.error ? "" : std::string(mode.data.begin(), mode.data.end());
}

uint32_t PdTest::CustomerVersion() {
  usb::TransferResult version = ReadRegister(0x06, 8);
  return version.error ? 0xDEADBEEF : Le32(version.data);
}

int PdTest::WriteRegion(unsigned region, const Bytes& bytes) {
  Bytes address = Ask(FLrr, {static_cast<uint8_t>(region)}, 4);
  if (address.size() != 4) return -1;
  const uint32_t blocks = static_cast<uint32_t>((bytes.size() + 4095) / 4096);
  Bytes erase = address;
  erase.push_back(static_cast<uint8_t>(blocks));
  if (int status = Status(FLem, erase); status != 0) return status;
  AdvanceMs(1000);
  if (int status = Status(FLad, address); status != 0) return status;
  for (size_t o = 0; o < bytes.size();) {
    Bytes chunk(64, 0xFF);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(o), std::min<size_t>(64, bytes.size() - o), chunk.begin());
    int status = Status(FLwd, chunk);
    if (status == 0xFF) {
      AdvanceMs(1);
      continue;
    }
    if (status != 0) return status;
    o += 64;
  }
  return Status(FLvy, address);
}

}  // namespace tipd_test
