#include "scaler_fixture.h"

#include "test_support.h"

namespace novatek_test {

void ScalerTest::Build(sim::NovatekScalerConfig config, bool withScaler) {
  vendor_ = &testsupport::FreshHubMachine("dock");
  chip_ = &vendor_->chip();
  scaler_ = withScaler ? sim::AttachNovatekScaler(*vendor_, std::move(config)) : nullptr;
}

usb::TransferResult ScalerTest::Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const Bytes& out,
                                        uint16_t length) {
  return usb::Tree::Get().Transfer(usb::Transport::Filter, chip_->usb2(),
                                   usb::Setup{type, request, value, index, length}, out);
}

Bytes ScalerTest::Exchange(uint16_t value, uint16_t index, const Bytes& data, uint16_t answerValue,
                           uint16_t answerLength) {
  if (Out(value, index, data) != 0) return {};
  usb::TransferResult answer = In(answerValue, answerLength);
  return answer.error ? Bytes{} : answer.data;
}

int ScalerTest::EnterIsp() {
  if (Isp(1) != 0) return -1;
  usb::TransferResult id = In(2, 2);
  return id.error || id.data.size() != 2 ? -1 : id.data[0] << 8 | id.data[1];
}

void ScalerTest::SetReg(uint16_t address, uint8_t value) {
  EXPECT_EQ(Exchange(0x7806, 0x0400, {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), value}, 8, 1),
            Bytes{0x87});
}

int ScalerTest::GetReg(uint16_t address) {
  Bytes answer = Exchange(0x8707, 0x0300, {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)}, 9, 2);
  return answer.size() == 2 && answer[0] == 0x78 ? answer[1] : -1;
}

void ScalerTest::SetExtend(uint8_t ext) { EXPECT_EQ(Exchange(0x0F0B, 0x0200, {ext}, 0x0D, 1), Bytes{0xF0}); }

Bytes ScalerTest::SpiCommand(const Bytes& bytes, uint8_t r) {
  Bytes data(9, 0);
  data[0] = 0x53;
  std::copy(bytes.begin(), bytes.end(), data.begin() + 1);
  data[8] = static_cast<uint8_t>(bytes.size() | r << 4);
  return Exchange(0x0010, 0, data, 0x10, 1);
}

Bytes ScalerTest::Custom(const Bytes& data, uint8_t readLength) {
  constexpr uint16_t b = 0xA700;
  const uint16_t readAt = static_cast<uint16_t>(b + 2 + data.size());
  const std::pair<uint16_t, uint8_t> descriptor[] = {
      {0xF0C0, 0x13},
      {0xF0C1, b >> 8},
      {0xF0C2, b & 0xFF},
      {0xF0C3, b >> 8},
      {0xF0C4, (b + 2) & 0xFF},
      {0xF0C5, b >> 8},
      {0xF0C6, static_cast<uint8_t>(readAt)},
  };
  for (auto [reg, value] : descriptor) SetReg(reg, value);
  SetReg(b, static_cast<uint8_t>(data.size()));
  SetReg(b + 1, readLength);
  for (size_t i = 0; i < data.size(); ++i) SetReg(static_cast<uint16_t>(b + 2 + i), data[i]);
  EXPECT_EQ(Exchange(0x0010, 0, {0x25}, 0x10, 1), Bytes{0xDA});
  Bytes read;
  for (uint16_t i = 0; i < readLength; ++i) read.push_back(static_cast<uint8_t>(GetReg(readAt + i)));
  return read;
}

Bytes ScalerTest::Page32(uint32_t address) {
  Bytes answer = Exchange(
      0x4A05, 0x0400,
      {static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)}, 7, 33);
  if (answer.size() != 33 || answer[0] != 0xB5) return {};
  return Bytes(answer.begin() + 1, answer.end());
}

int ScalerTest::PageChecksum(uint32_t page) {
  Bytes answer = Exchange(0x3608, static_cast<uint16_t>(0x0400 | (page & 0xFF)),
                          {static_cast<uint8_t>(page >> 7), static_cast<uint8_t>((page & 0x7F) << 1), 0}, 10, 3);
  return answer.size() == 3 && answer[0] == 0xC9 ? answer[1] << 8 | answer[2] : -1;
}

void ScalerTest::SendBlock(uint32_t address, const std::vector<Bytes>& pages) {
  const Bytes setup[] = {
      {0xB0, 0xFF, 0xF2},
      {0xB0, 0x00, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
       static_cast<uint8_t>(address), 0x10, 0x00, 0x00},
      {0xB0, 0xFF, 0xF3},
      {0xB0, 0xE2, 0x87},
      {0xB0, 0xFF, 0xD0},
  };
  for (const Bytes& raw : setup) ASSERT_EQ(Raw(raw), 0u);
  for (size_t p = 0; p < 8; ++p) {
    for (size_t k = 0; k < 16; ++k) {
      Bytes raw{0xB0, 0x00};
      for (size_t i = 0; i < 32; ++i) raw.push_back(p < pages.size() ? pages[p][32 * k + i] : 0);
      ASSERT_EQ(Raw(raw), 0u);
    }
  }
  ASSERT_EQ(Raw({0x6E, 0x07, 0xB5, 0xF0, 0x0F, 0x6E, 0x91, 0x13, 0xEC, 0x23}), 0u);
  sim::Machine::Get().clock().Advance(20);
  ASSERT_EQ(Raw({0xB0, 0xFF, 0xF2}), 0u);
}

int ScalerTest::PollStatus(int polls) {
  int status = -1;
  for (int i = 0; i < polls; ++i) {
    if (Raw({0xB0, 0x05}) != 0) return -1;
    usb::TransferResult answer = In(0x0F, 1);
    if (answer.error || answer.data.size() != 1) return -1;
    status = answer.data[0];
    if (status != sim::NovatekScaler::kStatusBusy) return status;
    sim::Machine::Get().clock().Advance(2);
  }
  return status;
}

Bytes PatternPage(uint32_t seed) {
  Bytes page(512);
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : page) {
    x = x * 1103515245u + 12345;
    b = static_cast<uint8_t>(x >> 16);
  }
  return page;
}

uint16_t Sum16(const Bytes& bytes) {
  uint16_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint16_t>(sum + b);
  return sum;
}

}  // namespace novatek_test
