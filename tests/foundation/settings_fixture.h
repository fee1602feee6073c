// A private library folder per test and fresh settings objects read from it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/ini_setting.h"
#include "test_support.h"

namespace foundationtest {

struct FreshSettings : zqi::HubIniSetting {};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::PlaceModulesIn(dir.path()); }

  // Writes the settings file and reads it into a new object.
  std::unique_ptr<FreshSettings> Load(const std::string& text, const std::string& name = "ZQHub.ini") {
    dir.Write(name, text);
    auto settings = std::make_unique<FreshSettings>();
    settings->Load("ZQHub.*\\.ini");
    return settings;
  }

  testsupport::TempDir dir;
};

}  // namespace foundationtest
