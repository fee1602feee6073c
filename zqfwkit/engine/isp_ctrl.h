// The controller base class every updatable chip is driven through, and the interfaces some
// controllers add: a raw command console, monitor information, local-dimming module data; the
// flash programmer interface and the image parser base.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "foundation/callback.h"
#include "engine/fw_image.h"
#include "foundation/error_codes.h"

namespace zqi {

using DevicePtr = std::shared_ptr<IspDeviceInfo>;

// The answer of every operation a controller does not offer.
inline ResultCode NotSupported() { return ZQ_ERR_NOT_SUPPORT; }

class IspCtrl : public CallbackDebug {
 public:
  IspCtrl();
  ~IspCtrl() override;
  IspCtrl(const IspCtrl&) = delete;
  IspCtrl& operator=(const IspCtrl&) = delete;

  // A copy of the record; null switches reporting off.
  virtual void SetCallback(const CallbackInfo* info);
  // The whole file as one region of the key's firmware, version unknown.
  virtual ResultCode LoadBinFile(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                                 std::shared_ptr<FwImage>& image);
  virtual ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                                     uint32_t& version);
  virtual ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version);
  // A controller that reads banks hands out a FwBankInfo.
  virtual ResultCode DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t area);
  virtual ResultCode EraseFlash(DevicePtr device, const FwItem& key, uint32_t area);
  // May replace the device record when the device comes back as a new one.
  virtual ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType);
  virtual ResultCode Reset(DevicePtr device, const FwItem& key);
};

// Settings of a controller's I2C console.
#pragma pack(push, 1)
struct I2cConfig {
  uint8_t fieldMask = 0;  // bit 0 slave address, 1 speed index, 4 option A, 5 option B
  uint8_t speedCount = 0;
  const char* const* speedNames = nullptr;
  uint8_t slaveAddress = 0;
  uint8_t speedIndex = 0xFF;  // 0xFF: not known
  uint8_t optionA = 0;
  uint8_t optionB = 0;
};

// One row of a controller's command table; a heading row has command 0xFF and heading 1.
struct I2cCmdRow {
  uint8_t requestType = 0;
  uint8_t command = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  uint8_t shownMask = 0;  // bit 0 request type, 1 command, 2 value, 3 index, 4 length, 5 data
  uint8_t editMask = 0;
  uint8_t displayFormat = 0;
  uint8_t heading = 0;
  const char* name = nullptr;
};
#pragma pack(pop)
static_assert(sizeof(I2cConfig) == 14);
static_assert(sizeof(I2cCmdRow) == 20);

// A command to send; the first eight bytes are laid out as in a table row.
struct I2cCommand {
  uint8_t requestType = 0;
  uint8_t command = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  uint8_t* data = nullptr;
  uint16_t capacity = 0;
  uint16_t resultLength = 0;
};
static_assert(offsetof(I2cCommand, data) == 8);

class I2cCtrl {
 public:
  I2cCtrl() = default;
  virtual ~I2cCtrl();
  virtual ResultCode GetI2cConfig(DevicePtr device, I2cConfig& config);
  virtual ResultCode GetCmdList(DevicePtr device, std::vector<I2cCmdRow>& rows);
  virtual ResultCode SetI2cConfig(DevicePtr device, const I2cConfig& config);
  virtual ResultCode SendCmd(DevicePtr device, I2cCommand& command);

 protected:
  I2cConfig i2cConfig_{};
};

// Monitor information over DDC/CI.
class OciCtrl {
 public:
  static constexpr size_t kScheduleHeaderSize = 64;

  OciCtrl() = default;
  virtual ~OciCtrl();
  virtual ResultCode GetModelName(DevicePtr device, std::string& name);
  virtual ResultCode GetCombinationID(DevicePtr device, uint32_t& id);
  virtual ResultCode SetCombinationID(DevicePtr device, uint32_t id);
  virtual ResultCode GetSerialNumber(DevicePtr device, std::string& serial);
  virtual ResultCode GetFwPacketVersion(DevicePtr device, uint32_t& version, std::string& text);
  virtual ResultCode GetMntFwPacketVersion(DevicePtr device, uint32_t& version, std::string& text);
  virtual ResultCode SetMntFwPacketVersion(DevicePtr device, uint32_t version);
  virtual ResultCode SetScheduleUpdateConfig(DevicePtr device, int32_t value, uint8_t flag);
  virtual ResultCode GetScheduleUpdateHeaderInfo(DevicePtr device, std::shared_ptr<FwImage> image,
                                                 std::array<uint8_t, kScheduleHeaderSize>& header);
  virtual ResultCode GetPartNumber(DevicePtr device, std::string& partNumber);

 protected:
  // The controller's own copy of a loaded image; the destination object stays in place.
  ResultCode _CopyFwImage(FwImage& destination, std::shared_ptr<FwImage> source);
  // Looks the monitor's part number up in "PartNumber.ini"; ISP_ERR_NOT_SUPPORT when the
  // controller does not check part numbers.
  ResultCode _CheckPartNumber(DevicePtr device);

  bool checkPartNumber_ = false;
};

// Local-dimming module data.
class LadmCtrl {
 public:
  LadmCtrl() = default;
  virtual ~LadmCtrl();
  virtual ResultCode GetLadmFwVersion(DevicePtr device, std::string& version);
  virtual ResultCode GetLadmHardwareType(DevicePtr device, uint8_t& type);
  virtual ResultCode GetLadmModelName(DevicePtr device, std::string& name);
  virtual ResultCode GetLadmOsdId(DevicePtr device, uint8_t& first, uint8_t& second);
  virtual ResultCode GetLadmSerialNumber(DevicePtr device, std::string& serial);
  virtual ResultCode SetLadmOsdId(DevicePtr device, uint8_t first, uint8_t second);
};

// A flash behind a chip: sizes, power, region checks, erase, read and program.
class IProgramer : public CallbackDebug {
 public:
  IProgramer() = default;
  ~IProgramer() override;
  virtual bool IsSameDevice(DevicePtr device) = 0;
  virtual uint64_t GetReadSize() = 0;
  virtual uint64_t GetWriteSize() = 0;
  virtual uint64_t GetFlashSize() = 0;
  virtual uint64_t GetEraseSize(uint64_t address) = 0;
  virtual ResultCode TurnOn() = 0;
  virtual ResultCode TurnOff() = 0;
  virtual ResultCode CheckRegion(uint64_t address, uint64_t size) = 0;
  virtual ResultCode Erase(uint64_t address, uint64_t size) = 0;
  virtual ResultCode Erase() = 0;
  virtual ResultCode ReadData(uint64_t address, uint8_t* buffer, uint64_t size) = 0;
  virtual ResultCode ProgramData(uint64_t address, const uint8_t* data, uint64_t size) = 0;
};

class FwParser {
 public:
  virtual ~FwParser();
};

}  // namespace zqi
