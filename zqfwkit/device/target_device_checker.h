// The optional device rules of "TargetDevice.ini": groups of rules that discovery's devices
// must fit, in their topology, and the firmware kinds a matched device announces.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zqi {

class IspDeviceInfo;

struct TargetDeviceRule {
  int32_t groupId = 0;
  int32_t devIdx = 0;  // position in the group; 0 any
  uint32_t chipId = 0;
  int32_t userConnectable = 0;  // 0 any; 1 the port's mark must be 0; 2 it must not be 0
  uint64_t portValue = 0;       // port path with the device's own port in the lowest byte
  uint64_t portMask = 0;        // 0: no port test
  bool portWildcard = false;    // a 0xFF byte stood above the bytes kept
  uint32_t fwAvailable = 0;     // bit k: the device must list an item of kind k
  uint32_t vid = 0;
  uint32_t pid[2] = {};  // the second is kept, not tested
  uint32_t rev = 0;
  std::string manufacturer;
  std::string product[2];  // the second is kept, not tested
  uint32_t toolVersion = 0;
  std::string maskString;
  std::string runningString;
  std::vector<uint8_t> vendorString;  // converted as the hub's decoded vendor bytes from byte 2
  std::string projectString;
  uint32_t extendFwType = 0;  // kinds announced for a matched device
};

using TargetDeviceList = std::vector<std::shared_ptr<IspDeviceInfo>>;

class TargetDeviceChecker {
 public:
  static TargetDeviceChecker& GetInstance();
  TargetDeviceChecker(const TargetDeviceChecker&) = delete;
  TargetDeviceChecker& operator=(const TargetDeviceChecker&) = delete;
  virtual ~TargetDeviceChecker();

  void LoadIniSetting(const std::string& fileName);

  // Does `candidate` fit rules[ruleIndex], given `first`, the device that matched rule 0 in
  // this attempt (empty for rule 0)?
  bool MatchDevice(const std::vector<TargetDeviceRule>& rules, const std::shared_ptr<IspDeviceInfo>& first,
                   const std::shared_ptr<IspDeviceInfo>& candidate, size_t ruleIndex) const;
  // Announces the firmware of the group's matched devices, given in rule order.
  void AddAvailableFw(const std::vector<TargetDeviceRule>& rules, const TargetDeviceList& matched) const;
  // Keeps of `devices` (sorted by port location) those that complete groups match, in match
  // order; without rules nothing changes.
  void ApplyRules(TargetDeviceList& devices) const;

  const std::map<int32_t, std::vector<TargetDeviceRule>>& groups() const { return groups_; }

  // Reads the kinds of a token list ("hub", "hb", "ipd", "epd", "sd", "sim", "sc", "mcu").
  static uint32_t ParseFwTokens(const std::string& text);

 protected:
  TargetDeviceChecker();

 private:
  std::map<int32_t, std::vector<TargetDeviceRule>> groups_;
};

class TargetDeviceCheckerTester : public TargetDeviceChecker {};

}  // namespace zqi
