// The MStar/MTK display scaler behind the hub: its flash is written through the hub's relay to
// the scaler's serial-debug and ISP ports, and the monitor answers information queries over
// DDC/CI.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/fw_image.h"
#include "engine/isp_ctrl.h"
#include "foundation/error_codes.h"

namespace zqi {

class HubVendorCommand;
struct MStarRegisterTexts;

// Codes of the [Scaler] MStar_Scaler text.
enum MStarChipType : int32_t {
  MSTAR_CHIP_NONE = 0,
  MSTAR_CHIP_TSUM_V = 1,
  MSTAR_CHIP_TSUM_G = 7,
  MSTAR_CHIP_TSUM_U = 8,
  MSTAR_CHIP_TSUM_CD = 10,
  MSTAR_CHIP_TSUM_2 = 12,
  MSTAR_CHIP_TSUM_B = 13,
  MSTAR_CHIP_TSUM_R2 = 15,
  MSTAR_CHIP_MST9U = 51,
};

// The code of a chip name, compared exactly (case and length included); 0 for any other text.
int32_t MStarChipTypeFromName(std::string_view name);

// A maker's 5-byte key: the scramble of the image trailer, the two port entry strings.
using MStarKey = std::array<uint8_t, 5>;

struct MStarKeys {
  MStarKey trailer;
  MStarKey serialDebug;
  MStarKey isp;
};

// [Scaler] MtkTrailerKey, MStarSerialDebugKey and MStarIspKey (10 hex digits each); a key that
// is missing or not 10 hex digits keeps its default.
MStarKeys ReadMStarKeys();

// Size of the image trailer at the end of a scaler image file.
inline constexpr size_t kMStarTrailerSize = 256;

class CMStarScalerCtrl : public IspCtrl, public OciCtrl, public LadmCtrl {
 public:
  CMStarScalerCtrl();
  ~CMStarScalerCtrl() override;

  // The version in the file's trailer; 0 when the trailer does not unscramble to its tag.
  ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                             uint32_t& version) override;
  // The monitor's package version; only a code-sign hub can tell it.
  ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) override;
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;

  // Monitor information over DDC/CI.
  ResultCode GetModelName(DevicePtr device, std::string& name) override;
  ResultCode GetCombinationID(DevicePtr device, uint32_t& id) override;
  ResultCode GetSerialNumber(DevicePtr device, std::string& serial) override;
  ResultCode GetFwPacketVersion(DevicePtr device, uint32_t& version, std::string& text) override;
  ResultCode GetMntFwPacketVersion(DevicePtr device, uint32_t& version, std::string& text) override;
  ResultCode SetMntFwPacketVersion(DevicePtr device, uint32_t version) override;
  ResultCode SetScheduleUpdateConfig(DevicePtr device, int32_t value, uint8_t flag) override;
  ResultCode GetPartNumber(DevicePtr device, std::string& partNumber) override;

  // The local-dimming module over DDC/CI.
  ResultCode GetLadmFwVersion(DevicePtr device, std::string& version) override;
  ResultCode GetLadmHardwareType(DevicePtr device, uint8_t& type) override;
  ResultCode GetLadmModelName(DevicePtr device, std::string& name) override;
  ResultCode GetLadmOsdId(DevicePtr device, uint8_t& first, uint8_t& second) override;
  ResultCode GetLadmSerialNumber(DevicePtr device, std::string& serial) override;
  ResultCode SetLadmOsdId(DevicePtr device, uint8_t first, uint8_t second) override;

 private:
  friend class CMStarScalerCtrlPeer;

  // DDC/CI exchanges: a 3-byte query and its 64-byte reply, checked; a query with data and no
  // reply; the MTK state (1 for AA 55, 2 for 55 AA, else 0).
  bool __GetMTKScalerDDCCIData(const std::array<uint8_t, 3>& payload, std::array<uint8_t, 64>& reply);
  bool __SetMTKScalerDDCCIData(const std::array<uint8_t, 3>& payload, const uint8_t* data, size_t length);
  uint32_t __QueryMTKScalerState();
  // An information operation's exchange: the device bound, the query asked, a reply shorter
  // than `shortest` refused; a failure is logged in the operation's name and returned as
  // I2C_ERR_SEND_COMMAND (or the bind's code).
  ResultCode _QueryDdcci(const char* operation, DevicePtr device, const std::array<uint8_t, 3>& payload,
                         std::array<uint8_t, 64>& reply, uint32_t shortest = 0);
  // A local-dimming module text: all the reply's bytes.
  ResultCode _QueryLadmText(const char* operation, DevicePtr device, const std::array<uint8_t, 3>& payload,
                            std::string& text);
  ResultCode _SetDdcci(const char* operation, DevicePtr device, const std::array<uint8_t, 3>& payload,
                       const uint8_t* data, size_t length, ResultCode failure);

  // Update flow pieces.
  ResultCode _PrepareImage(DevicePtr device, std::shared_ptr<FwImage> image, uint32_t& startSector);
  ResultCode _DetectUpdateBank(DevicePtr device, uint32_t& startSector);
  ResultCode _GetFlashType();
  ResultCode _CheckFlashRange(uint32_t startSector) const;
  ResultCode _WriteData(uint32_t startSector, uint32_t chunk);
  ResultCode __WriteSectors(uint32_t startSector, uint32_t chunk);
  void __RetryPause(int32_t attempt);
  bool _UsesFlagSector() const;
  ResultCode _WriteFlagSector();

  // Serial-debug and ISP mode.
  bool _EnterIspMode();
  // One attempt of the entry; `again` says whether a failure may be tried once more.
  bool __EnterIspModeOnce(bool& again);
  // Bus-control bytes, one request each; `channel` names them in the error ("CH0 " or "").
  bool __SendBusBytes(const uint8_t* bytes, size_t count, const char* channel);
  bool _ExitIspMode();
  bool _SendIicBusCtrl();
  bool _ReadRegisterAndWriteBack(uint8_t bank);
  bool __PauseR2Cpu();
  bool DoDisableWP();

  // Flash steps on the ISP port.
  bool _WriteEnable();
  bool _WriteStatus();
  bool _WaitFlashReady(int32_t polls, uint32_t delayMs);
  bool _SendSectorErase(uint32_t address);
  bool _EraseSector();
  bool _ReadFlashPage(uint8_t* buffer, uint32_t length, uint32_t chunk, uint32_t address);
  bool _WriteFlashPage(const uint8_t* data, uint32_t chunk, uint32_t address);

  // One relay request each; true on success.
  bool __PortWrite(uint16_t selector, const uint8_t* data, uint32_t length);
  bool __PortRead(uint16_t selector, uint8_t* data, uint32_t length);
  // Up to two sends 200 ms apart: a warning before the second, the error when it fails too.
  bool __Twice(uint16_t selector, const uint8_t* data, uint32_t length, const char* retry, const char* error);
  // Register access on the serial-debug port: the address bytes after 0x10.
  // A register read prints `addressError` when the address does not go out, `readError` when
  // the value does not come back.
  bool __ReadReg(const uint8_t* address, uint32_t length, uint8_t& value, const char* addressError,
                 const char* readError);
  bool __WriteReg(const uint8_t* address, uint32_t length, uint8_t value);
  // Read, (value AND keep) OR set written, 200 ms, read again and compared.
  bool __RewriteRegister(const uint8_t* address, uint32_t length, uint8_t keep, uint8_t set,
                         const MStarRegisterTexts& texts);

  std::shared_ptr<HubVendorCommand> vendor_;
  std::shared_ptr<FwImage> image_;
  int32_t chipType_ = MSTAR_CHIP_NONE;
  uint32_t recoveryMode_ = 0;
  int32_t startOffset_ = 0;
  uint32_t userCodeAddress_ = 0;
  uint32_t scalerState_ = 0;
  bool writeBack_ = false;
  bool hubPacedWrite_ = false;
  int32_t maxRetries_ = 2;
  int32_t retryInterval_ = 15;
  MStarKeys keys_{};
};

}  // namespace zqi
