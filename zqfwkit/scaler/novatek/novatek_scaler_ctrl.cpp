#include "scaler/novatek/novatek_scaler_ctrl.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "device/hub_vendor_command.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/utils.h"

namespace fs = std::filesystem;

namespace zqi {
namespace {

constexpr uint32_t kPagesLimit = 0x10000;  // the page count is 16 bits wide
constexpr uint32_t kTagPageIndex = 48;

bool BlankPage(const uint8_t* page) {
  const auto all = [page](uint8_t v) {
    return std::all_of(page, page + NovaTekScalerCtrl::kPageSize, [v](uint8_t b) { return b == v; });
  };
  return all(0x00) || all(0xFF);
}

// The key name of entry n; false when it could not be formed.
bool EntryKey(char (&key)[16], const char* format, int n) {
  const int written = std::snprintf(key, sizeof(key), format, n);
  if (written > 0 && written < static_cast<int>(sizeof(key))) return true;
  DebugPrint(kLogError, "%s() ln:%d calling %s fail!\n", "zqi::NovaTekScalerCtrl::__ReadIniSetting", __LINE__,
             "snprintf");
  return false;
}

// A file whose existence cannot be told counts as missing.
bool FileExists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

std::string ForLog(const WideString& path) {
  std::string text = WideToUtf8(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool ReadFile(const fs::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// The file in 512-byte pages, the last padded with 0xFF.
std::vector<uint8_t> InPages(const std::vector<uint8_t>& bytes) {
  const size_t pages = (bytes.size() + NovaTekScalerCtrl::kPageSize - 1) / NovaTekScalerCtrl::kPageSize;
  std::vector<uint8_t> out(pages * NovaTekScalerCtrl::kPageSize, 0xFF);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace

bool ParseNovatekUnlockPair(const std::string& text, NovatekUnlockPair& pair) {
  uint32_t numbers[3] = {};
  const char* p = text.c_str();
  for (int i = 0; i < 3; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    const size_t used = StrToULong32(p, 16, numbers[i]);
    if (used == 0) return false;
    p += used;
    while (*p == ' ' || *p == '\t') ++p;
    if (i < 2 && *p++ != ',') return false;
  }
  if (*p != '\0' || numbers[0] > 0xFFFF || numbers[1] > 0xFFFF || numbers[2] > 0xFF) return false;
  pair = {static_cast<uint16_t>(numbers[0]), static_cast<uint16_t>(numbers[1]), static_cast<uint8_t>(numbers[2])};
  return true;
}

NovaTekScalerCtrl::NovaTekScalerCtrl() : vendor_(std::make_shared<HubVendorCommand>()) { __ReadIniSetting(); }

NovaTekScalerCtrl::~NovaTekScalerCtrl() = default;

void NovaTekScalerCtrl::__ReadIniSetting() {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__ReadIniSetting";
  const HubIniSetting& settings = HubIniSetting::GetInstance();
  const IniSection* scaler = settings.Section("Scaler");
  // The scaler's unlock sequence is its maker's: real scalers need their values here.
  const std::pair<const char*, NovatekUnlockPair*> unlocks[] = {{"NovatekUnlock1", &unlock1_},
                                                                {"NovatekUnlock2", &unlock2_}};
  for (const auto& [key, pair] : unlocks) {
    if (!scaler || !scaler->Has(key)) continue;
    if (!ParseNovatekUnlockPair(GetIniText(scaler, key), *pair))
      DebugPrint(kLogError, "%s [Scaler] %s is not \"register,register,value\"; the default is kept.\n", kName, key);
  }

  programArea_ = static_cast<uint8_t>(settings.GetInt("Scaler", "ProgramArea", 0));
  if (programArea_ >= 5) return;

  char key[16];
  updateUserDataMode_ = static_cast<uint8_t>(settings.GetInt("UpdateUserData", "UpdateUserData", 0));
  if (updateUserDataMode_ != 0) {
    const IniSection* section = settings.Section("UpdateUserData");
    for (int n = 1; section; ++n) {
      if (!EntryKey(key, "BinFile%d", n)) return;
      const fs::path file = GetIniPath(section, key);
      if (file.empty()) break;
      if (!EntryKey(key, "Address%d", n)) return;
      const std::string addressText = GetIniText(section, key);
      uint32_t address = 0;
      if (StrToULong32(addressText.c_str(), 16, address) == 0) break;
      const fs::path full = GetFullPath(file);
      if (!FileExists(full)) {
        DebugPrint(kLogError, "%s() ln:%d Unable to open file[%s]!\n", kName, __LINE__, full.string().c_str());
        return;
      }
      updateList_.push_back({PathToWide(full), address, 0xFFFFFFFF});
    }
  }

  readUserData_ = settings.GetInt("ReadUserData", "ReadUserData", 0) != 0;
  if (readUserData_) {
    for (int n = 1;; ++n) {
      if (!EntryKey(key, "BinFile%d", n)) return;
      const fs::path file = PathFromText(
          settings.Section("ReadUserData") ? GetIniText(settings.Section("ReadUserData"), key) : std::string());
      if (file.empty()) break;
      if (!EntryKey(key, "Address%d", n)) return;
      const uint32_t address = settings.GetHex("ReadUserData", key, 0xFFFFFFFF);
      if (!EntryKey(key, "Length%d", n)) return;
      const int32_t length = settings.GetInt("ReadUserData", key, -1);
      if (address == 0xFFFFFFFF || length == -1) break;
      // A negative length other than the end marker would ask for gigabytes.
      if (length < 0) readListInvalid_ = true;
      readList_.push_back({PathToWide(GetFullPath(file)), address, static_cast<uint32_t>(length)});
    }
  }

  maxRetryTimes_ = settings.MpOption.MaxRetryTimes;
  retryTimeInterval_ = settings.MpOption.RetryTimeInterval;
}

ResultCode NovaTekScalerCtrl::__LoadPages(const uint8_t* data, uint64_t size) {
  pageCount_ = 0;
  const uint64_t pages = (size + kPageSize - 1) / kPageSize;
  if (pages >= kPagesLimit) return FW_ERR_FILE_SIZE;
  if (pageCapacity_ < pages) {
    pageBuffer_.resize(pages * kPageSize);
    pageCapacity_ = static_cast<uint16_t>(pages);
  }
  if (pages > 0) std::fill_n(pageBuffer_.begin() + static_cast<ptrdiff_t>((pages - 1) * kPageSize), kPageSize, 0xFF);
  std::copy_n(data, size, pageBuffer_.begin());
  for (uint64_t page : {uint64_t{0}, uint64_t{kTagPageIndex}}) {
    if (page < pages && BlankPage(pageBuffer_.data() + page * kPageSize)) return FW_ERR_FILE_FORMAT;
  }
  pageCount_ = static_cast<uint16_t>(pages);
  return ZQ_NO_ERR;
}

ResultCode NovaTekScalerCtrl::GetBinFwVersion(DevicePtr, const FwItem&, const fs::path& path, uint32_t& version) {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::GetBinFwVersion";
  if (updateUserDataMode_ == 2 || readUserData_) {
    version = 0;
    return ZQ_NO_ERR;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, bytes)) {
    DebugPrint(kLogError, "%s() ln:%d Unable to open file[%s]!\n", kName, __LINE__, path.string().c_str());
    return ZQ_ERR_OPEN_FILE;
  }
  const ResultCode code = __LoadPages(bytes.data(), bytes.size());
  if (code != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  version = 0;
  return ZQ_NO_ERR;
}

ResultCode NovaTekScalerCtrl::GetFwVersion(DevicePtr, FwItem&, uint32_t&) { return ZQ_NO_ERR; }

ResultCode NovaTekScalerCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t) {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::Isp";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  const ProgressConfig kept = active_;
  const auto done = [&](ResultCode code, int line) {
    if (code != ZQ_NO_ERR) LogFailure(kName, line, code);
    SetProgressConfig(kept);
    return code;
  };
  // Left set by a failed run, it would write the next monitor's boot sectors.
  writeBootSectors_ = false;
  ResultCode code = vendor_->SetDevice(device);
  if (code != ZQ_NO_ERR) return done(code, __LINE__);

  // Checked before the scaler is touched: the pages come from this image, never from another
  // monitor's left in the buffer.
  const bool firmware = !readUserData_ && updateUserDataMode_ != 2;
  if (firmware) {
    if (!image || image->data.empty() || image->size == 0) return done(ZQ_ERR_INVALID_PARAM, __LINE__);
    // The tag block is taken from image pages 48-55.
    const uint64_t size = std::min<uint64_t>(image->size, image->data.size());
    code = size < kMinImagePages * kPageSize ? FW_ERR_FILE_SIZE : __LoadPages(image->data.data(), size);
    if (code != ZQ_NO_ERR) return done(code, __LINE__);
  }
  if (readUserData_ && readListInvalid_) return done(SCALER_ERR_INI_SETTING, __LINE__);
  if (!readUserData_ && updateUserDataMode_ != 0) {
    for (const NovatekUserData& entry : updateList_) {
      if (entry.address % kBlockSize != 0) return done(SCALER_ERR_INI_SETTING, __LINE__);
    }
  }

  if ((code = __EnterIsp()) != ZQ_NO_ERR) return done(code, __LINE__);
  ResetProgress();
  bigFlash_ = flashPart_.pages >= kPagesLimit;

  if (readUserData_) {
    code = __OutputUserDataToFile();
  } else if (updateUserDataMode_ == 2) {
    code = __WriteUserData();
  } else {
    if ((code = __QueryCurrentRunningArea()) != ZQ_NO_ERR) return done(code, __LINE__);
    ProgressConfig config;
    config.weighted = 1;
    config.total = 100;
    config.weight[kStageWriteUnweighted] = 100;
    SetProgressConfig(config);
    if ((code = __IspNormalScaler()) != ZQ_NO_ERR) return done(code, __LINE__);
    if (updateUserDataMode_ == 1) code = __WriteUserData();
  }
  if (code != ZQ_NO_ERR) return done(code, __LINE__);
  return done(__ExitIsp(), __LINE__);
}

ResultCode NovaTekScalerCtrl::__ExitIsp() {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__ExitIsp";
  ResultCode code = __BlockProtect(true);
  if (code == ZQ_NO_ERR) code = __ExitISPMode();
  if (code != ZQ_NO_ERR) LogFailure(kName, __LINE__, code);
  return code;
}

ResultCode NovaTekScalerCtrl::__QueryCurrentRunningArea() {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__QueryCurrentRunningArea";
  const uint8_t header[2] = {0x05, 0x01};
  uint8_t tags[2] = {};
  const uint32_t addresses[2] = {kTagSector1 + kBlockSize - 1, kTagSector2 + kBlockSize - 1};
  for (int i = 0; i < 2; ++i) {
    const uint32_t a = addresses[i];
    const uint8_t read[5] = {0x0B, static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a),
                             0x00};
    const ResultCode code = __SendCustomCommand(header, read, 5, &tags[i], 1);
    if (code != ZQ_NO_ERR) {
      LogFailure(kName, __LINE__, code);
      return code;
    }
  }
  if (tags[0] == kTagValid || (tags[0] == 0 && tags[1] == 0)) {
    runningArea_ = 1;
  } else {
    runningArea_ = 2;
    if (tags[1] != kTagValid) writeBootSectors_ = true;
  }
  DebugPrint(kLogInfo, "%s tag1=%#hhx, tag2=%#hhx.\n", kName, tags[0], tags[1]);
  return ZQ_NO_ERR;
}

ResultCode NovaTekScalerCtrl::__IspNormalScaler() {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__IspNormalScaler";
  uint8_t first = 1;
  switch (programArea_) {
    case 0:
      if (flashPart_.pages / 2 >= pageCount_) first = runningArea_ == 1 ? 2 : 1;
      break;
    case 2:
      first = 2;
      break;
    default:
      break;
  }
  const bool both = programArea_ == 3 || programArea_ == 4;
  // Nothing is written unless every area written fits in the flash.
  const uint64_t imageBytes = static_cast<uint64_t>(pageCount_) * kPageSize;
  for (uint8_t area : {first, static_cast<uint8_t>(both ? 2 : first)}) {
    if (__AreaStart(area) + imageBytes > __FlashBytes()) {
      LogFailure(kName, __LINE__, ISP_ERR_FLASH_SIZE);
      return ISP_ERR_FLASH_SIZE;
    }
  }
  if (programArea_ == 4) writeBootSectors_ = true;
  ResultCode code = __UpdateArea(first);
  if (code == ZQ_NO_ERR && both) {
    if (programArea_ == 4) writeBootSectors_ = true;
    ResetProgress();
    code = __UpdateArea(2);
  }
  if (code != ZQ_NO_ERR) LogFailure(kName, __LINE__, code);
  return code;
}

ResultCode NovaTekScalerCtrl::__UpdateArea(uint8_t area) {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__UpdateArea";
  if (area != 1 && area != 2) {
    LogFailure(kName, __LINE__, ZQ_ERR_NOT_SUPPORT);
    return ZQ_ERR_NOT_SUPPORT;
  }
  if (area == 2 && bigFlash_) writeBootSectors_ = true;
  const uint32_t ownTag = area == 1 ? kTagSector1 : kTagSector2;
  const uint32_t otherTag = area == 1 ? kTagSector2 : kTagSector1;
  const uint32_t start = __AreaStart(area);
  ResultCode code = ZQ_NO_ERR;
  if (area == runningArea_) {
    if ((code = __ClearTag(ownTag)) != ZQ_NO_ERR) {
      LogFailure(kName, __LINE__, code);
      return code;
    }
    ReportProgress(1, 1, "Clear tag", kStageErase);
  }
  if ((code = __WriteFw(start)) != ZQ_NO_ERR || (code = __WriteValidTag(ownTag, start)) != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  ReportProgress(1, 2, "Update tag", kStageVerify);
  if ((code = __ClearTag(otherTag)) != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  ReportProgress(2, 2, "Update tag", kStageVerify);
  return ZQ_NO_ERR;
}

ResultCode NovaTekScalerCtrl::__WriteFw(uint32_t start) {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__WriteFw";
  DebugPrint(kLogInfo, "Writing Scaler FW data...\n");
  ResultCode code = __SetExtend(static_cast<uint8_t>(start >> 24));
  if (code != ZQ_NO_ERR) {
    DebugPrint(kLogError, "%s() ln:%d SetExtend at %#x failed(%#x)!\n", kName, __LINE__, start, code);
    return code;
  }
  code = __BulkProgram(start, pageBuffer_.data(), pageCount_, true, kStageWriteUnweighted);
  writeBootSectors_ = false;
  if (code != ZQ_NO_ERR) LogFailure(kName, __LINE__, code);
  return code;
}

ResultCode NovaTekScalerCtrl::__WriteValidTag(uint32_t tagSector, uint32_t start) {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__WriteValidTag";
  std::vector<uint8_t> block(pageBuffer_.begin() + kTagPageIndex * kPageSize,
                             pageBuffer_.begin() + (kTagPageIndex + kTagPages) * kPageSize);
  for (uint32_t offset = 0; offset <= 64; offset += 8) {
    uint32_t word = static_cast<uint32_t>(block[offset] << 24 | block[offset + 1] << 16 | block[offset + 2] << 8 |
                                          block[offset + 3]);
    word += start;
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
  }
  block[kBlockSize - 1] = kTagValid;
  DebugPrint(kLogInfo, "Writing Scaler Valid Flag...\n");
  return __ProgramTagSector(kName, tagSector, block.data(), true);
}

ResultCode NovaTekScalerCtrl::__ProgramTagSector(const char* caller, uint32_t tagSector, const uint8_t* sector,
                                                 bool setFirstExtend) {
  const int copies = bigFlash_ ? 2 : 1;
  for (int copy = 0; copy < copies; ++copy) {
    const uint32_t address = tagSector + copy * kSecondTagCopy;
    ResultCode code = ZQ_NO_ERR;
    if ((copy > 0 || setFirstExtend) && (code = __SetExtend(static_cast<uint8_t>(copy))) != ZQ_NO_ERR) {
      DebugPrint(kLogError, "%s() ln:%d SetExtend at %#x failed(%#x)!\n", caller, __LINE__, address, code);
      return code;
    }
    if ((code = __BulkProgram(address, sector, kTagPages, false, kStageOther)) != ZQ_NO_ERR) {
      DebugPrint(kLogError, "%s() ln:%d BulkProgram at %#x failed(%#x)!\n", caller, __LINE__, address, code);
      return code;
    }
  }
  return ZQ_NO_ERR;
}

ResultCode NovaTekScalerCtrl::__ReadSector(uint32_t address, uint8_t* buffer) {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__ReadSector";
  for (uint32_t p = 0; p < kTagPages; ++p) {
    const uint32_t at = address + p * kPageSize;
    const ResultCode code = __GetPage(at, buffer + p * kPageSize);
    if (code != ZQ_NO_ERR) {
      DebugPrint(kLogError, "%s() ln:%d GetPage at %#x failed(%#x)!\n", kName, __LINE__, at, code);
      return code;
    }
  }
  return ZQ_NO_ERR;
}

ResultCode NovaTekScalerCtrl::__ClearTag(uint32_t tagSector) {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__ClearTag";
  std::vector<uint8_t> sector(kBlockSize);
  ResultCode code = __SetExtend(0);
  if (code != ZQ_NO_ERR) {
    DebugPrint(kLogError, "%s() ln:%d SetExtend at %#x failed(%#x)!\n", kName, __LINE__, tagSector, code);
    return code;
  }
  if ((code = __ReadSector(tagSector, sector.data())) != ZQ_NO_ERR) {
    DebugPrint(kLogError, "%s() ln:%d ReadSector at %#x failed(%#x)!\n", kName, __LINE__, tagSector, code);
    return code;
  }
  sector[kBlockSize - 1] = 0x00;
  return __ProgramTagSector(kName, tagSector, sector.data(), false);
}

ResultCode NovaTekScalerCtrl::__WriteUserData() {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__WriteUserData";
  if (updateList_.empty()) {
    DebugPrint(kLogError, "Write User Data ini error.\n");
    return ZQ_ERR_INVALID_PARAM;
  }
  writeBootSectors_ = false;
  // Every entry must fit before the first is written.
  std::vector<std::vector<uint8_t>> files;
  for (const NovatekUserData& entry : updateList_) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(PathFromWide(entry.path), bytes)) {
      DebugPrint(kLogError, "%s() ln:%d Unable to open file[%s]!\n", kName, __LINE__, ForLog(entry.path).c_str());
      return ZQ_ERR_OPEN_FILE;
    }
    files.push_back(InPages(bytes));
    const uint64_t padded = (files.back().size() + kBlockSize - 1) / kBlockSize * kBlockSize;
    if (entry.address + padded > __FlashBytes()) {
      LogFailure(kName, __LINE__, SCALER_ERR_INI_SETTING);
      return SCALER_ERR_INI_SETTING;
    }
  }
  for (size_t n = 0; n < updateList_.size(); ++n) {
    const NovatekUserData& entry = updateList_[n];
    DebugPrint(kLogInfo | kLogConsole, "Write User Data %d, %s\n", static_cast<int>(n + 1), ForLog(entry.path).c_str());
    ResultCode code = __SetExtend(static_cast<uint8_t>(entry.address >> 24));
    if (code == ZQ_NO_ERR)
      code = __BulkProgram(entry.address, files[n].data(), static_cast<uint32_t>(files[n].size() / kPageSize), false,
                           kStageOther);
    if (code != ZQ_NO_ERR) {
      LogFailure(kName, __LINE__, code);
      return code;
    }
  }
  const ResultCode code = __SetExtend(0);
  if (code != ZQ_NO_ERR) DebugPrint(kLogError, "%s() ln:%d SetExtend failed(%#x)!\n", kName, __LINE__, code);
  return code;
}

ResultCode NovaTekScalerCtrl::__OutputUserDataToFile() {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__OutputUserDataToFile";
  if (readList_.empty()) {
    DebugPrint(kLogError, "Read User Data ini error.\n");
    return ZQ_ERR_INVALID_PARAM;
  }
  // Every range must lie in the flash before the first is read.
  for (const NovatekUserData& entry : readList_) {
    if (static_cast<int32_t>(entry.length) < 0 ||
        static_cast<uint64_t>(entry.address) + entry.length > __FlashBytes()) {
      LogFailure(kName, __LINE__, SCALER_ERR_INI_SETTING);
      return SCALER_ERR_INI_SETTING;
    }
  }
  std::vector<uint8_t> page(kPageSize);
  for (size_t n = 0; n < readList_.size(); ++n) {
    const NovatekUserData& entry = readList_[n];
    std::ofstream out(PathFromWide(entry.path), std::ios::binary | std::ios::trunc);
    if (!out) {
      DebugPrint(kLogError, "%s() ln:%d Unable to open file[%s]!\n", kName, __LINE__, ForLog(entry.path).c_str());
      return ZQ_ERR_OPEN_FILE;
    }
    DebugPrint(kLogInfo | kLogConsole, "Read User Data %d, %s\n", static_cast<int>(n + 1), ForLog(entry.path).c_str());
    uint32_t address = entry.address;
    for (uint32_t done = 0; done < entry.length;) {
      const uint32_t chunk = std::min(kPageSize, entry.length - done);
      ResultCode code = __SetExtend(static_cast<uint8_t>(address >> 24));
      if (code != ZQ_NO_ERR) {
        DebugPrint(kLogError, "%s() ln:%d SetExtend at %#x failed(%#x)!\n", kName, __LINE__, address, code);
        return code;
      }
      if ((code = __GetPage(address, page.data())) != ZQ_NO_ERR) {
        DebugPrint(kLogError, "%s() ln:%d GetPage at %#x failed(%#x)!\n", kName, __LINE__, address, code);
        return code;
      }
      if (!out.write(reinterpret_cast<const char*>(page.data()), chunk)) {
        DebugPrint(kLogError, "%s() ln:%d write at %#x: %#x failed(%#x)!\n", kName, __LINE__, address, done,
                   ZQ_ERR_WRITE_FILE);
        return ZQ_ERR_WRITE_FILE;
      }
      address += chunk;
      done += chunk;
      ReportProgress(done, entry.length, "Read data", kStageOther);
    }
  }
  const ResultCode code = __SetExtend(0);
  if (code != ZQ_NO_ERR) DebugPrint(kLogError, "%s() ln:%d SetExtend failed(%#x)!\n", kName, __LINE__, code);
  return code;
}

}  // namespace zqi
