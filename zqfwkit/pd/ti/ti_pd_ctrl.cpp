#include "pd/ti/ti_pd_ctrl.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <variant>

#include "device/hub_vendor_command.h"
#include "device/zq_hub_driver.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"

namespace fs = std::filesystem;

namespace zqi {
namespace {

constexpr uint8_t kRequest = 0xAD;
constexpr uint32_t kMessage = 0x10001;
constexpr uint32_t kFailureMessage = 0x80000001;
constexpr uint8_t kBusy = 0xFF;
constexpr uint32_t kVersionRecord = 0x070006;  // bits 8-31 of the version record's header

// Header fields of a region.
constexpr size_t kPatchOffsetField = 8;
constexpr size_t kPatchLengthField = 12;
constexpr size_t kConfigLengthField = 68;
constexpr size_t kConfigOffsetField = 72;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The u32 at `at`, when all four bytes lie inside the `size` bytes.
bool ReadLe32(const std::vector<uint8_t>& bytes, uint64_t at, uint32_t& value) {
  if (at > bytes.size() || bytes.size() - at < 4) return false;
  value = Le32(bytes.data() + at);
  return true;
}

ResultCode Fail(const char* name, int line, ResultCode code) {
  LogFailure(name, line, code);
  return code;
}

bool Bit(uint32_t flags, int bit) { return (flags >> bit) & 1u; }

void Pause(uint32_t ms) {
  if (ms > 0) Sleep(ms);
}

struct RegisterRow {
  uint8_t reg;
  uint16_t length;
};
constexpr RegisterRow kConsoleRegisters[] = {
    {TiPdCtrl::kRegMode, 4},       {TiPdCtrl::kRegCustomerVersion, 8}, {TiPdCtrl::kRegVersion, 4},
    {TiPdCtrl::kRegPortConfig, 8}, {TiPdCtrl::kRegBootFlags, 12},
};

}  // namespace

TiPdCtrl::TiPdCtrl() : vendorCommand_(std::make_shared<HubVendorCommand>()) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::TiPdCtrl::TiPdCtrl");
  const HubIniSetting& settings = HubIniSetting::GetInstance();
  slaveAddress_ = static_cast<uint8_t>(settings.GetHex("PD", "SlaveAddr", 0x23));
  dataRegister_ = settings.GetInt("PD", "CmdPort", 1) == 1 ? 9 : 17;
  fwRegistrSettingOffset_ = static_cast<uint8_t>(settings.GetHex("PD", "FwRegistrSettingOffset", 0x24));
  i2cConfig_.slaveAddress = 0xFF;
  i2cConfig_.speedIndex = 0xFF;
}

TiPdCtrl::~TiPdCtrl() { DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::TiPdCtrl::~TiPdCtrl"); }

ResultCode TiPdCtrl::_Bind(const DevicePtr& device) {
  if (!device) return ZQ_ERR_INVALID_PARAM;
  return vendorCommand_->SetDevice(device);
}

ResultCode TiPdCtrl::_ReadRegister(uint8_t reg, uint8_t* data, uint16_t length) {
  const auto& device = vendorCommand_->GetDevice();
  if (!device) return DEV_ERR_NO_DEVICE;
  return ZqHubDriver::GetInstance().ControlTransfer(DeviceKey(std::in_place_index<1>, device), kVendorIn, kRequest, reg,
                                                    slaveAddress_, data, length);
}

ResultCode TiPdCtrl::_WriteRegister(uint16_t value, const uint8_t* data, uint16_t length) {
  const auto& device = vendorCommand_->GetDevice();
  if (!device) return DEV_ERR_NO_DEVICE;
  return ZqHubDriver::GetInstance().ControlTransfer(DeviceKey(std::in_place_index<1>, device), kVendorOut, kRequest,
                                                    value, slaveAddress_, const_cast<uint8_t*>(data), length);
}

// ---- 4CC commands -----------------------------------------------------------------------------

ResultCode TiPdCtrl::_Send4cc(uint8_t number, const uint8_t* parameters, uint16_t parameterLength, uint8_t* answer,
                              uint16_t answerLength, const char* name) {
  static constexpr const char* kName = "zqi::TiPdCtrl::_Send4cc";
  const uint16_t value = static_cast<uint16_t>(dataRegister_ | number << 8);
  ResultCode code = _WriteRegister(value, parameters, parameterLength);
  if (code != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return Fail(name, __LINE__, code);
  }
  if (answerLength == 0) return ZQ_NO_ERR;
  code = _ReadRegister(dataRegister_, answer, answerLength);
  if (code != ZQ_NO_ERR) return Fail(name, __LINE__, code);
  return ZQ_NO_ERR;
}

ResultCode TiPdCtrl::_Send4cc_FLrr(uint8_t region, uint32_t& address) {
  uint8_t answer[4] = {};
  const ResultCode code = _Send4cc(k4ccFLrr, &region, 1, answer, 4, "zqi::TiPdCtrl::_Send4cc_FLrr");
  if (code == ZQ_NO_ERR) address = Le32(answer);
  return code;
}

ResultCode TiPdCtrl::_Send4cc_FLrd(uint32_t address, uint8_t (&data)[kReadChunk]) {
  uint8_t parameters[4];
  PutLe32(parameters, address);
  return _Send4cc(k4ccFLrd, parameters, 4, data, kReadChunk, "zqi::TiPdCtrl::_Send4cc_FLrd");
}

ResultCode TiPdCtrl::_Send4cc_FLem(uint32_t address, uint8_t blocks, uint8_t& status) {
  uint8_t parameters[5];
  PutLe32(parameters, address);
  parameters[4] = blocks;
  return _Send4cc(k4ccFLem, parameters, 5, &status, 1, "zqi::TiPdCtrl::_Send4cc_FLem");
}

ResultCode TiPdCtrl::_Send4cc_FLad(uint32_t address, uint8_t& status) {
  uint8_t parameters[4];
  PutLe32(parameters, address);
  return _Send4cc(k4ccFLad, parameters, 4, &status, 1, "zqi::TiPdCtrl::_Send4cc_FLad");
}

ResultCode TiPdCtrl::_Send4cc_FLwd(const uint8_t* chunk, uint8_t& status) {
  return _Send4cc(k4ccFLwd, chunk, kWriteChunk, &status, 1, "zqi::TiPdCtrl::_Send4cc_FLwd");
}

ResultCode TiPdCtrl::_Send4cc_FLvy(uint32_t address, uint8_t& status) {
  uint8_t parameters[4];
  PutLe32(parameters, address);
  return _Send4cc(k4ccFLvy, parameters, 4, &status, 1, "zqi::TiPdCtrl::_Send4cc_FLvy");
}

ResultCode TiPdCtrl::_Send4cc_GAID() {
  return _Send4cc(k4ccGAID, nullptr, 0, nullptr, 0, "zqi::TiPdCtrl::_Send4cc_GAID");
}

ResultCode TiPdCtrl::_Send4cc_GPsh(uint8_t value, uint8_t& answer) {
  return _Send4cc(k4ccGPsh, &value, 1, &answer, 1, "zqi::TiPdCtrl::_Send4cc_GPsh");
}

ResultCode TiPdCtrl::_Send4cc_GPsl(uint8_t value, uint8_t& answer) {
  return _Send4cc(k4ccGPsl, &value, 1, &answer, 1, "zqi::TiPdCtrl::_Send4cc_GPsl");
}

// ---- Mode, version, boot flags ----------------------------------------------------------------

ResultCode TiPdCtrl::_VerifyMode() {
  static constexpr const char* kName = "zqi::TiPdCtrl::_VerifyMode";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  for (int i = 0; i < kModeReads; ++i) {
    uint8_t mode[4] = {};
    const ResultCode code = _ReadRegister(kRegMode, mode, sizeof(mode));
    if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
    if (std::memcmp(mode, "APP", 3) == 0) return ZQ_NO_ERR;
    Pause(kModeWaitMs);
  }
  return Fail(kName, __LINE__, ISP_ERR_SIGNATURE_CHECKSUM);
}

ResultCode TiPdCtrl::_ReadVersion(uint32_t& version) {
  static constexpr const char* kName = "zqi::TiPdCtrl::_ReadVersion";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  ResultCode code = _VerifyMode();
  if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  uint8_t bytes[8] = {};
  if ((code = _ReadRegister(kRegCustomerVersion, bytes, sizeof(bytes))) != ZQ_NO_ERR)
    return Fail(kName, __LINE__, code);
  version = Le32(bytes);
  return ZQ_NO_ERR;
}

ResultCode TiPdCtrl::_ReadBootFlags(uint8_t (&flags)[kBootFlagsLength]) {
  static constexpr const char* kName = "zqi::TiPdCtrl::_ReadBootFlags";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  const ResultCode code = _ReadRegister(kRegBootFlags, flags, kBootFlagsLength);
  if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  return ZQ_NO_ERR;
}

TiPdCtrl::RegionOrder TiPdCtrl::OrderFromBootFlags(const uint8_t (&flags)[kBootFlagsLength]) {
  const uint32_t f = static_cast<uint32_t>(flags[0]) | static_cast<uint32_t>(flags[1]) << 8;
  if (Bit(f, 0)) return {ISP_ERR_VERIFY_FLASH};
  if (!Bit(f, 5)) return {ZQ_NO_ERR, 1, 0};
  if (Bit(f, 4) && !Bit(f, 7) && !Bit(f, 9) && !Bit(f, 13)) return {ZQ_NO_ERR, 0, 1};
  if (Bit(f, 3)) return {ZQ_NO_ERR, 1, 0};
  return {ISP_ERR_CHECK_FLASH_BLOCK};
}

// ---- Versions ---------------------------------------------------------------------------------

ResultCode TiPdCtrl::GetBinFwVersion(DevicePtr device, const FwItem&, const fs::path& path, uint32_t& version) {
  static constexpr const char* kName = "zqi::TiPdCtrl::GetBinFwVersion";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  if (device) {
    const ResultCode code = _Bind(device);
    if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  }
  FwImage file;
  if (ReadFwImageFile(path, file) != ZQ_NO_ERR) {
    PrintMessage(kFailureMessage, "%s Unable to open file[%s]!\n", kName, path.string().c_str());
    return Fail(kName, __LINE__, ZQ_ERR_OPEN_FILE);
  }
  const std::vector<uint8_t>& bytes = file.data;
  if (bytes.size() < kHeaderSize) return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);

  const bool codesign = device && device->chip && (device->chip->codesignSupport || device->chip->codesignByBonding);
  uint64_t base = codesign ? 4 : 0;
  uint32_t word = 0;
  if (!ReadLe32(bytes, base, word)) return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);
  if (word != kRegionMagic) {
    // Not a header here: the word is the offset of one.
    uint32_t magic = 0;
    if (!ReadLe32(bytes, word, magic) || magic != kRegionMagic) return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);
    base = word;
  }
  uint32_t configOffset = 0;
  if (!ReadLe32(bytes, base + kConfigOffsetField, configOffset)) return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);

  // Every sum stays in 64 bits: none of the file's words can wrap it.
  uint64_t at = base + configOffset + fwRegistrSettingOffset_;
  for (;;) {
    uint32_t h = 0;
    if (!ReadLe32(bytes, at, h)) return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);
    if ((h & 0xFF) >= 16 || ((h >> 8) & 0xFF) > 6) return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);
    if ((h >> 8) == kVersionRecord) {
      if (!ReadLe32(bytes, at + 4, version)) return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);
      return ZQ_NO_ERR;
    }
    at += 4 + (h >> 24) + 1;
  }
}

ResultCode TiPdCtrl::GetFwVersion(DevicePtr device, FwItem&, uint32_t& version) {
  static constexpr const char* kName = "zqi::TiPdCtrl::GetFwVersion";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  ResultCode code = _Bind(device);
  if (code == ZQ_NO_ERR) code = _ReadVersion(version);
  if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  return ZQ_NO_ERR;
}

// ---- Update -----------------------------------------------------------------------------------

ResultCode TiPdCtrl::__ParseRegionHeader(const uint8_t* data, size_t length, RegionHeader& header) const {
  static constexpr const char* kName = "zqi::TiPdCtrl::__ParseRegionHeader";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<const void*>(this), kName);
  header = {};
  size_t at = 0;
  if (length >= 4 && Le32(data) == kRegionMagic) {
    if (length < kHeaderSize) return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);
  } else {
    if (length < kWholeImageMin || Le32(data + kBootAreaSize) != kRegionMagic)
      return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);
    at = kBootAreaSize;
    header.wholeImage = true;
    header.region0 = Le32(data) + Le32(data + 4092);
    header.region1 = Le32(data + 4096) + Le32(data + 8188);
  }
  header.patchOffset = Le32(data + at + kPatchOffsetField);
  header.patchLength = Le32(data + at + kPatchLengthField);
  return ZQ_NO_ERR;
}

ResultCode TiPdCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t) {
  static constexpr const char* kName = "zqi::TiPdCtrl::Isp";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  ResultCode code = _Bind(device);
  if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  if (!image || image->regions.empty()) return Fail(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
  const FwRegion& first = image->regions.front();
  if (first.offset > image->data.size() || image->data.size() - first.offset < first.size)
    return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);
  const uint8_t* data = image->data.data() + first.offset;
  const size_t size = static_cast<size_t>(first.size);

  RegionHeader header;
  if ((code = __ParseRegionHeader(data, size, header)) != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  // A region ends with its patch code; one that ends past the file, or inside its own header,
  // would send bytes that are not the image's.
  const uint64_t regionLength = uint64_t{header.patchOffset} + header.patchLength;
  if (!header.wholeImage && (regionLength > size || regionLength < kHeaderSize))
    return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);

  if ((code = _VerifyMode()) != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  uint8_t flags[kBootFlagsLength] = {};
  if ((code = _ReadBootFlags(flags)) != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  const RegionOrder order = OrderFromBootFlags(flags);
  if (order.code != ZQ_NO_ERR) return Fail(kName, __LINE__, order.code);

  if (header.wholeImage) {
    code = _IspFull(data, size, header.region0, header.region1);
  } else {
    code = _IspRegion(order.first, data, static_cast<size_t>(regionLength));
    if (code == ZQ_NO_ERR) code = _IspRegion(order.second, data, static_cast<size_t>(regionLength));
  }
  if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);

  if ((code = Reset(device, first.item)) != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  return ISP_MSG_FORCE_WAIT_RESET;
}

ResultCode TiPdCtrl::__Erase(uint32_t address, size_t length) {
  static constexpr const char* kName = "zqi::TiPdCtrl::__Erase";
  uint64_t blocks = (uint64_t{length} + kEraseBlock - 1) / kEraseBlock;
  uint64_t at = address;
  while (blocks > 0) {
    const uint8_t step = static_cast<uint8_t>(std::min<uint64_t>(blocks, kEraseStepBlocks));
    uint8_t status = 0xFF;
    const ResultCode code = _Send4cc_FLem(static_cast<uint32_t>(at), step, status);
    if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
    if (status != 0) return Fail(kName, __LINE__, ISP_ERR_ERASE_FLASH);
    blocks -= step;
    at += uint64_t{step} * kEraseBlock;
  }
  return ZQ_NO_ERR;
}

ResultCode TiPdCtrl::__Write(const uint8_t* data, size_t length) {
  static constexpr const char* kName = "zqi::TiPdCtrl::__Write";
  uint8_t chunk[kWriteChunk];
  for (size_t o = 0; o < length;) {
    // The command always carries 64 bytes: past the end they are erased flash.
    const size_t n = std::min(kWriteChunk, length - o);
    std::fill(std::copy_n(data + o, n, chunk), chunk + kWriteChunk, uint8_t{0xFF});
    uint8_t status = kBusy;
    for (int sent = 0;; ++sent) {
      const ResultCode code = _Send4cc_FLwd(chunk, status);
      if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
      if (status != kBusy) break;
      if (sent == kBusyResends) return Fail(kName, __LINE__, PD_ERR_QUERY_TIMEOUT);
      Pause(kBusyWaitMs);
    }
    o += n;
    ReportProgress(o, length, "Write data", kStageOther);
  }
  return ZQ_NO_ERR;
}

ResultCode TiPdCtrl::_IspRegion(uint8_t region, const uint8_t* data, size_t length) {
  static constexpr const char* kName = "zqi::TiPdCtrl::_IspRegion";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  uint32_t address = 0;
  ResultCode code = _Send4cc_FLrr(region, address);
  if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  PrintMessage(kMessage, "Erase PD region %hhu...", region);
  if ((code = __Erase(address, length)) != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  PrintMessage(kMessage, "Erase region done.");
  Pause(kEraseWaitMs);
  uint8_t status = 0xFF;
  if ((code = _Send4cc_FLad(address, status)) != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  if (status != 0) return Fail(kName, __LINE__, ISP_ERR_ENTER_ISP);
  PrintMessage(kMessage, "Writing PD region %hhu FW data...", region);
  ResetProgress();
  if ((code = __Write(data, length)) != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  PrintMessage(kMessage, "Write done.");
  if ((code = _Send4cc_FLvy(address, status)) != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  if (status != 0) return Fail(kName, __LINE__, ISP_ERR_VERIFY_FLASH);
  return ZQ_NO_ERR;
}

ResultCode TiPdCtrl::_IspFull(const uint8_t* data, size_t length, uint32_t region0, uint32_t region1) {
  static constexpr const char* kName = "zqi::TiPdCtrl::_IspFull";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  PrintMessage(kMessage, "Erase PD block...");
  ResultCode code = __Erase(0, length);
  if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  PrintMessage(kMessage, "Erase block done.");
  Pause(kEraseWaitMs);
  uint8_t status = 0xFF;
  if ((code = _Send4cc_FLad(0, status)) != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  if (status != 0) return Fail(kName, __LINE__, ISP_ERR_ENTER_ISP);
  PrintMessage(kMessage, "Writing PD FW data...");
  ResetProgress();
  if ((code = __Write(data, length)) != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  PrintMessage(kMessage, "Write done.");
  for (uint32_t address : {region0, region1}) {
    if ((code = _Send4cc_FLvy(address, status)) != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
    if (status != 0) {
      PrintMessage(kFailureMessage, "_Send4cc_FLvy fail! (region addr = %#hhx)", static_cast<unsigned char>(address));
      return Fail(kName, __LINE__, ISP_ERR_VERIFY_FLASH);
    }
  }
  return ZQ_NO_ERR;
}

ResultCode TiPdCtrl::Reset(DevicePtr device, const FwItem&) {
  static constexpr const char* kName = "zqi::TiPdCtrl::Reset";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  ResultCode code = _Bind(device);
  if (code == ZQ_NO_ERR) code = _Send4cc_GAID();
  if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  return ZQ_NO_ERR;
}

// ---- Dump -------------------------------------------------------------------------------------

ResultCode TiPdCtrl::__Read(uint32_t address, size_t length, const char* label, std::vector<uint8_t>& out) {
  static constexpr const char* kName = "zqi::TiPdCtrl::__Read";
  uint8_t chunk[kReadChunk];
  for (size_t done = 0; done < length;) {
    const ResultCode code = _Send4cc_FLrd(static_cast<uint32_t>(address + done), chunk);
    if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
    const size_t n = std::min(kReadChunk, length - done);
    out.insert(out.end(), chunk, chunk + n);
    done += n;
    ReportProgress(done, length, label, kStageOther);
  }
  return ZQ_NO_ERR;
}

ResultCode TiPdCtrl::__DumpRegion(uint8_t region, uint32_t address, std::vector<uint8_t>& out) {
  static constexpr const char* kName = "zqi::TiPdCtrl::__DumpRegion";
  // Offsets are taken from the region's start; the fillers keep the dump at flash positions.
  const size_t start = out.size();
  if (address >= kFlashSize || kFlashSize - address < kHeaderSize) return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);
  ResultCode code = __Read(address, kHeaderSize, "Read region header", out);
  if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  const uint8_t* h = out.data() + start;
  if (Le32(h) != kRegionMagic) return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);
  const uint64_t configOffset = Le32(h + kConfigOffsetField), configLength = Le32(h + kConfigLengthField);
  const uint64_t patchOffset = Le32(h + kPatchOffsetField), patchLength = Le32(h + kPatchLengthField);
  // A filler is never negative, and nothing is read past the flash.
  if (configOffset < kHeaderSize || patchOffset < configOffset + configLength ||
      patchOffset + patchLength > kFlashSize - address)
    return Fail(kName, __LINE__, FW_ERR_FILE_FORMAT);

  struct Part {
    uint64_t offset, length;
    const char* message;
    const char* label;
  };
  const Part parts[] = {
      {configOffset, configLength, "Read PD region %hhu configuration...", "Read region configuration"},
      {patchOffset, patchLength, "Read PD region %hhu patch code...", "Read region patch code"},
  };
  for (const Part& part : parts) {
    out.resize(start + part.offset, 0xFF);
    PrintMessage(kMessage, part.message, region);
    ResetProgress();
    if ((code = __Read(static_cast<uint32_t>(address + part.offset), part.length, part.label, out)) != ZQ_NO_ERR)
      return Fail(kName, __LINE__, code);
  }
  PrintMessage(kMessage, "Save region %hhu done.", region);
  return ZQ_NO_ERR;
}

ResultCode TiPdCtrl::DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t area) {
  static constexpr const char* kName = "zqi::TiPdCtrl::DumpFlash";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  ResultCode code = _Bind(device);
  if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  if (!image) image = std::make_shared<FwImage>();
  std::vector<uint8_t>& out = image->data;
  const auto finish = [&](ResultCode result, int line) {
    image->size = out.size();
    if (result != ZQ_NO_ERR) LogFailure(kName, line, result);
    return result;
  };
  uint8_t flags[kBootFlagsLength] = {};
  if ((code = _ReadBootFlags(flags)) != ZQ_NO_ERR) return finish(code, __LINE__);

  if (area == 1 || area == 2) {
    const uint8_t region = static_cast<uint8_t>(area - 1);
    uint32_t address = 0;
    if ((code = _Send4cc_FLrr(region, address)) != ZQ_NO_ERR) return finish(code, __LINE__);
    return finish(__DumpRegion(region, address, out), __LINE__);
  }
  uint32_t addresses[2] = {};
  for (uint8_t region : {0, 1}) {
    if ((code = _Send4cc_FLrr(region, addresses[region])) != ZQ_NO_ERR) return finish(code, __LINE__);
  }
  PrintMessage(kMessage, "Read PD header...");
  ResetProgress();
  const size_t start = out.size();
  if ((code = __Read(0, kBootAreaSize, "Read header", out)) != ZQ_NO_ERR) return finish(code, __LINE__);
  for (uint8_t region : {0, 1}) {
    // A region that starts inside what was read already would make the filler negative; one
    // past the flash would make it huge.
    if (addresses[region] < out.size() - start || addresses[region] >= kFlashSize)
      return finish(FW_ERR_FILE_FORMAT, __LINE__);
    out.resize(start + addresses[region], 0xFF);
    if ((code = __DumpRegion(region, addresses[region], out)) != ZQ_NO_ERR) return finish(code, __LINE__);
  }
  return finish(ZQ_NO_ERR, __LINE__);
}

// ---- Console ----------------------------------------------------------------------------------

ResultCode TiPdCtrl::GetI2cConfig(DevicePtr, I2cConfig& config) {
  config.fieldMask = 12;
  config.slaveAddress = slaveAddress_;
  i2cConfig_ = config;
  return ZQ_NO_ERR;
}

ResultCode TiPdCtrl::GetCmdList(DevicePtr, std::vector<I2cCmdRow>& rows) {
  // requestType, command, value, index, length, shown, editable, format, heading, name
  rows = {
      {0xC0, 0xAD, 0x0003, 0, 4, 0x3F, 0x00, 0x04, 0, "03h (Mode)"},
      {0xC0, 0xAD, 0x0006, 0, 8, 0x3F, 0x00, 0x0C, 0, "06h (Customer Version)"},
      {0xC0, 0xAD, 0x000F, 0, 4, 0x3F, 0x00, 0x0C, 0, "0Fh (Version)"},
      {0xC0, 0xAD, 0x002D, 0, 12, 0x3F, 0x00, 0x0C, 0, "2Dh (Boot Flag)"},
      {0xC0, 0xAD, 0x0028, 0, 8, 0x3F, 0x00, 0x0C, 0, "28h (Port Config)"},
      {0x40, 0xAD, 0x0028, 0, 8, 0x3F, 0x00, 0x0C, 0, "28h (Disable TypeCStateMachine)"},
      {0x00, 0xFF, 0x0000, 0, 0, 0x00, 0x00, 0x00, 1, "----4CC----"},
      {0x40, 0xAD, 0xFF01, 0, 1, 0x3E, 0x00, 0x0D, 0, "4CC FLrr"},
      {0x40, 0xAD, 0xFF03, 0, 4, 0x3E, 0x00, 0x07, 0, "4CC FLrd"},
      {0x40, 0xAD, 0xFF07, 0, 4, 0x3E, 0x00, 0x07, 0, "4CC FLvy"},
      {0x40, 0xAD, 0xFF08, 0, 0, 0x3E, 0x00, 0x00, 0, "4CC GAID"},
      {0x40, 0xAD, 0xFF09, 0, 1, 0x3E, 0x00, 0x05, 0, "4CC GPsh"},
      {0x40, 0xAD, 0xFF0A, 0, 1, 0x3E, 0x00, 0x05, 0, "4CC GPsl"},
  };
  return ZQ_NO_ERR;
}

ResultCode TiPdCtrl::_SendConsole4cc(uint8_t number, I2cCommand& command) {
  static constexpr const char* kName = "zqi::TiPdCtrl::SendCmd";
  // The smallest buffer each command reads or fills: the data bytes it takes an address or a
  // value from count as well as the answer.
  const auto fits = [&](uint16_t need) { return command.data != nullptr && command.capacity >= need; };
  ResultCode code = ZQ_NO_ERR;
  switch (number) {
    case k4ccFLrr: {
      if (!fits(4)) return Fail(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
      uint32_t address = 0;
      if ((code = _Send4cc_FLrr(command.data[0], address)) != ZQ_NO_ERR) break;
      PutLe32(command.data, address);
      command.resultLength = 4;
      break;
    }
    case k4ccFLrd: {
      if (!fits(kReadChunk)) return Fail(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
      uint8_t chunk[kReadChunk];
      if ((code = _Send4cc_FLrd(Le32(command.data), chunk)) != ZQ_NO_ERR) break;
      std::copy_n(chunk, kReadChunk, command.data);
      command.resultLength = kReadChunk;
      break;
    }
    case k4ccFLvy: {
      if (!fits(std::max<uint16_t>(command.length, 4))) return Fail(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
      uint8_t status = 0xFF;
      if ((code = _Send4cc_FLvy(Le32(command.data), status)) != ZQ_NO_ERR) break;
      command.data[0] = status;
      command.resultLength = 1;
      break;
    }
    case k4ccGAID:
      code = _Send4cc_GAID();
      break;
    case k4ccGPsh:
    case k4ccGPsl: {
      if (!fits(std::max<uint16_t>(command.length, 1))) return Fail(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
      uint8_t answer = 0;
      code = number == k4ccGPsh ? _Send4cc_GPsh(command.data[0], answer) : _Send4cc_GPsl(command.data[0], answer);
      if (code != ZQ_NO_ERR) break;
      command.data[0] = answer;
      command.resultLength = 1;
      break;
    }
    default:
      return Fail(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
  }
  if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  return ZQ_NO_ERR;
}

ResultCode TiPdCtrl::SendCmd(DevicePtr device, I2cCommand& command) {
  static constexpr const char* kName = "zqi::TiPdCtrl::SendCmd";
  ResultCode code = _Bind(device);
  if (code != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  const uint8_t low = static_cast<uint8_t>(command.value), high = static_cast<uint8_t>(command.value >> 8);
  // A console row holds the number in the low byte and 0xFF in the high byte; the command
  // form the other way round.
  if (high == 0xFF && low != 0xFF) return _SendConsole4cc(low, command);
  if (low == 0xFF) return _SendConsole4cc(high, command);

  const auto row = std::find_if(std::begin(kConsoleRegisters), std::end(kConsoleRegisters),
                                [low](const RegisterRow& r) { return r.reg == low; });
  if (row == std::end(kConsoleRegisters)) return Fail(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
  if (command.data == nullptr || command.capacity < row->length) return Fail(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
  if ((code = _ReadRegister(low, command.data, row->length)) != ZQ_NO_ERR) return Fail(kName, __LINE__, code);
  command.resultLength = row->length;
  if (low == kRegPortConfig && command.requestType == kVendorOut) {
    command.data[0] |= 0x03;
    if ((code = _WriteRegister(kRegPortConfig, command.data, row->length)) != ZQ_NO_ERR)
      return Fail(kName, __LINE__, code);
    command.resultLength = 0;
  }
  return ZQ_NO_ERR;
}

}  // namespace zqi
