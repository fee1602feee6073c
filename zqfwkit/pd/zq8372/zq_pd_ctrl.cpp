#include "pd/zq8372/zq_pd_ctrl.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "device/hub_vendor_command.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/utils.h"

namespace zqi {

namespace {

constexpr const char* kLoadName = "zqi::ZqPdCtrl::LoadBinFile";
constexpr const char* kBinVersionName = "zqi::ZqPdCtrl::GetBinFwVersion";
constexpr const char* kVersionName = "zqi::ZqPdCtrl::GetFwVersion";
constexpr const char* kDumpName = "zqi::ZqPdCtrl::DumpFlash";
constexpr const char* kEraseName = "zqi::ZqPdCtrl::EraseFlash";
constexpr const char* kIspName = "zqi::ZqPdCtrl::Isp";
constexpr const char* kResetName = "zqi::ZqPdCtrl::Reset";
constexpr const char* kCountName = "zqi::ZqPdCtrl::_GetPdCountAndIspType_I2C";
constexpr const char* kDumpI2cName = "zqi::ZqPdCtrl::_Dump_I2c";
constexpr const char* kResetI2cName = "zqi::ZqPdCtrl::_Reset_I2c";
constexpr const char* kIspI2cName = "zqi::ZqPdCtrl::_Isp_I2c";
constexpr const char* kRecoveryName = "zqi::ZqPdCtrl::_XromToBufForRecovery_I2C";
constexpr const char* kEraseBlockName = "zqi::ZqPdCtrl::_EraseBlock_I2C";
constexpr const char* kSinkName = "zqi::ZqPdCtrl::_SetPdToSinkProcess_I2C";
constexpr const char* kReadName = "zqi::ZqPdCtrl::__Read_I2C";
constexpr const char* kWriteName = "zqi::ZqPdCtrl::__Write_I2C";
constexpr const char* kCompareName = "zqi::ZqPdCtrl::__Compare_I2C";
constexpr const char* kVerifyInitName = "zqi::ZqPdCtrl::__VerifyInit_I2C";

constexpr uint8_t kSlave0 = 0x21;
constexpr uint8_t kSlave1 = 0x61;
constexpr uint8_t kSinkDone = 0x81;
constexpr uint8_t kSinkBusy = 0x83;
constexpr uint32_t kPollMs = 100;
constexpr int kReadyPolls = 9;
constexpr uint32_t kAllPds = 0xFFFFFFFF;
constexpr size_t kEraseCheckSize = 16;
constexpr uint8_t kNotReady = 0xFF;

// Flags of the program and read commands: "more" and "last" packets of a bank.
uint8_t MoreFlag(uint32_t bank) { return bank == 0 ? 1 : 3; }
uint8_t LastFlag(uint32_t bank) { return bank == 0 ? 0 : 2; }
uint8_t VerifyParameter(uint32_t bank) { return bank == 0 ? 0 : 2; }

uint32_t IspTypeOfCode(uint8_t code) {
  switch (code) {
    case 0:
      return ZQPD_ISP_BILLBOARD;
    case 1:
      return ZQPD_ISP_SHARE_MEMORY;
    case 2:
      return ZQPD_ISP_I2C;
    default:
      return ZQPD_ISP_NONE;
  }
}

uint8_t RunStateOf(uint8_t state) {
  switch (state) {
    case 3:
      return 0;
    case 5:
      return 1;
    case 0:
      return 2;
    default:
      return 3;
  }
}

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool IsBillboard(const IspDeviceInfo& device) { return device.usb->instTarget == INST_TARGET_BILLBOARD; }

// The attempt count is R + 1; a negative R still makes one attempt.
int32_t RetryCount() { return std::max<int32_t>(0, HubIniSetting::GetInstance().MpOption.MaxRetryTimes); }

void Wait(int32_t ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

}  // namespace

ZqPdCtrl::ZqPdCtrl()
    : settings_(HubIniSetting::GetInstance()),
      vendor_(std::make_shared<HubVendorCommand>()),
      pdRecovery_(settings_.ZQHub.PdRecovery) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqPdCtrl::ZqPdCtrl");
}

ZqPdCtrl::~ZqPdCtrl() { DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqPdCtrl::~ZqPdCtrl"); }

ResultCode ZqPdCtrl::_Command(uint8_t command, uint8_t parameter, uint16_t index) {
  return vendor_->WriteI2c(command, parameter, index, nullptr, 0);
}

ResultCode ZqPdCtrl::_Query(uint8_t command, uint8_t parameter, uint8_t* data, uint32_t length) {
  return vendor_->ReadI2c(command, parameter, data, length);
}

void ZqPdCtrl::_CallBack(int32_t type) {
  if (reporting_) record_.function(record_.context, type, &record_);
}

ResultCode ZqPdCtrl::_Bind(const DevicePtr& device, const char* name) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), name);
  if (!device) return ZQ_ERR_INVALID_PARAM;
  if (IsBillboard(*device)) return ZQ_ERR_NOT_SUPPORT;
  const ResultCode rc = vendor_->SetDevice(device);
  if (rc) LogFailure(name, __LINE__, rc);
  return rc;
}

bool ZqPdCtrl::__IsValidImageTag(const uint8_t* tag) {
  if (tag[0] != 'D' && tag[0] != 'S') return false;
  if (std::memcmp(tag + 1, "SPI", 3) != 0) return false;
  return std::memcmp(tag + 4, "32K", 3) == 0 || std::memcmp(tag + 4, "48K", 3) == 0 ||
         std::memcmp(tag + 4, "64K", 3) == 0;
}

ResultCode ZqPdCtrl::__CheckImage(const uint8_t* data, size_t n, size_t* size) {
  // The tag lies inside the first 256 bytes: a shorter file has none to read.
  if (data == nullptr || n < kHeaderSize) return FW_ERR_FILE_SIZE;
  if (!__IsValidImageTag(data + kTagOffset)) return ISP_ERR_SIGNATURE_CHECKSUM;
  const size_t s = static_cast<size_t>((data[253] - '0') * 10 + (data[254] - '0')) * 1024;
  if (n < s) return FW_ERR_FILE_SIZE;
  const uint16_t sum = static_cast<uint16_t>(CalcCheckSum(data, s - 2));
  if (sum != BigEndian16(data + s - 2)) return ISP_ERR_CHECKSUM;
  if (size) *size = s;
  return ZQ_NO_ERR;
}

ResultCode ZqPdCtrl::LoadBinFile(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                                 std::shared_ptr<FwImage>& image) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kLoadName);
  ResultCode rc = IspCtrl::LoadBinFile(device, key, path, image);
  if (rc) {
    LogFailure(kLoadName, __LINE__, rc);
    return rc;
  }
  size_t s = 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(image->size, image->data.size()));
  if ((rc = __CheckImage(image->data.data(), n, &s))) {
    LogFailure(kLoadName, __LINE__, rc);
    return rc;
  }
  const uint8_t slave = image->data[kSlaveOffset];
  if (settings_.ZQHub.SkipPdSlaveAddressChecking) {
    if (key.index >= 2) rc = FW_ERR_FILE_BONDING;
  } else if ((key.index == 0 && slave != kSlave0) || (key.index == 1 && slave != kSlave1)) {
    rc = FW_ERR_FILE_BONDING;
  }
  if (rc) {
    LogFailure(kLoadName, __LINE__, rc);
    return rc;
  }
  // Only the image's own S bytes go to the bank, whatever follows them in the file.
  FwRegion& region = image->regions.front();
  region.size = s;
  region.item.version = ToBcd(BigEndian16(image->data.data() + kVersionOffset));
  return ZQ_NO_ERR;
}

ResultCode ZqPdCtrl::GetBinFwVersion(DevicePtr, const FwItem&, const std::filesystem::path& path, uint32_t& version) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kBinVersionName);
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    LogFailure(kBinVersionName, __LINE__, ZQ_ERR_OPEN_FILE);
    return ZQ_ERR_OPEN_FILE;
  }
  uint8_t bytes[2] = {};
  file.seekg(static_cast<std::streamoff>(kVersionOffset));
  if (!file || !file.read(reinterpret_cast<char*>(bytes), sizeof(bytes))) {
    LogFailure(kBinVersionName, __LINE__, ZQ_ERR_READ_FILE);
    return ZQ_ERR_READ_FILE;
  }
  version = ToBcd(BigEndian16(bytes));
  return ZQ_NO_ERR;
}

ResultCode ZqPdCtrl::_GetPdCountAndIspType_I2C(uint32_t& count, uint32_t& type) {
  if (settings_.ZQHub.IspType != 0) {
    type = settings_.ZQHub.IspType;
    count = static_cast<uint32_t>(settings_.ZQHub.PdCount);
    return ZQ_NO_ERR;
  }
  uint8_t reply[2] = {};
  if (ResultCode rc = _Query(ZQPD_CMD_COUNT_TYPE, 0, reply, sizeof(reply))) {
    LogFailure(kCountName, __LINE__, rc);
    return rc;
  }
  count = reply[0];
  type = IspTypeOfCode(reply[1]);
  return ZQ_NO_ERR;
}

ResultCode ZqPdCtrl::GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) {
  if (ResultCode rc = _Bind(device, kVersionName)) return rc;
  const FwItem key = item;
  uint32_t count = 0, type = 0;
  if (ResultCode rc = _GetPdCountAndIspType_I2C(count, type)) return rc;
  if (type == ZQPD_ISP_NONE) return ZQ_NO_ERR;
  uint8_t reply[6] = {};
  if (ResultCode rc = _Query(ZQPD_CMD_VERSIONS, 0, reply, sizeof(reply))) {
    LogFailure(kVersionName, __LINE__, rc);
    return rc;
  }
  auto read = [&](uint32_t pd, uint8_t& runState) {
    const uint8_t state = reply[pd * 3 + 2];
    runState = RunStateOf(state);
    return (state == 3 || state == 5) ? ToBcd(BigEndian16(reply + pd * 3)) : 0u;
  };
  const uint8_t status2 = static_cast<uint8_t>(type);
  uint8_t runState = 0;
  const uint32_t version0 = read(0, runState);
  device->UpdatePdInfo(0, {CHIP_ZQ8372, 0, kSlave0, runState, 0, status2});
  uint32_t named = key.index == 0 ? version0 : kFwVersionUnknown;
  if (count == 2) {
    const uint32_t version1 = read(1, runState);
    const PdInfoEntry entry{CHIP_ZQ8372, 1, kSlave1, runState, 0, status2};
    const bool known = device->pdList.size() > 1 && device->pdList[1].chipId == CHIP_ZQ8372;
    const bool has8373 = std::any_of(device->pdList.begin(), device->pdList.end(),
                                     [](const PdInfoEntry& e) { return e.chipId == CHIP_ZQ8373; });
    if (known) {
      device->UpdatePdInfo(1, entry);
    } else if (has8373) {
      // Its item index would name the ZQ8373's item as well.
      DebugPrint(kLogWarning, "%s() the second ZQ8372 PD is not listed beside a ZQ8373\n", kVersionName);
    } else {
      device->InsertPdInfo(1, entry);
    }
    if (known || !has8373) {
      device->SetFwVersion({key.kind, key.vendor, 1, version1});
      if (key.index == 1) named = version1;
    }
  }
  version = named;
  return ZQ_NO_ERR;
}

ResultCode ZqPdCtrl::__VerifyInit_I2C(uint32_t bank) {
  uint8_t answer = kNotReady;
  ResultCode rc = _Query(ZQPD_CMD_VERIFY_INIT, VerifyParameter(bank), &answer, 1);
  if (rc == ZQ_NO_ERR && answer == kNotReady) rc = PD_ERR_VERIFY_INIT;
  if (rc) LogFailure(kVerifyInitName, __LINE__, rc);
  return rc;
}

ResultCode ZqPdCtrl::__Write_I2C(uint32_t bank, const uint8_t* data, size_t n, int32_t delayMs) {
  static const char* kLabel = "Writing PD flash";
  ReportProgress(0, n, kLabel, kStageProgram);
  for (size_t at = 0; at < n; at += kPacketSize) {
    const size_t length = std::min(kPacketSize, n - at);
    const uint8_t flag = at + length >= n ? LastFlag(bank) : MoreFlag(bank);
    if (ResultCode rc = vendor_->WriteI2c(ZQPD_CMD_PROGRAM, flag, 0, data + at, static_cast<uint32_t>(length))) {
      LogFailure(kWriteName, __LINE__, rc);
      return rc;
    }
    ReportProgress(at + length, n, kLabel, kStageProgram);
    Wait(delayMs);
  }
  return ZQ_NO_ERR;
}

ResultCode ZqPdCtrl::__Read_I2C(uint32_t bank, uint8_t* buffer, size_t n, bool last) {
  static const char* kLabel = "Reading PD flash";
  ReportProgress(0, n, kLabel, kStageRead);
  for (size_t at = 0; at < n; at += kPacketSize) {
    const size_t length = std::min(kPacketSize, n - at);
    const uint8_t flag = (last && at + length >= n) ? LastFlag(bank) : MoreFlag(bank);
    if (ResultCode rc = _Query(ZQPD_CMD_READ, flag, buffer + at, static_cast<uint32_t>(length))) {
      LogFailure(kReadName, __LINE__, rc);
      return rc;
    }
    ReportProgress(at + length, n, kLabel, kStageRead);
  }
  return ZQ_NO_ERR;
}

ResultCode ZqPdCtrl::__Compare_I2C(uint32_t bank, const uint8_t* data, size_t n) {
  static const char* kLabel = "Compare PD data";
  if (__VerifyInit_I2C(bank) != ZQ_NO_ERR) {
    LogFailure(kCompareName, __LINE__, PD_ERR_VERIFY_INIT);
    return PD_ERR_VERIFY_INIT;
  }
  ReportProgress(0, n, kLabel, kStageVerify);
  uint8_t packet[kPacketSize];
  for (size_t at = 0; at < n; at += kPacketSize) {
    const size_t length = std::min(kPacketSize, n - at);
    const bool final = at + length >= n;
    if (ResultCode rc =
            _Query(ZQPD_CMD_READ, final ? LastFlag(bank) : MoreFlag(bank), packet, static_cast<uint32_t>(length))) {
      LogFailure(kCompareName, __LINE__, rc);
      return rc;
    }
    if (std::memcmp(packet, data + at, length) != 0) {
      PrintMessage(kLogError, "Compare failed at (%#zx)", at + length);
      // The PD's read cursor stays open until a last packet is read.
      if (!final) _Query(ZQPD_CMD_READ, LastFlag(bank), packet, static_cast<uint32_t>(kPacketSize));
      LogFailure(kCompareName, __LINE__, ISP_ERR_COMPARE_FLASH);
      return ISP_ERR_COMPARE_FLASH;
    }
    ReportProgress(at + length, n, kLabel, kStageVerify);
  }
  return ZQ_NO_ERR;
}

ResultCode ZqPdCtrl::_EraseBlock_I2C(uint32_t bank) {
  static constexpr uint8_t kZeros[8] = {};
  ResultCode rc = vendor_->WriteI2c(ZQPD_CMD_PROGRAM, MoreFlag(bank), 0, kZeros, sizeof(kZeros));
  if (rc == ZQ_NO_ERR) {
    Wait(settings_.ZQHub.DelayTimeAfterEraseBlockStep1);
    rc = __VerifyInit_I2C(bank);
  }
  uint8_t check[kEraseCheckSize] = {};
  if (rc == ZQ_NO_ERR) rc = _Query(ZQPD_CMD_READ, LastFlag(bank), check, sizeof(check));
  if (rc == ZQ_NO_ERR && !IsBlank(check, sizeof(check))) rc = ISP_ERR_ERASE_FLASH;
  if (rc) {
    LogFailure(kEraseBlockName, __LINE__, rc);
    return rc;
  }
  Wait(settings_.ZQHub.DelayTimeAfterEraseBlock);
  return ZQ_NO_ERR;
}

ResultCode ZqPdCtrl::_SetPdToSinkProcess_I2C() {
  const auto& z = settings_.ZQHub;
  uint8_t status = 0;
  ResultCode rc = _Command(ZQPD_CMD_SINK, 0);
  if (rc == ZQ_NO_ERR) {
    Sleep(kPollMs);
    rc = _Query(ZQPD_CMD_SINK, 0, &status, 1);
  }
  if (rc) {
    LogFailure(kSinkName, __LINE__, rc);
    return rc;
  }
  bool done = false;
  if ((status & 0x7F) != 0) {
    if (status == kSinkBusy && z.SetPdToSinkWaitingTime > 0) {
      for (int32_t waited = 0; waited < z.SetPdToSinkWaitingTime;) {
        Sleep(kPollMs);
        waited += static_cast<int32_t>(kPollMs);
        if ((rc = _Query(ZQPD_CMD_SINK, 0, &status, 1))) {
          LogFailure(kSinkName, __LINE__, rc);
          return rc;
        }
        if (status != 0) break;
      }
    }
    done = status == kSinkDone;
    if (!done && reporting_) {
      record_.reason = 3;
      _CallBack(6);
    }
  } else if (!z.BlockOldSetPdToSinkFail) {
    if (!reporting_) {
      done = true;
    } else {
      record_.reason = status == 0x80 ? 1 : 2;
      _CallBack(6);
      done = record_.answer == 1;
    }
  } else if (reporting_) {
    record_.reason = 3;
    _CallBack(6);
  }
  if (!done) {
    PrintMessage(kLogError, "%s(), Return Value = 0x%x\n", "_SetPdToSinkProcess_I2C", status);
    LogFailure(kSinkName, __LINE__, PD_ERR_SINK_STATUS);
    return PD_ERR_SINK_STATUS;
  }
  record_.reason = 1;
  record_.statusFlag = 0;
  Wait(z.DelayTimeBeforePDSetToSink);
  if ((rc = _Command(ZQPD_CMD_START, 0))) {
    LogFailure(kSinkName, __LINE__, rc);
    return rc;
  }
  for (int poll = 0; poll < kReadyPolls; ++poll) {
    Sleep(kPollMs);
    uint8_t state = 0xFF;
    if ((rc = _Query(ZQPD_CMD_STATE, 0, &state, 1))) {
      LogFailure(kSinkName, __LINE__, rc);
      return rc;
    }
    if (state == 0) return ZQ_NO_ERR;
  }
  LogFailure(kSinkName, __LINE__, I2C_ERR_QUERY_TIMEOUT);
  return I2C_ERR_QUERY_TIMEOUT;
}

ResultCode ZqPdCtrl::_PrepareFlashAccess() {
  uint8_t state = 0xFF;
  if (ResultCode rc = _Query(ZQPD_CMD_STATE, 0, &state, 1)) return rc;
  return state != 0 ? _SetPdToSinkProcess_I2C() : _Command(ZQPD_CMD_START, 0);
}

ResultCode ZqPdCtrl::_AttemptLoop(uint32_t pd, uint32_t bank, const uint8_t* data, size_t size,
                                  const std::function<ResultCode()>& between,
                                  const std::function<ResultCode()>& beforeWrite) {
  const int32_t retries = RetryCount();
  const int32_t interval = settings_.MpOption.RetryTimeInterval;
  for (int32_t attempt = 0;; ++attempt) {
    if (beforeWrite) {
      if (ResultCode rc = beforeWrite()) return rc;
    }
    PrintMessage(kLogDebug, "Updating External PD%u Bank%u  ...", pd, bank + 1);
    ResultCode rc = __Write_I2C(bank, data, size, settings_.ZQHub.PdWriteDelay);
    if (rc == ZQ_NO_ERR) {
      PrintMessage(kLogDebug, "Verifying External PD%u Bank%u ...", pd, bank + 1);
      rc = __Compare_I2C(bank, data, size);
    }
    if (rc != ISP_ERR_COMPARE_FLASH || attempt >= retries) return rc;
    PrintMessage(kLogDebug, "Isp retry count = %d ", attempt + 1);
    Wait(interval);
    if ((rc = between())) return rc;
  }
}

ResultCode ZqPdCtrl::_XromToBufForRecovery_I2C(uint32_t pd, const uint8_t* image, size_t size) {
  const ProgressConfig previous = active_;
  ProgressConfig plain{};
  plain.total = 100;
  SetProgressConfig(plain);
  auto run = [&]() -> ResultCode {
    PrintMessage(kLogDebug, "Dumping External PD%u Bank%u ...", pd, 1u);
    if (ResultCode rc = __VerifyInit_I2C(0)) return rc;
    std::vector<uint8_t> copy(kBankSize);
    if (ResultCode rc = __Read_I2C(0, copy.data(), copy.size(), true)) return rc;
    size_t s = 0;
    if (ResultCode rc = __CheckImage(copy.data(), copy.size(), &s)) return rc;
    copy.resize(s);
    auto start = [this] { return _Command(ZQPD_CMD_START, 0); };
    ResetProgress();
    auto startErase = [this](uint32_t bank) {
      return [this, bank]() -> ResultCode {
        if (ResultCode rc = _Command(ZQPD_CMD_START, 0)) return rc;
        return _EraseBlock_I2C(bank);
      };
    };
    ResetProgress();
    ResultCode rc = _AttemptLoop(pd, 1, copy.data(), copy.size(), startErase(1), start);
    if (rc) return rc;
    ResetProgress();
    return _AttemptLoop(pd, 0, image, size, startErase(0), start);
  };
  const ResultCode rc = run();
  SetProgressConfig(previous);
  if (rc) LogFailure(kRecoveryName, __LINE__, rc);
  return rc;
}

ResultCode ZqPdCtrl::_Isp_I2c(IspDeviceInfo& device, const FwImage& image) {
  const FwRegion& region = image.regions.front();
  const uint32_t index = region.item.index;
  const uint32_t pd = index + 1;
  const PdInfoEntry entry = index < device.pdList.size() ? device.pdList[index] : PdInfoEntry{};
  const uint8_t r = index < device.pdList.size() ? entry.runState : 0;
  const uint8_t* data = image.data.data() + region.offset;
  const size_t size = static_cast<size_t>(region.size);
  auto fail = [](ResultCode rc, int line) {
    LogFailure(kIspI2cName, line, rc);
    return rc;
  };

  if (ResultCode rc = _Command(ZQPD_CMD_SELECT, entry.slot)) return fail(rc, __LINE__);
  uint8_t state = 0xFF;
  if (ResultCode rc = _Query(ZQPD_CMD_STATE, 0, &state, 1)) return fail(rc, __LINE__);

  enum class Plan { kSingle, kCleared, kTwoBank, kRecovery } plan;
  if (r != 2) {
    if (_SetPdToSinkProcess_I2C() != ZQ_NO_ERR) return fail(PD_ERR_SINK_STATUS, __LINE__);
    if (!pdRecovery_) {
      plan = Plan::kCleared;
    } else if (r == 0) {
      plan = Plan::kRecovery;
    } else if (r == 1) {
      plan = Plan::kSingle;
    } else {
      PrintMessage(kLogError, "%s() PD I2C recovery is not supported by this FW version!\n", "_Isp_I2c");
      return fail(PD_ERR_NOT_SUPPORT_RECOVERY, __LINE__);
    }
  } else {
    uint8_t unused[kPacketSize];
    ResultCode rc = _Command(ZQPD_CMD_START, 0);
    if (rc == ZQ_NO_ERR) rc = __VerifyInit_I2C(0);
    if (rc == ZQ_NO_ERR) rc = __Read_I2C(0, unused, sizeof(unused), false);
    if (rc == ZQ_NO_ERR) rc = _Command(ZQPD_CMD_START, 0);
    if (rc) return fail(rc, __LINE__);
    plan = pdRecovery_ ? Plan::kTwoBank : Plan::kSingle;
  }

  auto start = [this] { return _Command(ZQPD_CMD_START, 0); };
  auto startEraseStart = [this](uint32_t bank) {
    return [this, bank]() -> ResultCode {
      if (ResultCode rc = _Command(ZQPD_CMD_START, 0)) return rc;
      if (ResultCode rc = _EraseBlock_I2C(bank)) return rc;
      return _Command(ZQPD_CMD_START, 0);
    };
  };
  ResultCode rc = ZQ_NO_ERR;
  switch (plan) {
    case Plan::kCleared:
      if (r != 2) {
        rc = _EraseBlock_I2C(1);
        if (rc == ZQ_NO_ERR) rc = _Command(ZQPD_CMD_START, 0);
        if (rc) break;
      }
      [[fallthrough]];
    case Plan::kSingle:
      rc = _AttemptLoop(pd, 0, data, size, start, nullptr);
      break;
    case Plan::kTwoBank:
      rc = _AttemptLoop(pd, 0, data, size, startEraseStart(0), nullptr);
      if (rc) break;
      ResetProgress();
      if ((rc = _Command(ZQPD_CMD_START, 0))) break;
      rc = _AttemptLoop(pd, 1, data, size, startEraseStart(1), nullptr);
      break;
    case Plan::kRecovery:
      rc = _XromToBufForRecovery_I2C(pd, data, size);
      break;
  }
  if (rc) return fail(rc, __LINE__);
  if (reporting_) {
    _CallBack(9);
    record_.statusFlag = 0;
  }
  return ISP_MSG_NEED_RESET;
}

ResultCode ZqPdCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t) {
  if (ResultCode rc = _Bind(device, kIspName)) return rc;
  if (!image || image->regions.empty()) return ZQ_ERR_INVALID_PARAM;
  const FwRegion& region = image->regions.front();
  // Only a whole number of packets that fits one bank and lies inside the data is streamed.
  const uint64_t valid = std::min<uint64_t>(image->size, image->data.size());
  if (region.size == 0 || region.size > kBankSize || region.size % kPacketSize != 0 || region.offset > valid ||
      region.size > valid - region.offset) {
    LogFailure(kIspName, __LINE__, FW_ERR_FILE_SIZE);
    return FW_ERR_FILE_SIZE;
  }
  const uint32_t index = region.item.index;
  if (index >= device->pdList.size()) {
    LogFailure(kIspName, __LINE__, ZQ_ERR_PD_UPDATE);
    return ZQ_ERR_PD_UPDATE;
  }
  switch (device->pdList[index].status2) {
    case ZQPD_ISP_SHARE_MEMORY:
      DebugPrint(kLogInfo, "%s() PD%u is updated through shared memory: nothing to send\n", kIspName, index + 1);
      return ZQ_NO_ERR;
    case ZQPD_ISP_I2C:
      return _Isp_I2c(*device, *image);
    default:
      LogFailure(kIspName, __LINE__, ZQ_ERR_PD_UPDATE);
      return ZQ_ERR_PD_UPDATE;
  }
}

ResultCode ZqPdCtrl::_Dump_I2c(FwBankInfo& bank, uint32_t selector) {
  auto fail = [](ResultCode rc, int line) {
    LogFailure(kDumpI2cName, line, rc);
    return rc;
  };
  const uint32_t index = bank.item.index;
  if (ResultCode rc = _Command(ZQPD_CMD_SELECT, static_cast<uint8_t>(index))) return fail(rc, __LINE__);
  if (selector != 1 && selector != 2) return fail(PD_ERR_INVALID_PARAM, __LINE__);
  PrintMessage(kLogDebug, "Dumping External PD%u Bank%u ...", index + 1, selector);
  bank.data.assign(kBankSize, 0);
  bank.size = 0;
  bank.validSize = 0;
  if (ResultCode rc = _PrepareFlashAccess()) return fail(rc, __LINE__);
  const uint32_t b = selector - 1;
  if (__VerifyInit_I2C(b) != ZQ_NO_ERR) return fail(PD_ERR_VERIFY_INIT, __LINE__);
  size_t s = kBankSize;
  if (settings_.ZQHub.NoCheckSignatureBeforeDumpExPD) {
    if (ResultCode rc = __Read_I2C(b, bank.data.data(), kBankSize, true)) return fail(rc, __LINE__);
  } else {
    if (ResultCode rc = __Read_I2C(b, bank.data.data(), kHeaderSize, false)) return fail(rc, __LINE__);
    if (!__IsValidImageTag(bank.data.data() + kTagOffset)) return fail(PD_ERR_FW_NOT_FOUND, __LINE__);
    if (ResultCode rc = __Read_I2C(b, bank.data.data() + kHeaderSize, kBankSize - kHeaderSize, true))
      return fail(rc, __LINE__);
    if (ResultCode rc = __CheckImage(bank.data.data(), kBankSize, &s)) return fail(rc, __LINE__);
    bank.validSize = s;
  }
  bank.size = s;
  bank.item.version = ToBcd(BigEndian16(bank.data.data() + kVersionOffset));
  return ZQ_NO_ERR;
}

ResultCode ZqPdCtrl::DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t selector) {
  if (ResultCode rc = _Bind(device, kDumpName)) return rc;
  auto bank = std::dynamic_pointer_cast<FwBankInfo>(image);
  if (!bank) return ZQ_ERR_INVALID_PARAM;
  uint32_t count = 0, type = 0;
  if (ResultCode rc = _GetPdCountAndIspType_I2C(count, type)) return rc;
  // Only the I2C path can read a bank back; nothing dumped is no success.
  if (type != ZQPD_ISP_I2C) {
    LogFailure(kDumpName, __LINE__, ZQ_ERR_NOT_SUPPORT);
    return ZQ_ERR_NOT_SUPPORT;
  }
  return _Dump_I2c(*bank, selector);
}

ResultCode ZqPdCtrl::EraseFlash(DevicePtr device, const FwItem& key, uint32_t selector) {
  if (ResultCode rc = _Bind(device, kEraseName)) return rc;
  auto fail = [](ResultCode rc, int line) {
    LogFailure(kEraseName, line, rc);
    return rc;
  };
  if (ResultCode rc = _Command(ZQPD_CMD_SELECT, static_cast<uint8_t>(key.index))) return fail(rc, __LINE__);
  if (ResultCode rc = _PrepareFlashAccess()) return fail(rc, __LINE__);
  ResultCode rc = ZQ_NO_ERR;
  switch (selector) {
    case 1:
      rc = _EraseBlock_I2C(0);
      break;
    case 2:
      rc = _EraseBlock_I2C(1);
      break;
    case 3:
      rc = _EraseBlock_I2C(0);
      if (rc == ZQ_NO_ERR) rc = _Command(ZQPD_CMD_START, 0);
      if (rc == ZQ_NO_ERR) rc = _EraseBlock_I2C(1);
      break;
    default:
      rc = I2C_ERR_INVALID_PARAM;
      break;
  }
  if (rc) return fail(rc, __LINE__);
  return ISP_MSG_NEED_REPLUG;
}

ResultCode ZqPdCtrl::_Reset_I2c(uint32_t index) {
  ResultCode rc = ZQ_NO_ERR;
  if (index == kAllPds) {
    rc = _Command(ZQPD_CMD_RESET, 0, 1);
  } else {
    _Command(ZQPD_CMD_SELECT, static_cast<uint8_t>(index));
    rc = _Command(ZQPD_CMD_RESET, 0, 0);
  }
  if (rc) LogFailure(kResetI2cName, __LINE__, rc);
  return rc;
}

ResultCode ZqPdCtrl::Reset(DevicePtr device, const FwItem& key) {
  if (ResultCode rc = _Bind(device, kResetName)) return rc;
  return _Reset_I2c(key.index);
}

}  // namespace zqi
