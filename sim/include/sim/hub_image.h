// Hub firmware image files as the hub maker's tools write them: plain files of regions (with or
// without the 64-byte record table at their end), the "ZQHUB" container, and ".rom" copies of a
// whole flash; and the broken files a host must refuse. The bytes come from the chip's side:
// where each ZQ hub chip keeps its identity inside a hub region, and what stamping an image for
// one hub writes into it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/usb_zq.h"

namespace sim::hub {

using Bytes = std::vector<uint8_t>;

enum class ChipId : uint32_t {
  kUnknown = 0,
  kZq4710 = 1,
  kZq472x = 2,     // ZQ472x-31/32
  kZq4723 = 3,     // chip version below 60
  kZq4723v60 = 4,  // chip version 60 or more
  kZq4796 = 5,
  kZq4797 = 6,
  kZq5300 = 7,
  kZq4725 = 8,
};

// Firmware kinds of the regions. 0 hub, 1 "HOST", 2 and 3 "PRDY", 4 "RDSD", 5 "RDSC"; a region
// of kind kKindNone has no header (bytes after the known regions).
constexpr uint32_t kKindNone = 9;

// The check byte at region offset 250 is the low byte of
// (size byte + kCheckAddend[kind] + kCheckFixedAddend); chips 7 and 8 test it.
inline constexpr std::array<uint32_t, 6> kCheckAddend = {0x0000005Au, 0x000000C3u, 0x00000017u,
                                                         0x0000002Eu, 0x000000B4u, 0x00000069u};
inline constexpr uint32_t kCheckFixedAddend = 0x000000A5u;

// One region of an image, in file order.
struct Region {
  uint32_t kind = 0;
  uint16_t version = 0x0105;  // u16 at region offset 270
  // Bytes; 0: the chip's code size of the kind (16 KiB for a kind it does not carry; kKindNone:
  // 1024).
  uint32_t size = 0;

  // Broken variants; each changes only the bytes it names.
  std::optional<uint8_t> sizeKiB;    // byte 251 (default size / 1024)
  std::optional<std::string> tag;    // the 4 bytes at 252 (default the kind's tag)
  std::optional<uint8_t> checkByte;  // byte 250 (default the check above, on every chip)
  std::optional<uint16_t> sum;       // the last two bytes, high first (default the sum)
  std::optional<uint8_t> endMarker;  // byte size - 3 (default 0xFF)
  std::optional<uint32_t> keep;      // bytes of the region the file holds (default size): a cut region
  // ".rom": which bank of its kind the region fills (0 first, 1 second); other layouts ignore it.
  uint32_t bank = 0;
};

// What a hub region (kind 0) says about the hub.
struct HubIdentity {
  uint16_t vid = 0x2B1D;  // offset 257, little-endian
  uint16_t pid = 0x0E47;  // offset 261
  uint8_t variant = 0;    // offset 256: 0xA5 or 0xA6 choose the second ZQ4725 layout
  uint8_t superSpeedPorts = 4;
  uint8_t highSpeedPorts = 4;
  uint8_t bonding = 0;  // the bonding byte as the hub reports it (dynamic string byte 9)
  // Basic, firmware, vendor and project blocks copied at the chip's places (the dynamic block
  // and token are not in an image). Default: HubStringsBuilder(chip number, revision).
  std::optional<usb::HubStrings> strings;
  bool codeSigned = false;      // vendor byte 10 reads '1'
  bool plainToolString = true;  // false: a control byte in the tool string (stamping leaves it)
  bool chipToken = true;        // false: the chip's number is nowhere in the region
};

enum class Layout { kPlain, kContainer, kRom };

struct ImageSpec {
  ChipId chip = ChipId::kZq4796;
  int revision = 50;  // two decimal digits after the chip number (ZQ472x: none)
  Layout layout = Layout::kPlain;
  bool trailer = false;  // plain and container: a 64-byte record per region at the end
  std::vector<Region> regions;
  HubIdentity hub;
  Bytes tail;  // bytes without a header after the regions (before the record table)

  // Container: layout byte at 13 and the four slot bytes at 7 (default: from the regions' kinds).
  char containerLayout = '2';
  std::optional<std::array<uint8_t, 4>> slots;

  // Record table: the records' size bytes and tags, overriding the regions' (by region index).
  std::vector<std::optional<uint8_t>> recordSizeKiB;
  std::vector<std::optional<std::string>> recordTag;

  // ".rom": the flash size (0: the smallest power of two that holds every bank).
  uint32_t romSize = 0;

  // The whole file cut to this many bytes (a short file, a truncated ".rom"), or padded with
  // 0xFF to them.
  std::optional<size_t> fileSize;
};

// One region as a host that reads the file should find it.
struct PlacedRegion {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t kind = 0;
  uint32_t version = 0xFFFFFFFF;  // kKindNone: 0xFFFFFFFF
  bool operator==(const PlacedRegion&) const = default;
};

struct HubImage {
  Bytes file;  // the file's bytes
  // What the file becomes once read: a short plain file padded with 0xFF to its hub region's
  // size, with a new sum in the last two bytes; otherwise the file itself.
  Bytes loaded;
  // The regions as read from `loaded`, in file order, with a kKindNone region for the bytes
  // after the known regions (tail and record table). ".rom": both banks of every kind whose
  // first bank carries a region, kinds in ascending order. For a broken recipe: what the builder
  // placed, as far as a reader gets.
  std::vector<PlacedRegion> regions;
  ImageSpec recipe;
};

// The image the recipe describes. Regions left empty: one region of every kind the chip carries
// (".rom": both banks of each), version 0x0105.
SIM_API HubImage BuildHubImage(const ImageSpec& recipe);

// Ready-made recipes of the usual files: one region of `kind` (plain, the first region), the
// chip's kinds in a container (layout '2'), or a ".rom" of both banks of every kind.
SIM_API ImageSpec PlainSpec(ChipId chip, int revision, uint32_t kind = 0, uint16_t version = 0x0105);
SIM_API ImageSpec ContainerSpec(ChipId chip, int revision, uint16_t version = 0x0105);
SIM_API ImageSpec RomSpec(ChipId chip, int revision, uint16_t version = 0x0105);

// The chip number a hub of this chip shows in its basic string ("4796"; "0000" for none).
SIM_API std::string ChipNumber(ChipId chip);

// From the chip's own flash layout: the kinds it carries (in its order), the code size of a kind
// (0 when it does not carry it) and the flash address of each bank of a kind (one or two).
SIM_API std::vector<uint32_t> Kinds(ChipId chip, int revision);
SIM_API uint32_t CodeSize(ChipId chip, int revision, uint32_t kind);
SIM_API std::vector<uint32_t> BankAddresses(ChipId chip, int revision, uint32_t kind);

// Faults the issue and the format name, as a change to a valid recipe.
enum class Fault {
  kTooShort,           // 4095 bytes
  kShortPadded,        // a plain file of 4096 bytes of a larger hub region (read as padded)
  kZeroSizeRegion,     // the size byte of the region after the hub region is 0
  kRegionPastEnd,      // the last region's size byte says more than the file holds
  kTagOfOtherKind,     // the hub region is tagged "HOST"
  kUnknownTag,         // the hub region is tagged "ABCD"
  kWrongCheckByte,     // the hub region's check byte is one off
  kWrongSum,           // the hub region's stored sum is one off
  kSecondBankCut,      // ".rom": the file ends 128 bytes after the second hub bank's start
  kSmallHubRegion,     // container: a 300-byte hub region at the end of the file
  kNoChipToken,        // the hub region names no chip
  kCodeSigned,         // the hub region says code-sign (valid, but stamping refuses a serial)
  kToolNotPlain,       // the tool string has a control byte
  kEndMarkerSet,       // byte S - 3 of the hub region is 0x7F
  kRecordTooLarge,     // record table: the second record's size is larger than what remains
  kRecordOfOtherKind,  // record table: the first record is tagged "HOST"
  kShortStampRegion,   // container: a hub region of 390 bytes, too short for stamping
};
SIM_API ImageSpec WithFault(ImageSpec recipe, Fault fault);

// What stamping an image for one hub writes.
struct StampInputs {
  bool withDevice = true;                 // without a device only the serial and the sum change
  std::array<uint8_t, 16> containerId{};  // copied as generated
  // The device's basic string (block 1): its bytes 1..13 become tool bytes 2..14; empty, or a
  // first byte of 0xFF, leaves them.
  Bytes deviceBasic;
  std::string localTime = "202612261000";  // "%04d%02d%02d%02d%02d"
  std::string serial;                      // empty: none
  // The device's chip revision, where it differs from the image's (the ZQ4710 places its
  // fields by it).
  std::optional<int> deviceRevision;
};

// The stamped form of `image.loaded` (its first hub region), or nothing where stamping must
// refuse: a region too short for a field it writes, or a serial for a code-signed image. A
// code-signed image with a device and without a serial stays exactly as loaded.
SIM_API std::optional<Bytes> PredictStamped(const HubImage& image, const StampInputs& in);

// Plain sum of the bytes; an image stores its low 16 bits, high byte first.
SIM_API uint32_t ByteSum(const uint8_t* data, size_t size);

}  // namespace sim::hub
