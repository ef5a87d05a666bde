/*
 * Turns the nested maps of BlueZ's object manager into flat records and answers small questions
 * about them. read_managed_objects sorts each object by interface, and the records refer to each
 * other by object path: descriptor to characteristic, characteristic to service, service to
 * device, device to adapter. Addresses are put in upper case and UUIDs in lower case on the way
 * in, so later code can compare them as plain strings. Nothing here keeps state or calls the bus.
 */
#include "bluez_objects.hpp"

#include <algorithm>
#include "bv/support/ascii.hpp"

namespace bv::transport::ble::bluez {

namespace {

// Gives "/a" for "/a/b", and "/" for "/a" or for text without a slash.
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Prefers the link that BlueZ states and falls back on the tree: a device at /org/bluez/hci0/dev_1
// without an Adapter property is assigned to /org/bluez/hci0.
std::string object_property(const Properties& props, const std::string& name,
                            const std::string& path) {
  if (auto o = property<sdbus::ObjectPath>(props, name)) return *o;
  return parent_of(path);
}

}  // namespace


bool is_below(const std::string& path, const std::string& parent) {
  // The slash test keeps siblings apart: /org/bluez/hci10 starts with /org/bluez/hci1 but is not
  // below it. The size test comes first, so the index is in range, and a path is not below itself.
  return path.size() > parent.size() && path.starts_with(parent) && path[parent.size()] == '/';
}

std::optional<DeviceRecord> read_device(const std::string& path, const Properties& props) {
  auto address = property<std::string>(props, "Address");
  if (!address) return std::nullopt;
  DeviceRecord d;
  d.path = path;
  d.adapter = object_property(props, "Adapter", path);
  d.address = support::ascii_upper(*address);
  d.name = property<std::string>(props, "Name");
  d.alias = property<std::string>(props, "Alias");
  for (auto& uuid : property<std::vector<std::string>>(props, "UUIDs").value_or(std::vector<std::string>{})) {
    d.uuids.push_back(support::ascii_lower(uuid));
  }
  // Stays empty when absent, so callers can tell an unknown strength from a measured one.
  d.rssi = property<std::int16_t>(props, "RSSI");
  d.connected = property<bool>(props, "Connected").value_or(false);
  d.services_resolved = property<bool>(props, "ServicesResolved").value_or(false);
  return d;
}

ManagedObjects read_managed_objects(const ObjectMap& objects) {
  ManagedObjects out;
  for (const auto& [object_path, interfaces] : objects) {
    const std::string path = object_path;
    // An object can carry several interfaces; each is looked at on its own, and unknown ones are
    // passed over.
    for (const auto& [name, props] : interfaces) {
      if (name == kAdapterInterface) {
        out.adapters.push_back({path});
      } else if (name == kDeviceInterface) {
        if (auto d = read_device(path, props)) out.devices.push_back(std::move(*d));
      } else if (name == kGattServiceInterface) {
        out.services.push_back({path, object_property(props, "Device", path),
                                support::ascii_lower(property<std::string>(props, "UUID").value_or(""))});
      } else if (name == kGattCharacteristicInterface) {
        out.characteristics.push_back(
            {path, object_property(props, "Service", path),
             support::ascii_lower(property<std::string>(props, "UUID").value_or("")),
             property<std::vector<std::string>>(props, "Flags").value_or(std::vector<std::string>{})});
      } else if (name == kGattDescriptorInterface) {
        out.descriptors.push_back({path, object_property(props, "Characteristic", path),
                                   support::ascii_lower(property<std::string>(props, "UUID").value_or(""))});
      }
    }
  }
  return out;
}

// The flags are combined with OR: "read" and "notify" give 0x02 | 0x10 = 0x12. Unknown names add
// nothing, and repeated ones change nothing.
std::uint8_t property_bits(const std::vector<std::string>& flags) {
  static constexpr std::pair<std::string_view, std::uint8_t> kBits[] = {
      {"broadcast", 0x01},
      {"read", 0x02},
      {"write-without-response", 0x04},
      {"write", 0x08},
      {"notify", 0x10},
      {"indicate", 0x20},
      {"authenticated-signed-writes", 0x40},
      {"extended-properties", 0x80},
  };
  std::uint8_t bits = 0;
  for (const auto& flag : flags) {
    for (const auto& [name, bit] : kBits) {
      if (flag == name) bits |= bit;
    }
  }
  return bits;
}

std::optional<std::string> local_name(const DeviceRecord& device) {
  if (device.name) return device.name;
  if (!device.alias) return std::nullopt;
  std::string stand_in = device.address;
  std::ranges::replace(stand_in, ':', '-');
  if (support::ascii_upper(*device.alias) == stand_in) return std::nullopt;
  return device.alias;
}

}  // namespace bv::transport::ble::bluez
