// The "cameras" section of a machine description.
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/camera.h"

namespace sim {
namespace {

using nlohmann::json;

int32_t ReadResult(const json& value) {
  if (value.is_number_integer()) return static_cast<int32_t>(value.get<int64_t>());
  if (value.is_string()) return static_cast<int32_t>(std::stoul(value.get<std::string>(), nullptr, 0));
  throw std::runtime_error("machine description: a camera result must be a number or a text such as \"0x80004005\"");
}

const std::map<std::string, NodeKind>& NodeKinds() {
  static const std::map<std::string, NodeKind> kinds = {{"devSpecific", NodeKind::DevSpecific},
                                                        {"cameraTerminal", NodeKind::CameraTerminal},
                                                        {"processingUnit", NodeKind::ProcessingUnit},
                                                        {"outputTerminal", NodeKind::OutputTerminal}};
  return kinds;
}

CameraControl ControlByName(const std::string& name) {
  for (int c = 0; c <= static_cast<int>(CameraControl::Gain); ++c)
    if (name == CameraControlName(static_cast<CameraControl>(c))) return static_cast<CameraControl>(c);
  throw std::runtime_error("machine description: unknown camera control \"" + name + "\"");
}

// "xu1" .. "xu6" name the vendor camera's units; anything else is a GUID.
Guid UnitByName(const std::string& name) {
  if (name.size() == 3 && name.compare(0, 2, "xu") == 0 && name[2] >= '1' && name[2] <= '6')
    return kVendorUnits[name[2] - '1'];
  return Guid::Parse(name);
}

uint8_t Byte(const json& j, const char* key, uint8_t fallback) {
  int v = j.value(key, static_cast<int>(fallback));
  if (v < 0 || v > 255) throw std::runtime_error(std::string("machine description: ") + key + " must be 0-255");
  return static_cast<uint8_t>(v);
}

CameraNode ReadNode(const json& j) {
  CameraNode node;
  auto kind = NodeKinds().find(j.value("type", std::string("devSpecific")));
  if (kind == NodeKinds().end()) throw std::runtime_error("machine description: unknown camera node type");
  node.kind = kind->second;
  node.name = j.value("name", std::string());
  node.instanceFails = j.value("instanceFails", false);
  if (j.contains("unit")) {
    // A unit given by name starts with the distinct values of a unit node.
    node.unit = UnitByName(j.at("unit").get<std::string>());
    if (!j.contains("controls")) node.controls = UnitNode(node.unit, j.value("seed", 0)).controls;
  }
  if (j.contains("controls")) {
    for (auto it = j.at("controls").begin(); it != j.at("controls").end(); ++it) {
      int selector = std::stoi(it.key());
      if (selector < 0 || selector > 255) throw std::runtime_error("machine description: selector must be 0-255");
      const json& c = it.value();
      node.controls[static_cast<uint8_t>(selector)] =
          XuControl{Byte(c, "min", 0), Byte(c, "max", 255), Byte(c, "default", 0), Byte(c, "current", 0)};
    }
  }
  return node;
}

StdControl ReadControl(const json& j, StdControl c) {
  c.min = j.value("min", c.min);
  c.max = j.value("max", c.max);
  c.step = j.value("step", c.step);
  c.def = j.value("default", c.def);
  c.cur = j.value("current", c.cur);
  c.canAuto = j.value("canAuto", c.canAuto);
  c.canManual = j.value("canManual", c.canManual);
  c.automatic = j.value("auto", c.automatic);
  return c;
}

CameraSpec ReadCamera(const json& j) {
  const std::string model = j.value("model", std::string("vendor"));
  const std::string path = j.value("devicePath", std::string(kVendorCameraPath));
  CameraSpec config;
  if (model == "vendor")
    config = VendorCamera(path);
  else if (model == "other")
    config = OtherCamera(path);
  else
    throw std::runtime_error("machine description: camera model must be \"vendor\" or \"other\"");
  config.friendlyName = j.value("friendlyName", config.friendlyName);
  config.hasDevicePath = j.value("hasDevicePath", config.hasDevicePath);
  if (j.contains("bindStorageResult")) config.bindStorageResult = ReadResult(j.at("bindStorageResult"));
  if (j.contains("bindObjectResult")) config.bindObjectResult = ReadResult(j.at("bindObjectResult"));
  config.cameraControl = j.value("cameraControl", config.cameraControl);
  config.videoProcAmp = j.value("videoProcAmp", config.videoProcAmp);
  config.topology = j.value("topology", config.topology);
  if (j.contains("nodes")) {
    config.nodes.clear();
    for (const auto& n : j.at("nodes")) config.nodes.push_back(ReadNode(n));
  }
  if (j.contains("controls")) {
    for (auto it = j.at("controls").begin(); it != j.at("controls").end(); ++it) {
      CameraControl control = ControlByName(it.key());
      if (it.value().is_null()) {
        config.controls.erase(control);
        continue;
      }
      auto old = config.controls.find(control);
      config.controls[control] = ReadControl(it.value(), old == config.controls.end() ? StdControl{} : old->second);
    }
  }
  return config;
}

CameraRequest RequestByName(const std::string& name) {
  static const std::map<std::string, CameraRequest> requests = {{"setSupport", CameraRequest::SetSupport},
                                                                {"basicSupport", CameraRequest::BasicSupport},
                                                                {"defaultValues", CameraRequest::DefaultValues},
                                                                {"xuGet", CameraRequest::XuGet},
                                                                {"xuSet", CameraRequest::XuSet},
                                                                {"stdGet", CameraRequest::StdGet},
                                                                {"stdSet", CameraRequest::StdSet},
                                                                {"stdRange", CameraRequest::StdRange},
                                                                {"other", CameraRequest::Other}};
  auto it = requests.find(name);
  if (it == requests.end()) throw std::runtime_error("machine description: unknown camera request \"" + name + "\"");
  return it->second;
}

// {"request", "selector" (a number, or a standard control's name), "node", "result",
//  "replyBytes", "skip", "times"}
CameraFault ReadFault(const json& j) {
  if (!j.is_object()) throw std::runtime_error("machine description: a camera fault must be an object");
  CameraFault fault;
  fault.request = RequestByName(j.value("request", std::string("xuGet")));
  if (j.contains("selector")) {
    const json& s = j.at("selector");
    fault.selector = s.is_string() ? static_cast<int>(ControlByName(s.get<std::string>())) : s.get<int>();
  }
  fault.node = j.value("node", fault.node);
  if (j.contains("result")) fault.result = ReadResult(j.at("result"));
  fault.replyBytes = j.value("replyBytes", fault.replyBytes);
  fault.skip = j.value("skip", fault.skip);
  fault.times = j.value("times", fault.times);
  return fault;
}

const SectionRegistrar g_cameras("cameras", [](Machine& machine, const json& value) {
  if (!value.is_array()) throw std::runtime_error("machine description: \"cameras\" must be an array");
  for (const auto& j : value) {
    Camera& camera = machine.Part<Cameras>().Add(ReadCamera(j));
    if (j.contains("faults")) {
      if (!j.at("faults").is_array()) throw std::runtime_error("machine description: camera faults must be a list");
      for (const auto& f : j.at("faults")) camera.AddFault(ReadFault(f));
    }
    if (!j.value("present", true)) camera.Unplug();
  }
});

}  // namespace
}  // namespace sim
