// The Novatek display scaler behind a ZQ hub: a firmware update of one of its two flash areas
// (then marked valid, the other cleared, so that the scaler boots it), user-data writes and
// dumps of flash ranges. Every command goes out as hub request 0x79 and its answer comes back
// on 0x80; 0x78 switches the scaler's ISP mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/isp_ctrl.h"
#include "foundation/text.h"
#include "scaler/novatek/novatek_flash_part.h"

namespace zqi {

class HubVendorCommand;

struct NovatekUserData {
  WideString path;
  uint32_t address = 0;
  uint32_t length = 0xFFFFFFFF;  // update entries: the file's length counts
};

// Two scaler registers that take one value each, to unlock the scaler before ISP work.
struct NovatekUnlockPair {
  uint16_t first = 0;
  uint16_t second = 0;
  uint8_t value = 0;
};

// "register,register,value" in hexadecimal; false (and `pair` untouched) when it is not that.
bool ParseNovatekUnlockPair(const std::string& text, NovatekUnlockPair& pair);

class NovaTekScalerCtrl : public IspCtrl {
 public:
  static constexpr uint32_t kPageSize = 512;
  static constexpr uint32_t kBlockSize = 0x1000;
  static constexpr uint32_t kTagPages = 8;
  static constexpr uint32_t kMinImagePages = 56;  // the tag block is image pages 48-55
  static constexpr uint32_t kTagSector1 = 0x6000;
  static constexpr uint32_t kTagSector2 = 0x7000;
  static constexpr uint32_t kSecondTagCopy = 0x1000000;
  static constexpr uint8_t kTagValid = 0xAA;

  // The defaults of [Scaler] NovatekUnlock1 and NovatekUnlock2: our own, not a maker's.
  static constexpr NovatekUnlockPair kDefaultUnlock1{0xF0F5, 0xF0F6, 0x5A};
  static constexpr NovatekUnlockPair kDefaultUnlock2{0xD9F5, 0xD9F6, 0xA5};

  NovaTekScalerCtrl();
  ~NovaTekScalerCtrl() override;

  ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                             uint32_t& version) override;
  // The scaler has no version to read: 0, the version untouched.
  ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) override;
  // A dump, user data only, or a firmware update of the image given (then user data).
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;

  // What the settings gave and the last run found.
  uint8_t programArea() const { return programArea_; }
  uint8_t runningArea() const { return runningArea_; }
  uint8_t updateUserDataMode() const { return updateUserDataMode_; }
  bool readUserData() const { return readUserData_; }
  int32_t maxRetryTimes() const { return maxRetryTimes_; }
  int32_t retryTimeInterval() const { return retryTimeInterval_; }
  const std::vector<NovatekUserData>& updateList() const { return updateList_; }
  const std::vector<NovatekUserData>& readList() const { return readList_; }
  const NovatekUnlockPair& unlock1() const { return unlock1_; }
  const NovatekUnlockPair& unlock2() const { return unlock2_; }
  const NovatekFlashPart& flashPart() const { return flashPart_; }
  bool writeBootSectors() const { return writeBootSectors_; }
  uint16_t pageCount() const { return pageCount_; }
  uint8_t status1() const { return status1_; }
  uint8_t status2() const { return status2_; }

  // The bus steps, bound to the device of the last SetDevice.
  ResultCode BindDevice(DevicePtr device);
  ResultCode __SetExtend(uint8_t ext);
  ResultCode __GetPage(uint32_t address, uint8_t* buffer);
  ResultCode __SetReg(uint8_t hi, uint8_t lo, uint8_t value);
  ResultCode __GetReg(uint8_t hi, uint8_t lo, uint8_t& value);
  ResultCode __SendSpiCommand(const uint8_t* bytes, uint32_t n, uint32_t r);
  ResultCode __RunNewSPICmd();
  ResultCode __GetPageChecksum(uint32_t page, uint16_t& checksum);
  ResultCode __SetMultiFun();
  ResultCode __ReadSR(uint8_t opcode, uint8_t& value);
  ResultCode __SendCustomCommand(const uint8_t (&header)[2], const uint8_t* data, uint32_t dataLength, uint8_t* out,
                                 uint32_t outLength);
  ResultCode __SetLeon2SWRst(uint8_t value);
  ResultCode __BlockProtect(bool on);
  ResultCode __EnterIsp();
  ResultCode __GetFlashID();
  ResultCode __BulkProgram(uint32_t start, const uint8_t* pages, uint32_t pageCount, bool firmwareMode, uint32_t stage);
  // The write-protect set-up of the ISP entry (status registers, pins, protection off).
  ResultCode __WpEnable();

 private:
  void __ReadIniSetting();
  ResultCode __RawWrite(const uint8_t* bytes, uint32_t length);
  ResultCode __Command(uint16_t outValue, uint16_t outIndex, const uint8_t* data, uint32_t length, uint16_t inValue,
                       uint8_t* answer, uint32_t answerLength, uint8_t ack, const char* name, uint32_t waitMs = 0);
  ResultCode __EnterISPMode();
  ResultCode __ExitIsp();
  ResultCode __ExitISPMode();
  ResultCode __SendSpecialCommand();
  ResultCode __SetRegBits(uint16_t reg, uint8_t set, uint8_t clear);
  ResultCode __QueryCurrentRunningArea();
  ResultCode __IspNormalScaler();
  ResultCode __UpdateArea(uint8_t area);
  ResultCode __WriteFw(uint32_t start);
  ResultCode __WriteValidTag(uint32_t tagSector, uint32_t start);
  ResultCode __ClearTag(uint32_t tagSector);
  // The sector at its place and, on a big flash, at its second copy 16 MiB higher; the
  // extended address is set for each (for the first only when asked).
  ResultCode __ProgramTagSector(const char* caller, uint32_t tagSector, const uint8_t* sector, bool setFirstExtend);
  ResultCode __ReadSector(uint32_t address, uint8_t* buffer);
  ResultCode __WriteUserData();
  ResultCode __OutputUserDataToFile();
  // The image in 512-byte pages, the last one 0xFF-padded; pages 0 and 48 must not be blank.
  ResultCode __LoadPages(const uint8_t* data, uint64_t size);
  uint32_t __FlashBytes() const { return flashPart_.pages * kPageSize; }
  uint32_t __AreaStart(uint8_t area) const { return area == 2 ? (flashPart_.pages / 2) * kPageSize : 0; }

  std::shared_ptr<HubVendorCommand> vendor_;
  uint8_t programArea_ = 0;
  uint8_t runningArea_ = 1;
  NovatekFlashPart flashPart_{};
  uint16_t commandBuffer_ = 0xA700;
  uint8_t status1_ = 0;
  uint8_t status2_ = 0;
  bool writeBootSectors_ = false;
  bool bigFlash_ = false;
  std::vector<uint8_t> pageBuffer_;
  uint16_t pageCapacity_ = 0;
  uint16_t pageCount_ = 0;
  uint8_t updateUserDataMode_ = 0;
  bool readUserData_ = false;
  bool readListInvalid_ = false;  // a Length below -1 was given
  int32_t maxRetryTimes_ = 0;
  int32_t retryTimeInterval_ = 0;
  std::vector<NovatekUserData> updateList_;
  std::vector<NovatekUserData> readList_;
  NovatekUnlockPair unlock1_ = kDefaultUnlock1;
  NovatekUnlockPair unlock2_ = kDefaultUnlock2;
};

}  // namespace zqi
