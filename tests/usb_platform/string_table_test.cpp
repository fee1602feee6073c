// A device's string descriptors kept in one buffer: replacing or removing one leaves the others
// as they were, and a text longer than a descriptor holds is cut only on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "sim/usb.h"

namespace {

using sim::usb::Bytes;
using sim::usb::StringTable;

Bytes Descriptor(const std::u16string& text) {
  const size_t units = std::min<size_t>(text.size(), 126);
  Bytes d = {static_cast<uint8_t>(2 + 2 * units), 3};
  for (size_t i = 0; i < units; ++i) {
    d.push_back(static_cast<uint8_t>(text[i]));
    d.push_back(static_cast<uint8_t>(text[i] >> 8));
  }
  return d;
}

Bytes Sent(const StringTable& table, uint8_t index) {
  auto d = table.Descriptor(index);
  return Bytes(d.begin(), d.end());
}

TEST(StringTable, EditsLeaveTheOtherStringsAsTheyWere) {
  const std::u16string longText(300, u'x');
  struct Step {
    enum { Set, Erase } op;
    uint8_t index;
    std::u16string text;
  };
  const Step steps[] = {
      {Step::Set, 3, u"SN-1"},        {Step::Set, 1, u"Maker"}, {Step::Set, 0x83, longText},
      {Step::Set, 2, u"Hub \u00f8"},  {Step::Set, 1, u"M"},     {Step::Erase, 3, {}},
      {Step::Set, 0x80, u"\u20ac"},   {Step::Erase, 0x83, {}},  {Step::Erase, 7, {}},
      {Step::Set, 0x83, u"firmware"},
  };
  StringTable table;
  std::map<uint8_t, std::u16string> expected;
  for (const Step& step : steps) {
    if (step.op == Step::Set) {
      table.Set(step.index, step.text);
      expected[step.index] = step.text;
    } else {
      table.erase(step.index);
      expected.erase(step.index);
    }
    for (int i = 0; i < 256; ++i) {
      const auto index = static_cast<uint8_t>(i);
      auto it = expected.find(index);
      ASSERT_EQ(table.contains(index), it != expected.end()) << i;
      if (it == expected.end()) {
        EXPECT_TRUE(table.Descriptor(index).empty());
        EXPECT_FALSE(table.Text(index));
        EXPECT_THROW(table.at(index), std::out_of_range);
        continue;
      }
      EXPECT_EQ(table.Text(index), it->second) << i;
      EXPECT_EQ(Sent(table, index), Descriptor(it->second)) << i;
    }
  }
  EXPECT_EQ(table.at(0x83), u"firmware");
}

TEST(StringTable, LongTextIsKeptWholeAndSentCut) {
  StringTable table;
  table.Set(3, std::u16string(200, u'7'));
  EXPECT_EQ(table.Text(3)->size(), 200u);
  ASSERT_EQ(table.Descriptor(3).size(), 254u);
  EXPECT_EQ(table.Descriptor(3)[0], 254);
  EXPECT_EQ(table.Descriptor(3)[1], 3);
}

}  // namespace
