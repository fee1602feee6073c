// A code-sign hub that holds a real key, against images signed with real keys: the controller's
// key check and examination in the order of the write flow, for each examiner (the scaler
// behind the hub, this library, the hub's own engine). Only the genuine image stays; a hub
// with a blank key area is provisioned with the image's key.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "hub/hub_fw_parser.h"
#include "hub_banks_fixture.h"
#include "sim/hub_sign.h"

namespace hubbanktest {
namespace {

using zqi::UpdateRegion;
namespace sign = sim::hub;

Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(from + n));
}

struct HeldKeyCase {
  const char* name;
  HubSpec recipe;
  sign::ChipId chip;  // the same chip, as the image builder names it
  bool engine;        // the hub's engine examines (P-256); else RSA-2048
};
void PrintTo(const HeldKeyCase& c, std::ostream* os) { *os << c.name; }

// The engine's hub is a ZQ4797, whose signature area has room for the whole area after the
// skipped head (a ZQ4723 from revision 60 keeps 80 bytes before its second bank).
const HeldKeyCase kHeldKeyCases[] = {
    {"scaler_type1", {"4723", 20, 1}, sign::ChipId::kZq4723, false},
    {"tool_type2", {"4723", 20, 2}, sign::ChipId::kZq4723, false},
    {"hub_engine_type5", {"4797", 10, 5}, sign::ChipId::kZq4797, true},
};

using Signer = sign::HubSigner;

class HeldKey : public HubBankFixture, public ::testing::WithParamInterface<HeldKeyCase> {
 protected:
  void SetUp() override {
    // The hub looks for its own key where its boot code keeps it: the signature areas.
    config_.bootFromFlash = true;
    Start(GetParam().recipe);
  }
  uint8_t type() const { return static_cast<uint8_t>(GetParam().recipe.codesignType); }

  // The image file the signer makes for this chip, as the controller gets it from the parser.
  zqi::FwImage Image(const Signer& signer) {
    sign::ImageSpec recipe = sign::PlainSpec(GetParam().chip, GetParam().recipe.version);
    recipe.hub.codeSigned = true;
    const sign::HubImage built = signer.Sign(recipe);
    zqi::FwImage file;
    file.data = built.file;
    file.size = built.file.size();
    file.format = zqi::FW_FORMAT_BIN;
    std::shared_ptr<zqi::FwImage> parsed;
    EXPECT_EQ(zqi::HubFwParser::GetInstance()->ParseImage(file, zqi::FW_KIND_HUB, device_, parsed), zqi::ZQ_NO_ERR);
    if (!parsed) return {};
    EXPECT_EQ(parsed->regions.size(), 2u);
    EXPECT_EQ(parsed->regions.back().item.kind, zqi::kFwKindNone);
    return *parsed;
  }
  // Where the image's key lies in its code-sign area, and how long it is.
  size_t KeyAt() const { return GetParam().engine ? sign::kEcdsaHeadSize : 0; }
  size_t KeySize() const { return GetParam().engine ? sign::kRawKeySize : sign::kTextKeySize; }
  static uint64_t AreaAt(const zqi::FwImage& image) { return image.regions.back().offset; }

  // An order as the write flow leaves the flash: the erase units it touches read, patched,
  // erased and programmed through the controller's programmer.
  void Write(const UpdateRegion& order, const zqi::FwImage& image) {
    zqi::IProgramer* p = peer_->programer();
    ASSERT_NE(p, nullptr);
    const uint64_t unit = p->GetEraseSize(order.destination);
    const uint64_t from = order.destination / unit * unit;
    const uint64_t to = (order.destination + order.size + unit - 1) / unit * unit;
    Bytes bytes(to - from);
    ASSERT_EQ(p->ReadData(from, bytes.data(), bytes.size()), zqi::ZQ_NO_ERR);
    std::copy_n(image.data.begin() + static_cast<ptrdiff_t>(order.source), order.size,
                bytes.begin() + static_cast<ptrdiff_t>(order.destination - from));
    ASSERT_EQ(p->Erase(from, bytes.size()), zqi::ZQ_NO_ERR);
    ASSERT_EQ(p->ProgramData(from, bytes.data(), bytes.size()), zqi::ZQ_NO_ERR);
  }

  // The write flow's order on a code-sign hub: the key check before anything is written (on a
  // type-2 hub the whole examination), the automatic bank choice, the write, then the
  // examination of what was written. True when the image stays on the hub.
  bool Accepted(const zqi::FwImage& image) {
    peer_->includeUnknown() = 1;  // the flow sets it for a code-sign device
    if (peer_->CheckPublicKey(device_, image) != zqi::ZQ_NO_ERR) return false;
    std::vector<UpdateRegion> orders;
    std::shared_ptr<zqi::FwBankInfo> backup;
    EXPECT_EQ(peer_->QueryUpdateRegion(device_, image, 0, orders, backup), zqi::ZQ_NO_ERR);
    for (const UpdateRegion& order : orders) Write(order, image);
    return peer_->ExamineXdata(device_, image, orders) == zqi::ZQ_NO_ERR;
  }

  Bytes HubKey() {
    zqi::FwBankInfo record;
    record.item.kind = zqi::FW_KIND_HUB;
    EXPECT_EQ(ctrl_->GetPublicKey(device_, nullptr, record), zqi::ZQ_NO_ERR);
    return record.data;
  }
};

TEST_P(HeldKey, NoMutatedOrSelfSignedImageIsAccepted) {
  const Signer maker(GetParam().engine), other(GetParam().engine);
  ASSERT_TRUE(vendor_->HoldKey(maker.Key()));
  const zqi::FwImage genuine = Image(maker);
  ASSERT_FALSE(genuine.regions.empty());
  ASSERT_TRUE(Accepted(genuine));
  EXPECT_GT(Erases(), 0u) << "the genuine image is written";
  EXPECT_EQ(HubKey(), Slice(genuine.data, AreaAt(genuine) + KeyAt(), KeySize()));

  int accepted = 0, tried = 0;
  size_t erases = 0;  // of the refused images
  auto attempt = [&](const zqi::FwImage& image) {
    Log().Clear();
    accepted += Accepted(image);
    erases += Erases();
    ++tried;
  };
  // Every bit-flipped byte of the key and the signature. The engine's area opens with a 32-byte
  // head that nobody reads (the write skips it): it is not part of what the hub checks.
  const uint64_t area = AreaAt(genuine);
  for (uint64_t i = KeyAt(); i < genuine.regions.back().size; ++i) {
    zqi::FwImage mutated = genuine;
    mutated.data[area + i] ^= static_cast<uint8_t>(1u << (i % 8));
    attempt(mutated);
  }
  // A sample of firmware bytes, as each one means a write of the whole bank (and on the engine
  // a read-back of it): a step that moves through the pages (wider on the engine's 48 KiB
  // bank), the header and the last byte.
  const zqi::FwRegion& hub = genuine.regions.front();
  const uint64_t step = GetParam().engine ? 257 : 97;
  std::vector<uint64_t> samples = {251, 252, 270, hub.size - 1};
  for (uint64_t at = 0; at < hub.size; at += step) samples.push_back(at);
  for (uint64_t at : samples) {
    zqi::FwImage mutated = genuine;
    mutated.data[hub.offset + at] ^= static_cast<uint8_t>(0x80u >> (at % 8));
    attempt(mutated);
  }
  // Signed with another key; and the genuine signature under another key.
  const zqi::FwImage selfSigned = Image(other);
  zqi::FwImage keyReplaced = genuine;
  const Bytes otherKey = other.Key();
  std::copy(otherKey.begin(), otherKey.end(), keyReplaced.data.begin() + static_cast<ptrdiff_t>(area + KeyAt()));
  attempt(selfSigned);
  attempt(keyReplaced);
  EXPECT_EQ(accepted, 0) << "of " << tried;
  // Type 2 examines before anything is written; the others examine what was written.
  EXPECT_EQ(erases == 0, type() == zqi::kCodesignByTool) << erases;

  // The hub's examiner alone, with the image's key sent to it, takes neither.
  if (type() != zqi::kCodesignByTool) {
    EXPECT_EQ(peer_->ExamineXdata(device_, selfSigned, {}), zqi::CS_ERR_EXAMINE_FAILED);
    EXPECT_EQ(peer_->ExamineXdata(device_, keyReplaced, {}), zqi::CS_ERR_EXAMINE_FAILED);
  }
  // The hub still holds its key, and the genuine image still passes.
  EXPECT_EQ(HubKey(), maker.Key());
  EXPECT_TRUE(Accepted(genuine));
}

TEST_P(HeldKey, ABlankKeyAreaTakesTheImagesKey) {
  const Signer maker(GetParam().engine), other(GetParam().engine);
  const zqi::FwImage genuine = Image(maker);
  ASSERT_FALSE(genuine.regions.empty());
  zqi::FwBankInfo record;
  record.item.kind = zqi::FW_KIND_HUB;
  ASSERT_EQ(ctrl_->GetPublicKey(device_, nullptr, record), zqi::FW_ERR_CS_PUBLIC_KEY_NOT_EXIST);
  // Provisioning: the image's key is accepted and written with the image.
  ASSERT_TRUE(Accepted(genuine));
  EXPECT_EQ(peer_->includeUnknown(), 1);
  const Bytes key = Slice(genuine.data, AreaAt(genuine) + KeyAt(), KeySize());
  EXPECT_EQ(HubKey(), key);
  // From then on the hub holds that key.
  EXPECT_FALSE(Accepted(Image(other)));
  EXPECT_EQ(HubKey(), key);
  EXPECT_TRUE(Accepted(genuine));
}

INSTANTIATE_TEST_SUITE_P(Types, HeldKey, ::testing::ValuesIn(kHeldKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hubbanktest
