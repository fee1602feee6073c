// A Realtek display scaler behind the hub, reached by plain I2C through the hub's relay: the ISP
// register window at 0x94 (flash engine, program FIFO, hardware CRC), the debug channel at 0x6A
// (bank switch commands) and DDC/CI at 0x6E (monitor information).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/isp_ctrl.h"
#include "foundation/flash_sw_wp.h"

namespace zqi {

class HubVendorCommand;

// I2C slaves of the scaler (8-bit write form).
inline constexpr uint8_t kRtkIspSlave = 0x94;
inline constexpr uint8_t kRtkDebugSlave = 0x6A;
inline constexpr uint8_t kRtkDdcciSlave = 0x6E;

#pragma pack(push, 1)
// Two 16-bit scaler registers, each with the bits to keep and the bits to set, that release
// the flash's /WP pin.
struct HwWpSetting {
  uint16_t HwWpGpio = 0;
  uint8_t HwWpGpioReserved = 0;
  uint8_t HwWpGpioValue = 0;
  uint16_t HwWpPin = 0;
  uint8_t HwWpPinReserved = 0;
  uint8_t HwWpPinValue = 0;
};
#pragma pack(pop)
static_assert(sizeof(HwWpSetting) == 8);

struct ScalerFwLayout {
  uint32_t FwUserCodeAddress = 0;  // where the image is written
  uint32_t FwVersionAddress = 0;   // offset of the version bytes inside the image
  uint8_t FwVersionLength = 5;
  uint32_t FwIndicatorAddress = 0;  // the user flag written after the image
  uint64_t FwIndicatorValue = 0xAAFFAAFFFFull;
  uint8_t FwIndicatorLength = 5;
};

struct ScalerCodeSignInfo {
  uint8_t mode = 0;  // 0 no key blocks, 1 verify key and signature, 2 verify key and a .sig check
  uint32_t verifyKeyAddress = 0;
  std::vector<uint8_t> block1;
  uint32_t signatureAddress = 0;
  std::vector<uint8_t> block2;
  uint32_t currentKeyAddress = 0;
  std::vector<uint8_t> currentKey;
};

// [Scaler] as read once; a run never writes it.
struct RealtekScalerSetting {
  uint32_t I2cWriteLength = 0x100;  // as written: refused at Isp when 0 or above 256
  uint16_t SleepMsAfterResetMcu = 0;
  int32_t RetryDelay = 100;
  bool CheckPartNumber = false;
  HwWpSetting hwWp;
  ScalerFwLayout layout;
  int32_t FwIndicatorLength = 5;  // as written: refused at Isp above 8
  bool FwIndicatorValueValid = true;
  bool NewDifferBank = false;
  uint16_t NewDifferBankType = 1;
  uint8_t CodeSign = 0;
  std::vector<ExtraFlashSwWpItem> extraSwWp;
  // Written to register 0x71 at 0x6E to enter debug mode; each monitor maker has its own.
  std::array<uint8_t, 3> DebugModeSwitch = {0x7A, 0x71, 0xD5};
};

// The debug console's rows.
inline constexpr size_t kRealtekScalerCommandCount = 25;
extern const std::array<I2cCmdRow, kRealtekScalerCommandCount> RealtekScalerCommandTable;

class RealtekScalerCtrl : public IspCtrl, public I2cCtrl, public OciCtrl {
 public:
  RealtekScalerCtrl();
  ~RealtekScalerCtrl() override;

  // IspCtrl face.
  ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                             uint32_t& version) override;
  ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) override;
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;
  ResultCode Reset(DevicePtr device, const FwItem& key) override;

  // I2cCtrl face (realtek_scaler_i2c.cpp).
  ResultCode GetI2cConfig(DevicePtr device, I2cConfig& config) override;
  ResultCode GetCmdList(DevicePtr device, std::vector<I2cCmdRow>& rows) override;
  ResultCode SendCmd(DevicePtr device, I2cCommand& command) override;

  // OciCtrl face (realtek_scaler_oci.cpp).
  ResultCode GetModelName(DevicePtr device, std::string& name) override;
  ResultCode GetCombinationID(DevicePtr device, uint32_t& id) override;
  ResultCode GetSerialNumber(DevicePtr device, std::string& serial) override;
  ResultCode GetFwPacketVersion(DevicePtr device, uint32_t& version, std::string& text) override;
  ResultCode GetMntFwPacketVersion(DevicePtr device, uint32_t& version, std::string& text) override;
  ResultCode SetMntFwPacketVersion(DevicePtr device, uint32_t version) override;
  ResultCode SetScheduleUpdateConfig(DevicePtr device, int32_t value, uint8_t flag) override;
  ResultCode GetScheduleUpdateHeaderInfo(DevicePtr device, std::shared_ptr<FwImage> image,
                                         std::array<uint8_t, kScheduleHeaderSize>& header) override;
  ResultCode GetPartNumber(DevicePtr device, std::string& partNumber) override;

  // Vendor commands of the monitor (realtek_scaler_oci.cpp).
  ResultCode GetPanelType(DevicePtr device, std::string& text);
  ResultCode GetPackageVersion(DevicePtr device, std::string& text);
  ResultCode GetPackageDate(DevicePtr device, std::string& text);

  // CRC-8 with polynomial 0x07, initial 0, no reflection, no final XOR: what the scaler's CRC
  // unit computes over a flash range.
  static uint8_t _CalcCrc8(const uint8_t* data, size_t length);

  const RealtekScalerSetting& setting() const { return setting_; }

 private:
  friend class RealtekScalerCtrlPeer;

  // Settings as read, checked once; SCALER_ERR_INI_SETTING for a value no run can use.
  void __ReadIniSetting();
  ResultCode __CheckIniSetting();
  // A fresh run: layout and variant from the settings and the device, bank-switch results and
  // key blocks cleared.
  void _StartRun(const DevicePtr& device);

  // Update flow.
  ResultCode _Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType);
  ResultCode _ApplyPartNumber(std::filesystem::path& imageFile);
  ResultCode _CheckFlashRange();
  ResultCode _IspAndRetry();
  void _SendDiagnosticRequest();
  void _ReportCurrentVersion();

  // I2C register window and flash protocol.
  ResultCode _I2cRead(uint8_t reg, uint8_t* buffer, uint16_t length, uint8_t slave);
  ResultCode _I2cWrite(uint8_t reg, const uint8_t* data, uint16_t length, uint8_t slave);
  ResultCode _WriteReg(uint8_t reg, uint8_t value);
  ResultCode _ReadReg(uint8_t reg, uint8_t& value);
  // Three registers from `firstReg` on: bits 23-16, 15-8, 7-0.
  ResultCode _WriteAddress(uint8_t firstReg, uint32_t address);
  // 50 reads of a 0x94 register, 30 ms apart, until (value AND mask) != 0 is `wanted`.
  ResultCode _WaitStatus(uint8_t reg, uint8_t mask, bool wanted);
  // The 0xF4/0xF5 port to the scaler's 16-bit registers.
  ResultCode _SelectScalerRegister(uint16_t reg);
  ResultCode _WriteScalerRegister(uint16_t reg, uint8_t value);
  ResultCode _ReadScalerRegister(uint16_t reg, uint8_t& value);
  ResultCode _EnterIspMode();
  ResultCode _SetDefaultValue();
  ResultCode _ReadFlashInstruction(uint8_t opcode, uint8_t* buffer, uint8_t count);
  ResultCode _WriteFlashInstruction(uint8_t opcode, uint8_t data);
  ResultCode _AcquireFlashId(uint8_t (&id)[3]);
  ResultCode _DisableFlashHardwareWriteProtection();
  ResultCode _SwitchFlashSoftwareWriteProtection(const uint8_t (&id)[3], bool on);
  ResultCode _EraseFlashSector(uint8_t bank, uint8_t sector);
  ResultCode _EraseFlashBlock(uint8_t bank);
  // Erase by `opcode` at `base`, then the CRC unit over the `size` bytes erased.
  ResultCode __EraseAndRead(uint32_t base, uint8_t opcode, uint32_t size, uint8_t& crc, const char* name);
  ResultCode _ReadFlashData(uint32_t address, uint8_t* buffer, uint16_t length);
  ResultCode _WriteFlashData(uint32_t address, const uint8_t* data, uint16_t length);
  ResultCode _WriteDataToFlash(uint32_t address, const uint8_t* data, uint32_t length);
  ResultCode _ReadHwCrc(uint32_t start, uint32_t end, uint8_t& crc);
  ResultCode _WriteUserFlag();
  ResultCode _ResetMcu();

  // Bank switch and signature check.
  ResultCode _NewDifferBank_BeforeIsp();
  ResultCode _NewDifferBankBeforeIsp();
  ResultCode _NewDifferBankBeforeIsp_Marlowe();
  ResultCode _NewDifferBank_AfterIsp();
  ResultCode _NewDifferBankAfterIsp_V1();
  ResultCode _NewDifferBankAfterIsp_V2();
  ResultCode _NewDifferBank_Erase();
  ResultCode _NewDifferBank_Write();
  // Erases every 4 KiB sector that [address, address + length) touches (one at least).
  ResultCode _EraseCovering(uint32_t address, uint32_t length);
  // Writes a key block and checks it with the scaler's CRC unit.
  ResultCode _WriteCheckedBlock(uint32_t address, const std::vector<uint8_t>& block);
  ResultCode _GetSlaveAddress(uint8_t& slave);
  ResultCode _ChangeToDebugMode();
  ResultCode _ChangeToDdcciMode();
  // Writes `sequence` to register 0x71 at `writeSlave` until the probe answers at `probeSlave`.
  ResultCode _ChangeMode(uint8_t writeSlave, const uint8_t* sequence, uint16_t length, uint8_t probeSlave,
                         const char* what);
  // RetryDelay between a command and its answer.
  void _Pause() const;
  // One command of the debug channel: write it to 0xCA, read `length` answer bytes of
  // `answerReg`; 200 tries; `what` names the step in the timeout message.
  ResultCode _DebugCommand(uint8_t command, uint8_t answerReg, uint8_t* answer, uint8_t length, const char* what);
  // An address answer (big-endian after the echo); `shown` names it in the log when set.
  ResultCode _DebugCommandAddress(uint8_t command, uint32_t& address, const char* what, const char* shown = nullptr);
  ResultCode _EnableIspChannel();
  ResultCode _GetStartBank();
  ResultCode _GetVerifyKeyAddress();
  ResultCode _GetUserFlagAddress();
  ResultCode _GetSignatureAddress();
  ResultCode _GetCurrentKeyAddress();
  ResultCode _WaitFwSignFinish();
  ResultCode _MarloweQuery(const uint8_t (&packet)[10], uint8_t (&answer)[32], const char* what);
  ResultCode _GetSignatureBlocks();
  ResultCode __VerifySwDigitalSignature();
  // Common end of both variants: the image goes to the start bank.
  void _BankSwitchEnd();

  // DDC/CI primitives of the monitor faces (realtek_scaler_oci.cpp).
  ResultCode __SendI2CDDCCICommand(uint8_t opcode, uint8_t vcpCode, const uint8_t* data, uint8_t length);
  ResultCode __GetDDCCI_VCPFeature(uint8_t vcpCode, std::array<uint8_t, 4>& value);
  ResultCode _QueryDDCCI_SubVCP(uint8_t vcpCode, uint8_t selector, uint8_t index, std::array<uint8_t, 4>& value);
  // Text of a sub-VCP selector, four characters a block up to the first block holding a zero.
  ResultCode _QueryDDCCI_Text(uint8_t selector, std::string& text);
  // A vendor packet (from its length byte on) written until a 32-byte answer not starting with
  // 0xFF comes back; 200 tries.
  ResultCode _VendorQuery(const uint8_t* packet, size_t length, uint8_t (&answer)[32]);
  // A vendor packet and one answer read at `reg` of `slave`; 3 tries, I2C_ERR_QUERY_TIMEOUT when
  // the monitor never answers.
  ResultCode _AskOnce(const uint8_t* packet, size_t length, uint8_t reg, uint8_t slave, uint8_t* answer,
                      uint16_t answerLength);

  std::shared_ptr<HubVendorCommand> vendor_;
  std::shared_ptr<FwImage> ownImage_;
  RealtekScalerSetting setting_;
  ResultCode settingState_ = ZQ_NO_ERR;

  // This run's state.
  ScalerFwLayout layout_;
  uint16_t newDifferBankType_ = 1;
  uint8_t startBank_ = 0;
  uint32_t userFlagAddress_ = 0;
  uint8_t debugSlave_ = 0;
  ScalerCodeSignInfo codeSign_;
  std::vector<uint8_t> imageBeforeKeyCut_;  // mode 2: what the .sig check compares BinFile with
};

}  // namespace zqi
