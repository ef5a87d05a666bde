#pragma once
// BlueZ's objects as plain records, read from the object manager's answer and from property
// signals on the D-Bus thread. A property of an unexpected type counts as absent.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace bv::transport::ble::bluez {

inline constexpr const char* kService = "org.bluez";
inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";
inline constexpr const char* kGattServiceInterface = "org.bluez.GattService1";
inline constexpr const char* kGattCharacteristicInterface = "org.bluez.GattCharacteristic1";
inline constexpr const char* kGattDescriptorInterface = "org.bluez.GattDescriptor1";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
inline constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";

using Properties = std::map<std::string, sdbus::Variant>;
using InterfaceMap = std::map<std::string, Properties>;
using ObjectMap = std::map<sdbus::ObjectPath, InterfaceMap>;

struct AdapterRecord {
  std::string path;
};

struct DeviceRecord {
  std::string path;
  std::string adapter;  // the adapter's object path
  std::string address;  // upper case
  std::optional<std::string> name;
  std::optional<std::string> alias;
  std::vector<std::string> uuids;  // lower case
  std::optional<std::int16_t> rssi;
  bool connected = false;
  bool services_resolved = false;
};

struct ServiceRecord {
  std::string path;
  std::string device;
  std::string uuid;
};

struct CharacteristicRecord {
  std::string path;
  std::string service;
  std::string uuid;
  std::vector<std::string> flags;
};

struct DescriptorRecord {
  std::string path;
  std::string characteristic;
  std::string uuid;
};

struct ManagedObjects {
  std::vector<AdapterRecord> adapters;
  std::vector<DeviceRecord> devices;
  std::vector<ServiceRecord> services;
  std::vector<CharacteristicRecord> characteristics;
  std::vector<DescriptorRecord> descriptors;
};

ManagedObjects read_managed_objects(const ObjectMap& objects);
// None without an Address.
std::optional<DeviceRecord> read_device(const std::string& path, const Properties& props);

// The GATT property bits of BlueZ's flag names ("notify" is 0x10).
std::uint8_t property_bits(const std::vector<std::string>& flags);

// The advertised local name: Name, else an Alias that the user or the device set (not BlueZ's
// stand-in made from the address).
std::optional<std::string> local_name(const DeviceRecord& device);

// Whether `path` lies below `parent` in the object tree.
bool is_below(const std::string& path, const std::string& parent);

template <class T>
std::optional<T> property(const Properties& props, const std::string& name) {
  const auto it = props.find(name);
  if (it == props.end() || !it->second.template containsValueOfType<T>()) return std::nullopt;
  return it->second.template get<T>();
}

}  // namespace bv::transport::ble::bluez
