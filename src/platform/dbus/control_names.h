#pragma once
// Where the running application answers on the session bus: the name it owns (the id the
// desktop's app store knows it by), its one object and that object's interface.
namespace mirvo::dbus_control {

inline constexpr const char* kServiceName = "br.com.mirvo.Recorder";
inline constexpr const char* kObjectPath = "/br/com/mirvo/Recorder";
inline constexpr const char* kInterface = "br.com.mirvo.Recorder";

}  // namespace mirvo::dbus_control
